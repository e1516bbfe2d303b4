#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <csignal>
#include <functional>

namespace orvo::app
{
// Runs a quit request on the message thread on SIGTERM and SIGINT. The handler
// only writes a byte into a pipe; the message loop reads it and calls back
// there. (Windows sends its quit requests as messages.)
class QuitSignalRoute final
{
public:
    explicit QuitSignalRoute (std::function<void()> onSignal);
    ~QuitSignalRoute();

private:
    static void handleSignal (int);

    static inline std::atomic<int> writeEnd { -1 };
    static_assert (std::atomic<int>::is_always_lock_free);

    static constexpr std::array<int, 2> signals { SIGTERM, SIGINT };
    std::array<struct sigaction, 2> previousActions {};
    int fds[2] { -1, -1 };

    JUCE_DECLARE_NON_COPYABLE (QuitSignalRoute)
};
} // namespace orvo::app
