#pragma once

#include "Log.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace orvo::app
{
// What a surface refuses, logged at most once a second: the first refusal at
// once, those that follow within the second counted into one line after it,
// so that a flood of bad input makes a line a second and no timer runs at rest.
class RefusalLog final : private juce::Timer
{
public:
    // Lines start with the surface's name ("OSC").
    RefusalLog (juce::String surfaceName, Log logLine);

    void refuse (const juce::String& reason);

private:
    void timerCallback() override;
    void logCount();

    const juce::String surface;
    const Log log;
    int refusedSinceLog = 0;
    juce::String lastRefusal;
    juce::uint32 lastLogMs = 0;
};
} // namespace orvo::app
