/*
 * Turns MIDI bytes into requests to the controller by way of a map that can be learned, cleared,
 * imported and exported. Bytes wait in a queue for each source until readQueues drains them
 * through that source's reader into handle, which asks the mapper what each message means and
 * passes the resulting actions on. Learning spans several calls: a request or a moved control arms
 * the mapper, and a later message completes the binding. A changed map goes through setMap, so
 * that the mapper and the settings agree.
 */
#include "MidiSurface.h"

#if JUCE_LINUX || JUCE_BSD
 #include "audio/JackDevice.h"
#endif

namespace orvo::app
{
namespace
{
constexpr const char* mapKey = "midiMap";
// How often the message thread looks for JACK's MIDI while "midi_in" is connected.
constexpr int jackMidiPollMs = 2;
} // namespace

MidiSurface::MidiSurface (Controller& controllerToUse, juce::AudioDeviceManager& devices, juce::PropertySet& settingsToUse, Log logLine)
    : controller (controllerToUse), deviceManager (devices), settings (settingsToUse), log (std::move (logLine))
{
    core::midi::Map saved;

    // With no saved map the default one is used without a word; a text that cannot be read is
    // logged and the default used as well.
    if (settings.containsKey (mapKey))
    {
        const auto read = core::midi::readMap (settings.getValue (mapKey).toStdString(), controller.getParameterIds());

        if (const auto* map = std::get_if<core::midi::Map> (&read))
            saved = *map;
        else
            log ("MIDI: the saved map is not used: " + juce::String (std::get<std::string> (read)));
    }

    // Given to the mapper directly rather than through setMap, so a text that was not readable
    // stays in the settings until the map next changes.
    mapper.setMap (saved);
    controller.setMidiRequestHandler ([this] (const core::ControlRequest& request)
    {
        return handleRequest (request);
    });
    controller.addListener (*this);
    // The empty identifier asks for messages from whichever inputs are enabled, so openInput has
    // only to enable a device.
    deviceManager.addMidiInputDeviceCallback ({}, this);

   #if JUCE_LINUX || JUCE_BSD
    setJackMidiConnectionListener ([this] (bool connected)
    {
        if (connected)
            startTimer (jackMidiPollMs);
        else
            stopTimer();
    });
   #endif
}

MidiSurface::~MidiSurface()
{
   #if JUCE_LINUX || JUCE_BSD
    setJackMidiConnectionListener (nullptr);
   #endif
    deviceManager.removeMidiInputDeviceCallback ({}, this);
    controller.removeListener (*this);
    controller.setMidiRequestHandler (nullptr);
    // Comes after the inputs are detached, since a message that arrived before then may have left
    // an update pending.
    cancelPendingUpdate();
}

bool MidiSurface::openInput (const juce::String& name)
{
    // An exact name wins over a partial one: with "Pad 2" listed before "Pad", asking for "Pad"
    // still finds "Pad". The second search ignores case and takes the first name that contains the
    // text.
    const auto inputs = juce::MidiInput::getAvailableDevices();
    const auto* found = std::find_if (inputs.begin(), inputs.end(), [&] (const juce::MidiDeviceInfo& d)
    {
        return d.name == name;
    });

    if (found == inputs.end())
        found = std::find_if (inputs.begin(), inputs.end(), [&] (const juce::MidiDeviceInfo& d)
        {
            return d.name.containsIgnoreCase (name);
        });

    if (found == inputs.end())
        return false;

    deviceManager.setMidiInputDeviceEnabled (found->identifier, true);
    log ("MIDI: listening to " + found->name);
    return true;
}

juce::Result MidiSurface::importMap (const juce::File& file)
{
    if (! file.existsAsFile())
        return juce::Result::fail ("there is no such file");

    const auto read = core::midi::readMap (file.loadFileAsString().toStdString(), controller.getParameterIds());

    if (const auto* why = std::get_if<std::string> (&read))
        return juce::Result::fail (*why);

    setMap (std::get<core::midi::Map> (read));
    return juce::Result::ok();
}

bool MidiSurface::exportMap (const juce::File& file) const
{
    return file.replaceWithText (core::midi::writeMap (mapper.getMap(), controller.getParameterIds()));
}

core::ControlReply MidiSurface::handleRequest (const core::ControlRequest& request)
{
    const auto* learning = std::get_if<core::request::MidiLearn> (&request);
    const bool learn = learning != nullptr;
    // A request that is neither MidiLearn nor MidiClear would make std::get throw, so this handler
    // must be given no other kind.
    const auto& name = learn ? learning->target : std::get<core::request::MidiClear> (request).target;
    const auto target = core::midi::targetNamed (name, controller.getParameterIds());

    // Tested before the lookup's result, because an empty name is a request of its own and not an
    // unknown target. Clearing everything drops the bindings but keeps the program channel.
    if (name.empty())
    {
        // Learning: for the next control moved in the window. Clearing: every binding.
        if (learn)
            awaitingWindowControl = true;
        else
            setMap ({ {}, mapper.getMap().programChannel });

        return core::ControlReport {};
    }

    if (! target)
        return "no parameter or action is called '" + name + "'";

    if (learn)
    {
        // This only arms the mapper. The map is saved in handle, once a message has ended the
        // learning.
        mapper.learn (target);
        log ("MIDI: move the controller's knob or button for " + juce::String (name));
    }
    else
    {
        mapper.clear (target);
        // The clear above changed the mapper alone; handing its map back through setMap writes it
        // to the settings too.
        setMap (mapper.getMap());
    }

    return core::ControlReport {};
}

// The map in use and in the settings file.
void MidiSurface::setMap (core::midi::Map map)
{
    mapper.setMap (std::move (map));
    // Written from the mapper's copy, as the argument has been moved from.
    settings.setValue (mapKey, juce::String (core::midi::writeMap (mapper.getMap(), controller.getParameterIds())));
}

// JUCE's MIDI thread: queue, and wake the message thread.
void MidiSurface::handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message)
{
    // Several triggers before the message thread gets round to it may give one callback, which is
    // why that callback drains the queue instead of taking one message.
    if (fromMidiInputs.push (message.getRawData(), (size_t) message.getRawDataSize()))
        triggerAsyncUpdate();
}

void MidiSurface::handleAsyncUpdate()
{
    readQueues();
}

void MidiSurface::timerCallback()
{
    readQueues();
}

void MidiSurface::controlChanged (const core::ControlReport& change)
{
    // A report without parameters, such as a change of bypass alone, leaves the wait on. When a
    // report carries several, the first is the one learned.
    if (! awaitingWindowControl || change.parameters.empty())
        return;

    awaitingWindowControl = false;
    const auto parameter = change.parameters.front().parameter;
    mapper.learn (core::midi::Target { core::midi::Target::Kind::parameter, parameter });
    log ("MIDI: move the controller's knob or button for " + juce::String (controller.getParameterIds()[(size_t) parameter]));
}

void MidiSurface::readQueues()
{
    // Each source has its own reader, so bytes from JACK and from the other inputs are never mixed
    // into one stream.
    const auto handleAll = [this] (core::midi::MidiReader& reader)
    {
        return [this, &reader] (const std::uint8_t* bytes, size_t count)
        {
            reader.read (bytes, count, [this] (const core::midi::Message& message)
            {
                handle (message);
            });
        };
    };

   #if JUCE_LINUX || JUCE_BSD
    jackMidiInput().drain (handleAll (jackReader));
   #endif
    fromMidiInputs.drain (handleAll (inputReader));
}

void MidiSurface::handle (const core::midi::Message& message)
{
    auto* processor = controller.getProcessor();

    // Without a processor the message is dropped, and a learning in progress goes on.
    if (processor == nullptr)
        return;

    // Remembered now because mapper.handle below may end the learning, and the comparison
    // afterwards is how a new binding is noticed.
    const bool wasLearning = mapper.isLearning().has_value();
    // clang-format off
    const core::midi::ParameterView view {
        [processor] (int p) { return plugin::rangedParameter (*processor, p)->getValue(); },
        [processor] (int p)
        {
            // Zero steps tells the mapper that the parameter is continuous.
            auto* parameter = plugin::rangedParameter (*processor, p);
            return parameter->isDiscrete() ? parameter->getNumSteps() : 0;
        }
    };
    // clang-format on

    const auto& model = controller.getModel();

    for (const auto& action : mapper.handle (message, view, model.getActiveSetting(), model.isBypassed()))
    {
        if (action.request)
        {
            controller.handle (*action.request);
            continue;
        }

        // The position runs from 0 to 1 while SetParameters takes the parameter's own units: on a
        // linear range from -12 to 12, a position of 0.75 becomes 6.
        controller.handle (core::request::SetParameters { { *action.parameter },
                                                          plugin::rangedParameter (*processor, *action.parameter)->convertFrom0to1 (action.position) });
    }

    // The last binding in the map is taken to be the one just learned.
    if (wasLearning && ! mapper.isLearning())
    {
        setMap (mapper.getMap());
        log ("MIDI: bound " + juce::String (core::midi::bindingText (mapper.getMap().bindings.back(), controller.getParameterIds())));
    }
}
} // namespace orvo::app
