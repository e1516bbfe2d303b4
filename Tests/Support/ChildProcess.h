#pragma once

// A program started for a test: its own environment on top of the test's, its
// output in a log file, and stopped by its process id when it goes out of
// scope, whatever happened in between.

#include <juce_core/juce_core.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support
{
using namespace std::chrono_literals;
using Environment = std::map<std::string, std::string>;

// Polls until the condition holds or the timeout passes; returns the condition.
template <typename Condition>
bool eventually (Condition&& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;

    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        juce::Thread::sleep (50);
    }

    return true;
}

class ChildProcess
{
public:
    // Output goes to logFile; inheritedFd, when given, is the child's descriptor 3.
    // A variable given an empty value is left out of the child's environment.
    ChildProcess (const std::vector<std::string>& arguments, const Environment& extraEnvironment,
                  const juce::File& logFile, int inheritedFd = -1)
    {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry)
        {
            const std::string text (*entry);
            if (extraEnvironment.count (text.substr (0, text.find ('='))) == 0)
                environment.push_back (text);
        }
        for (const auto& [key, value] : extraEnvironment)
            if (! value.empty())
                environment.push_back (key + "=" + value);

        const auto pointersTo = [] (std::vector<std::string>& strings)
        {
            std::vector<char*> pointers;
            for (auto& s : strings)
                pointers.push_back (s.data());
            pointers.push_back (nullptr);
            return pointers;
        };

        auto args = arguments;
        const auto argv = pointersTo (args);
        const auto envp = pointersTo (environment);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, logFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        if (inheritedFd >= 0)
            posix_spawn_file_actions_adddup2 (&actions, inheritedFd, 3);

        if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
    }

    ~ChildProcess() { stop(); }

    bool started() const noexcept { return pid > 0; }

    void signal (int signalNumber) const
    {
        if (pid > 0 && ! reaped)
            ::kill (pid, signalNumber);
    }

    // The wait status once the process has ended within the timeout.
    std::optional<int> waitForExit (std::chrono::milliseconds timeout)
    {
        if (pid <= 0 || reaped)
            return std::nullopt;

        int status = 0;
        const bool ended = eventually ([&] { return ::waitpid (pid, &status, WNOHANG) == pid; }, timeout);

        if (! ended)
            return std::nullopt;

        reaped = true;
        return status;
    }

    // Asked first, so that a JACK server removes its shared-memory entries
    // (killed ones pile up until no new server starts); killed if it hangs.
    void stop()
    {
        if (pid <= 0 || reaped)
            return;

        ::kill (pid, SIGTERM);

        if (! waitForExit (3s).has_value())
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
            reaped = true;
        }
    }

private:
    pid_t pid = -1;
    bool reaped = false;

    JUCE_DECLARE_NON_COPYABLE (ChildProcess)
};
} // namespace testing_support
