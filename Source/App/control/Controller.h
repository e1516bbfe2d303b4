#pragma once

// The application's one way in for every surface (the window's menu and keys,
// OSC, remotes): the control model of Control.h over the processor it runs,
// and the one change feed, which tells each listener what changed, whatever
// made the change. Snapshots and the A/B settings live in the application's
// settings file, as saved states; the processor's own state stays as hosts
// and saved files know it. On the message thread, with no timer at rest.

#include "AnalysisSession.h"
#include "Control.h"
#include "Parameters.h"
#include "OrvoAudioProcessor.h"

#include <functional>
#include <optional>

namespace orvo::app
{
class Controller final : private core::ControlTarget,
                         private juce::AudioProcessorListener,
                         private juce::AsyncUpdater,
                         private juce::Timer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void controlChanged (const core::ControlReport& change) = 0;
    };

    // The processor is looked up at each use: the window's "Reset to default
    // state" replaces it (processorWillChange, processorChanged).
    Controller (std::function<juce::AudioProcessor*()> processorToControl, juce::PropertySet& settingsToUse);
    ~Controller() override;

    core::ControlReply handle (const core::ControlRequest& request);

    // The parameters' identifiers, in the order requests and reports number them.
    const std::vector<std::string>& getParameterIds() const { return core::parameterIdList(); }
    const core::ControlModel& getModel() const noexcept { return model; }
    juce::AudioProcessor* getProcessor() const { return processor(); }
    bool hasSnapshot (int number) const;
    bool isRingingArmed() const noexcept { return analysis.isFinderArmed(); }

    // Who takes the MIDI learning requests (midiLearn, midiClear): without
    // it the model refuses them.
    void setMidiRequestHandler (std::function<core::ControlReply (const core::ControlRequest&)> handler) { midiRequests = std::move (handler); }

    // The running processor's spectrum and ringing finder.
    AnalysisSession& getAnalysis() noexcept { return analysis; }

    void addListener (Listener& listener) { listeners.add (&listener); }
    void removeListener (Listener& listener) { listeners.remove (&listener); }

    void processorWillChange();
    void processorChanged();

    // The A/B settings into the settings file, beside the processor's state.
    void saveSettings();

private:
    core::ParameterValues values() const override;
    void setValues (const std::vector<core::ParameterValue>& values) override;
    void setBypassed (bool bypassed) override;
    void storeSnapshot (int number) override;
    bool recallSnapshot (int number) override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override;

    void handleAsyncUpdate() override;
    void timerCallback() override;

    core::ControlReply handleRinging (const core::ControlRequest& request);

    void watch (juce::AudioProcessor* processor);
    void restoreSettings();

    const std::function<juce::AudioProcessor*()> processor;
    juce::PropertySet& settings;
    juce::AudioProcessor* watched = nullptr;

    // Parameters changed since the feed last spoke, a bit each; gestures under way.
    static_assert (core::numParameters <= 64);
    std::atomic<juce::uint64> changedParameters { 0 };
    std::atomic<int> gestures { 0 };
    bool abChanged = false, bypassChanged = false;

    bool ringingChanged = false;
    AnalysisSession analysis { [this]
    {
        ringingChanged = true;
        triggerAsyncUpdate();
    } };

    core::ControlModel model { *this };
    juce::ListenerList<Listener> listeners;
    std::function<core::ControlReply (const core::ControlRequest&)> midiRequests;

    JUCE_DECLARE_NON_COPYABLE (Controller)
};
} // namespace orvo::app
