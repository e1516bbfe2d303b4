#pragma once

// Runs the real desktop application the way a user does: its own virtual X
// display, its own home folder (and so its own settings file), optionally a
// JACK server on the dummy backend. Every process started here is stopped by
// its id when its owner goes out of scope, whatever happened in between.

#include <juce_core/juce_core.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace app_testing
{
using namespace std::chrono_literals;
using Environment = std::map<std::string, std::string>;

class Process
{
public:
    // Output goes to logFile; inheritedFd, when given, is the child's descriptor 3.
    Process (const std::vector<std::string>& arguments, const Environment& extraEnvironment,
             const juce::File& logFile, int inheritedFd = -1);
    ~Process();

    bool started() const noexcept { return pid > 0; }
    void signal (int signalNumber) const;

    // The wait status once the process has ended within the timeout.
    std::optional<int> waitForExit (std::chrono::milliseconds timeout);

private:
    pid_t pid = -1;
    bool reaped = false;

    JUCE_DECLARE_NON_COPYABLE (Process)
};

// Runs a short tool (xdotool, import) to its end.
bool runTool (const std::vector<std::string>& arguments, const Environment& environment, const juce::File& logFile);

class VirtualDisplay
{
public:
    explicit VirtualDisplay (const juce::File& folder);

    bool ready() const noexcept { return ! name.empty(); }
    const std::string& getName() const noexcept { return name; }

    struct Window { unsigned long id = 0; int x = 0, y = 0, width = 0, height = 0; };

    // The first viewable top-level window with this title, waiting up to the timeout.
    std::optional<Window> waitForWindow (const std::string& title, std::chrono::milliseconds timeout) const;

    // Drops a file onto a window as a file manager does (XDND), the pointer at
    // (x, y) on the screen; true once the window has taken the drop.
    bool dropFile (unsigned long window, int x, int y, const juce::File& file) const;

private:
    std::optional<Process> server;
    std::string name;
};

// The settings file the application keeps under a home folder.
juce::File settingsFileIn (const juce::File& home);

void writeSettings (const juce::File& home, const std::map<juce::String, juce::String>& values);
juce::String readSetting (const juce::File& home, const juce::String& key);

// The state block the settings file holds under "filterState" (empty if none).
juce::MemoryBlock savedState (const juce::File& home);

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
} // namespace app_testing
