#include "StateAutosave.h"

namespace orvo::app
{
namespace
{
constexpr int pollIntervalMs = 250;
constexpr int stillPollsBeforeSaving = 6;
} // namespace

StateAutosave::StateAutosave (std::function<juce::AudioProcessor*()> processorToWatch, std::function<void()> saveState)
    : processor (std::move (processorToWatch)), save (std::move (saveState))
{
    // What the processor starts with is what the settings file already holds.
    readValues (lastSeen);
    saved = lastSeen;
    startTimer (pollIntervalMs);
}

void StateAutosave::readValues (std::vector<float>& values) const
{
    values.clear();

    if (auto* watched = processor())
        for (auto* parameter : watched->getParameters())
            values.push_back (parameter->getValue());
}

void StateAutosave::timerCallback()
{
    readValues (current);

    if (current != lastSeen)
    {
        std::swap (current, lastSeen);
        stillPolls = 0;
        return;
    }

    if (lastSeen == saved || ++stillPolls < stillPollsBeforeSaving)
        return;

    save();
    saved = lastSeen;
}
} // namespace orvo::app
