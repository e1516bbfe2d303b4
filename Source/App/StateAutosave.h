#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace orvo::app
{
// Saves the state shortly after the parameters stop changing, so that a crash
// or power cut loses only the last moments.
class StateAutosave final : private juce::Timer
{
public:
    // The processor is looked up at each poll: the window's "Reset to default
    // state" replaces it.
    StateAutosave (std::function<juce::AudioProcessor*()> processorToWatch, std::function<void()> saveState);

private:
    void readValues (std::vector<float>& values) const;
    void timerCallback() override;

    const std::function<juce::AudioProcessor*()> processor;
    const std::function<void()> save;
    std::vector<float> current, lastSeen, saved;
    int stillPolls = 0;
};
} // namespace orvo::app
