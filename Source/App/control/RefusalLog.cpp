/*
 * Turns refusals into log lines that give the number since the last line and the latest reason,
 * written by refuse itself or later by the timer.
 */
#include "RefusalLog.h"

namespace orvo::app
{
namespace
{
constexpr juce::uint32 logIntervalMs = 1000;
} // namespace

RefusalLog::RefusalLog (juce::String surfaceName, Log logLine)
    : surface (std::move (surfaceName)), log (std::move (logLine))
{
}

void RefusalLog::refuse (const juce::String& reason)
{
    ++refusedSinceLog;
    lastRefusal = reason;

    // With the last line at 5000 ms, a refusal at 5300 starts the timer for 700 ms.
    const auto sinceLog = juce::Time::getMillisecondCounter() - lastLogMs;

    if (sinceLog >= logIntervalMs)
        logCount();
    else if (! isTimerRunning())
        startTimer ((int) (logIntervalMs - sinceLog));
}

void RefusalLog::timerCallback()
{
    stopTimer();
    logCount();
}

void RefusalLog::logCount()
{
    // A refusal may log the count before a pending timer fires, which then finds nothing.
    if (refusedSinceLog == 0)
        return;

    log (surface + ": refused " + juce::String (refusedSinceLog) + (refusedSinceLog == 1 ? " message" : " messages")
         + " (last: " + lastRefusal + ")");
    refusedSinceLog = 0;
    lastLogMs = juce::Time::getMillisecondCounter();
}
} // namespace orvo::app
