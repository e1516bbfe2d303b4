#include "Controller.h"

namespace orvo::app
{
namespace
{
// Remote changes (a fader sent over OSC, a knob on a page) come as streams of
// values with no gesture around them: one that rests this long is one undo step.
constexpr int remoteChangeSettledMs = 500;

juce::String snapshotKey (int index)
{
    return "snapshot" + juce::String (index);
}

constexpr const char* activeSettingKey = "activeSetting";

juce::String settingKey (int setting)
{
    return setting == core::settingB ? "settingB" : "settingA";
}

// Every parameter's value in its own units, in the order of getParameters().
core::ParameterValues plainValues (juce::AudioProcessor& processor)
{
    core::ParameterValues values;

    for (int i = 0; i < processor.getParameters().size(); ++i)
        if (auto* ranged = plugin::rangedParameter (processor, i))
            values.push_back (ranged->convertFrom0to1 (ranged->getValue()));

    return values;
}

// A saved state of these values, and the values a saved state holds, through
// a processor of their own.
juce::String stateOf (const core::ParameterValues& values)
{
    OrvoAudioProcessor scratch;
    std::vector<std::pair<int, float>> all;

    for (size_t i = 0; i < values.size(); ++i)
        all.emplace_back ((int) i, values[i]);

    scratch.setPlainValuesTogether (all);
    juce::MemoryBlock state;
    scratch.getStateInformation (state);
    return state.toBase64Encoding();
}

std::optional<core::ParameterValues> valuesOf (const juce::String& encodedState)
{
    juce::MemoryBlock state;

    if (! state.fromBase64Encoding (encodedState) || state.isEmpty())
        return std::nullopt;

    OrvoAudioProcessor scratch;
    scratch.setStateInformation (state.getData(), (int) state.getSize());
    return plainValues (scratch);
}
} // namespace

Controller::Controller (std::function<juce::AudioProcessor*()> processorToControl, juce::PropertySet& settingsToUse)
    : processor (std::move (processorToControl)), settings (settingsToUse)
{
    restoreSettings();
    watch (processor());
}

Controller::~Controller()
{
    watch (nullptr);
    cancelPendingUpdate();
}

core::ControlReply Controller::handle (const core::ControlRequest& request)
{
    if (std::holds_alternative<core::request::MidiLearn> (request) || std::holds_alternative<core::request::MidiClear> (request))
        if (midiRequests != nullptr)
            return midiRequests (request);

    if (std::holds_alternative<core::request::QueryRinging> (request) || std::holds_alternative<core::request::ArmRinging> (request)
        || std::holds_alternative<core::request::ApplyCut> (request))
        return handleRinging (request);

    const auto active = model.getActiveSetting();
    const auto bypassed = model.isBypassed();
    auto reply = model.handle (request);

    if (std::holds_alternative<core::request::SetParameters> (request))
        startTimer (remoteChangeSettledMs);

    // A copy changes no parameter of the active setting, but the settings file must hear of it.
    abChanged = abChanged || model.getActiveSetting() != active || std::holds_alternative<core::request::CopyAb> (request);
    bypassChanged = bypassChanged || model.isBypassed() != bypassed;

    if (abChanged || bypassChanged)
        triggerAsyncUpdate();

    return reply;
}

bool Controller::hasSnapshot (int number) const
{
    return settings.containsKey (snapshotKey (number));
}

void Controller::processorWillChange()
{
    watch (nullptr);
}

void Controller::processorChanged()
{
    watch (processor());

    if (auto* current = dynamic_cast<OrvoAudioProcessor*> (processor()))
        current->setBypassed (model.isBypassed());

    // Every parameter may have changed.
    changedParameters = ~juce::uint64 { 0 };
    triggerAsyncUpdate();
}

void Controller::saveSettings()
{
    const auto active = model.getActiveSetting();
    settings.setValue (activeSettingKey, active == core::settingB ? "B" : "A");
    settings.setValue (settingKey (active), stateOf (values()));
    settings.setValue (settingKey (1 - active), stateOf (model.getOtherSetting()));
}

void Controller::restoreSettings()
{
    if (! settings.containsKey (activeSettingKey))
        return;

    const auto active = settings.getValue (activeSettingKey) == "B" ? core::settingB : core::settingA;

    if (const auto other = valuesOf (settings.getValue (settingKey (1 - active))))
        model.restoreSettings (active, *other);
}

core::ParameterValues Controller::values() const
{
    auto* current = processor();
    return current != nullptr ? plainValues (*current) : core::ParameterValues {};
}

void Controller::setValues (const std::vector<core::ParameterValue>& changes)
{
    std::vector<std::pair<int, float>> indexed;

    for (const auto& change : changes)
        indexed.emplace_back (change.parameter, change.value);

    if (auto* current = dynamic_cast<OrvoAudioProcessor*> (processor()))
        current->setPlainValuesTogether (indexed);
}

void Controller::setBypassed (bool bypassed)
{
    if (auto* current = dynamic_cast<OrvoAudioProcessor*> (processor()))
        current->setBypassed (bypassed);
}

void Controller::storeSnapshot (int number)
{
    if (auto* current = processor())
    {
        juce::MemoryBlock state;
        current->getStateInformation (state);
        settings.setValue (snapshotKey (number), state.toBase64Encoding());
    }
}

bool Controller::recallSnapshot (int number)
{
    auto* current = processor();
    juce::MemoryBlock state;

    if (current == nullptr || ! state.fromBase64Encoding (settings.getValue (snapshotKey (number))) || state.isEmpty())
        return false;

    // One gesture per parameter around the whole change, as a host's automation would make it.
    for (auto* parameter : current->getParameters())
        parameter->beginChangeGesture();

    current->setStateInformation (state.getData(), (int) state.getSize());

    for (auto* parameter : current->getParameters())
        parameter->endChangeGesture();

    return true;
}

// Any thread that sets a parameter may land here: the feed speaks later, on the message thread.
void Controller::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float)
{
    if (parameterIndex >= 0 && parameterIndex < 64)
        changedParameters.fetch_or (juce::uint64 { 1 } << parameterIndex);

    triggerAsyncUpdate();
}

void Controller::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int)
{
    ++gestures;
}

void Controller::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int)
{
    --gestures;
    triggerAsyncUpdate();
}

void Controller::handleAsyncUpdate()
{
    const auto changed = changedParameters.exchange (0);
    const auto live = values();
    core::ControlReport report;

    for (size_t i = 0; i < live.size(); ++i)
        if ((changed >> i) & 1)
            report.parameters.push_back ({ (int) i, live[i] });

    if (std::exchange (abChanged, false))
        report.activeSetting = model.getActiveSetting();

    if (std::exchange (bypassChanged, false))
        report.bypassed = model.isBypassed();

    // A band changed may change which band a pending cut takes.
    if (std::exchange (ringingChanged, false) || (analysis.hasRings() && ! report.parameters.empty()))
        report.ringing = analysis.ringingReport();

    // A change of the window's or a loaded state is one step once its gestures end.
    if (gestures.load() == 0 && ! isTimerRunning())
        model.commit();

    if (! report.isEmpty())
        listeners.call ([&] (Listener& l)
        {
            l.controlChanged (report);
        });
}

void Controller::timerCallback()
{
    stopTimer();

    if (gestures.load() == 0)
        model.commit();
}

core::ControlReply Controller::handleRinging (const core::ControlRequest& request)
{
    if (dynamic_cast<OrvoAudioProcessor*> (watched) == nullptr)
        return std::string ("no processor is running");

    if (const auto* arm = std::get_if<core::request::ArmRinging> (&request))
        analysis.armFinder (arm->armed);

    if (const auto* apply = std::get_if<core::request::ApplyCut> (&request))
    {
        const auto cut = analysis.cutFor (apply->proposal);

        if (const auto* reason = std::get_if<std::string> (&cut))
            return *reason;

        if (const auto reply = handle (std::get<core::request::SetParameters> (cut)); std::holds_alternative<std::string> (reply))
            return reply;

        analysis.forgetRing (apply->proposal);
    }

    if (! std::holds_alternative<core::request::QueryRinging> (request))
    {
        ringingChanged = true;
        triggerAsyncUpdate();
    }

    core::ControlReport report;
    report.ringing = analysis.ringingReport();
    return report;
}

void Controller::watch (juce::AudioProcessor* next)
{
    if (watched != nullptr)
        watched->removeListener (this);

    watched = next;

    if (watched != nullptr)
        watched->addListener (this);

    // The finder stays armed, and the spectrum looked at, across a reset to the default state.
    analysis.watch (dynamic_cast<OrvoAudioProcessor*> (watched));
    gestures = 0;
}
} // namespace orvo::app
