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
    using Kind = core::ControlRequest::Kind;

    if ((request.kind == Kind::midiLearn || request.kind == Kind::midiClear) && midiRequests != nullptr)
        return midiRequests (request);

    if (request.kind == Kind::queryRinging || request.kind == Kind::armRinging || request.kind == Kind::applyCut)
        return handleRinging (request);

    const auto active = model.getActiveSetting();
    const auto bypassed = model.isBypassed();
    auto reply = model.handle (request);

    if (request.kind == Kind::setParameters)
        startTimer (remoteChangeSettledMs);

    // A copy changes no parameter of the active setting, but the settings file must hear of it.
    abChanged = abChanged || model.getActiveSetting() != active || request.kind == Kind::copyAb;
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
    if (std::exchange (ringingChanged, false) || (! rings.empty() && ! report.parameters.empty()))
        report.ringing = ringingReport();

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
    using Kind = core::ControlRequest::Kind;
    auto* orvo = watchedOrvo();

    if (orvo == nullptr)
        return std::string ("no processor is running");

    if (request.kind == Kind::armRinging)
    {
        ringingArmed = request.number != 0;
        orvo->getAnalyser().armFinder (ringingArmed);

        if (ringingArmed)
            rings.clear();
    }

    if (request.kind == Kind::applyCut)
    {
        if (request.number < 1 || request.number > (int) rings.size())
            return "there is no proposed cut " + std::to_string (request.number);

        // The bands may have changed since it was proposed: it takes a band as they are now.
        const auto proposal = core::proposeCut (rings[(size_t) request.number - 1], orvo->readResponseInputs().bands);
        const auto cut = core::cutRequest (proposal);

        if (! cut.has_value())
            return std::string ("every band is in use: free one to apply this cut");

        if (const auto reply = handle (*cut); std::holds_alternative<std::string> (reply))
            return reply;

        rings.erase (rings.begin() + request.number - 1);
    }

    if (request.kind != Kind::queryRinging)
    {
        ringingChanged = true;
        triggerAsyncUpdate();
    }

    core::ControlReport report;
    report.ringing = ringingReport();
    return report;
}

void Controller::lookAtSpectrum (bool look)
{
    spectrumLookers += look ? 1 : -1;

    if (auto* orvo = watchedOrvo())
    {
        if (look)
            orvo->getAnalyser().startLooking();
        else
            orvo->getAnalyser().stopLooking();
    }
}

plugin::SpectrumAnalyser::Spectra Controller::latestSpectra (int count, bool smoothed) const
{
    auto* orvo = watchedOrvo();
    return orvo != nullptr ? orvo->getAnalyser().latestSpectra (count, smoothed) : plugin::SpectrumAnalyser::Spectra {};
}

void Controller::clearPeakHold()
{
    if (auto* orvo = watchedOrvo())
        orvo->getAnalyser().clearPeakHold();
}

core::RingingReport Controller::ringingReport() const
{
    auto* orvo = watchedOrvo();

    if (orvo == nullptr)
        return {};

    return { ringingArmed, core::proposeCuts (rings, orvo->readResponseInputs().bands) };
}

void Controller::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto* orvo = watchedOrvo();

    if (orvo == nullptr)
        return;

    const auto heard = orvo->getAnalyser().takeRings();

    if (heard.empty())
        return;

    rings.insert (rings.end(), heard.begin(), heard.end());
    ringingChanged = true;
    triggerAsyncUpdate();
}

OrvoAudioProcessor* Controller::watchedOrvo() const
{
    return dynamic_cast<OrvoAudioProcessor*> (watched);
}

void Controller::watch (juce::AudioProcessor* next)
{
    if (auto* orvo = watchedOrvo())
    {
        orvo->getAnalyser().removeChangeListener (this);
        orvo->getAnalyser().armFinder (false);

        for (int i = 0; i < spectrumLookers; ++i)
            orvo->getAnalyser().stopLooking();
    }

    if (watched != nullptr)
        watched->removeListener (this);

    watched = next;

    if (watched != nullptr)
        watched->addListener (this);

    // The finder stays armed, and the spectrum looked at, across a reset to the default state.
    if (auto* orvo = watchedOrvo())
    {
        orvo->getAnalyser().addChangeListener (this);
        orvo->getAnalyser().armFinder (ringingArmed);

        for (int i = 0; i < spectrumLookers; ++i)
            orvo->getAnalyser().startLooking();
    }

    gestures = 0;
}
} // namespace orvo::app
