#pragma once

// A program started for a test: its own environment on top of the test's, its
// output in a log file, and stopped by its process id when it goes out of
// scope, whatever happened in between. runProgram runs one to its end and
// returns what it printed; startAndReadReadyLine starts a server that says on
// its descriptor 3 when it is ready.

#include <juce_core/juce_core.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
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
    // Which of the child's outputs go to the log file; the other goes nowhere.
    enum class Output
    {
        both,
        standardOutput,
        standardErrors
    };

    // Output goes to logFile; inheritedFd, when given, is the child's descriptor 3.
    // A variable given an empty value is left out of the child's environment.
    ChildProcess (const std::vector<std::string>& arguments, const Environment& extraEnvironment,
                  const juce::File& logFile, int inheritedFd = -1, Output output = Output::both)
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
        const auto log = logFile.getFullPathName();
        posix_spawn_file_actions_addopen (&actions, 1, output == Output::standardErrors ? "/dev/null" : log.toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (output == Output::both)
            posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        else
            posix_spawn_file_actions_addopen (&actions, 2, output == Output::standardErrors ? log.toRawUTF8() : "/dev/null",
                                              O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (inheritedFd >= 0)
            posix_spawn_file_actions_adddup2 (&actions, inheritedFd, 3);

        if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;

        posix_spawn_file_actions_destroy (&actions);
    }

    ~ChildProcess() { stop(); }

    bool started() const noexcept { return pid > 0; }
    pid_t getPid() const noexcept { return pid; }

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
        const bool ended = eventually ([&]
        {
            return ::waitpid (pid, &status, WNOHANG) == pid;
        }, timeout);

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

inline bool exitedCleanly (const std::optional<int>& status)
{
    return status.has_value() && WIFEXITED (*status) && WEXITSTATUS (*status) == 0;
}

// A command as the process launcher takes it.
inline std::vector<std::string> argumentsOf (const juce::StringArray& command)
{
    std::vector<std::string> arguments;
    for (const auto& c : command)
        arguments.push_back (c.toStdString());
    return arguments;
}

struct ProgramRun
{
    int exitCode = -1; // -1 when it did not start or did not end in time
    juce::String output;
    juce::MemoryBlock bytes; // the output as it came, for binary output

    bool succeeded() const noexcept { return exitCode == 0; }
};

struct RunOptions
{
    Environment environment {};
    ChildProcess::Output output = ChildProcess::Output::both;
    std::chrono::milliseconds timeout = 60s;
    // When given, what the program printed is added to this file too.
    juce::File log {};
};

// Runs a program to its end (stopped after the timeout) and returns its exit
// code and what it printed.
inline ProgramRun runProgram (const std::vector<std::string>& arguments, const RunOptions& options = {})
{
    const auto capture = juce::File::createTempFile (".out");
    ProgramRun run;
    {
        ChildProcess program (arguments, options.environment, capture, -1, options.output);
        const auto status = program.waitForExit (options.timeout);

        if (status.has_value() && WIFEXITED (*status))
            run.exitCode = WEXITSTATUS (*status);
    }

    capture.loadFileAsData (run.bytes);
    run.output = juce::String::fromUTF8 (static_cast<const char*> (run.bytes.getData()), (int) run.bytes.getSize());
    capture.deleteFile();

    if (options.log != juce::File())
        options.log.appendText (run.output);

    return run;
}

// Starts a program that reports something on its descriptor 3 once it is
// ready (Xvfb its display, dbus-daemon its address) and reads that line,
// waiting up to 10 s; nothing when no whole line came.
inline std::optional<std::string> startAndReadReadyLine (std::optional<ChildProcess>& process, const std::vector<std::string>& arguments,
                                                         const Environment& environment, const juce::File& logFile)
{
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return std::nullopt;

    process.emplace (arguments, environment, logFile, fds[1]);
    ::close (fds[1]);

    std::string line;
    pollfd readable { fds[0], POLLIN, 0 };
    char c = 0;

    while (::poll (&readable, 1, 10000) > 0 && ::read (fds[0], &c, 1) == 1 && c != '\n')
        line += c;

    ::close (fds[0]);

    if (line.empty() || c != '\n')
        return std::nullopt;

    return line;
}
} // namespace testing_support
