#pragma once

// Runs the real desktop application the way a user does: its own virtual X
// display, its own home folder (and so its own settings file), optionally a
// JACK server on the dummy backend or a PipeWire stack. Every process started
// here is stopped by its id when its owner goes out of scope, whatever
// happened in between.

#include <juce_core/juce_core.h>

#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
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

// Runs a short tool to its end and returns what it printed, if it succeeded.
std::optional<juce::String> toolOutput (const std::vector<std::string>& arguments, const Environment& environment, const juce::File& folder);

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

// PipeWire as a desktop runs it (the server, its session manager WirePlumber
// unless left out, its PulseAudio service) on a private runtime folder, home
// and session bus, with two virtual devices at 48 kHz that WirePlumber makes
// the defaults: the sink "orvo-sink" and the source "orvo-source". The graph
// runs at a fixed quantum of 1024 frames: smaller ones drop periods on a
// loaded machine even without the application in the path.
class PipeWireStack
{
public:
    PipeWireStack (const juce::File& folder, bool withSessionManager);
    ~PipeWireStack();

    // Starts the server processes and the devices; true once clients can use them.
    bool start();
    // Stops the server processes; the session bus stays.
    void stop();

    // What a client needs to reach this server (runtime folder, session bus).
    const Environment& getEnvironment() const noexcept { return environment; }

private:
    bool tool (const std::vector<std::string>& arguments);
    bool defaultsSet();

    juce::File folder;
    bool sessionManager;
    Environment environment;
    std::optional<Process> bus, server, manager, pulse;
};

// The settings file the application keeps under a home folder.
juce::File settingsFileIn (const juce::File& home);

void writeSettings (const juce::File& home, const std::map<juce::String, juce::String>& values);
void writeSettingsFile (const juce::File& file, const std::map<juce::String, juce::String>& values);
juce::String readSetting (const juce::File& home, const juce::String& key);

// The state block the settings file holds under "filterState" (empty if none).
juce::MemoryBlock savedState (const juce::File& home);

// A JACK client that plays a stereo signal into the application and records
// what comes back, starting both in the same cycle.
class JackLoop
{
public:
    JackLoop (const std::string& serverName, std::array<std::vector<float>, 2> signalToPlay, size_t recordLength)
        : signal (std::move (signalToPlay)), recording { std::vector<float> (recordLength), std::vector<float> (recordLength) }
    {
        // libjack reports each refused connection while the server starts.
        jack_set_error_function ([] (const char*) {});

        jack_status_t status {};
        client = jack_client_open ("orvo-test", (jack_options_t) (JackNoStartServer | JackServerName), &status, serverName.c_str());

        if (client == nullptr)
            return;

        for (size_t ch = 0; ch < 2; ++ch)
        {
            outputs[ch] = jack_port_register (client, ("out_" + std::to_string (ch + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            inputs[ch] = jack_port_register (client, ("in_" + std::to_string (ch + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        }

        jack_set_process_callback (client, process, this);
        jack_set_xrun_callback (client, [] (void* self) { static_cast<JackLoop*> (self)->xrunCount.fetch_add (1); return 0; }, this);
        jack_activate (client);
    }

    ~JackLoop()
    {
        if (client != nullptr)
            jack_client_close (client);
    }

    bool opened() const noexcept { return client != nullptr; }

    bool hasPort (const std::string& name) const { return jack_port_by_name (client, name.c_str()) != nullptr; }

    bool connectTo (const std::string& appClient)
    {
        return connectPorts ({ appClient + ":in_1", appClient + ":in_2" }, { appClient + ":out_1", appClient + ":out_2" });
    }

    // Plays into the first two ports and records from the other two.
    bool connectPorts (const std::array<std::string, 2>& playInto, const std::array<std::string, 2>& recordFrom)
    {
        bool ok = true;
        for (size_t ch = 0; ch < 2; ++ch)
        {
            ok = ok && connected (jack_connect (client, jack_port_name (outputs[ch]), playInto[ch].c_str()));
            ok = ok && connected (jack_connect (client, recordFrom[ch].c_str(), jack_port_name (inputs[ch])));
        }
        return ok;
    }

    // A connection made by an earlier try counts.
    static bool connected (int result) { return result == 0 || result == EEXIST; }

    // Plays and records from the start again; the callback sees running false first.
    void start()
    {
        running.store (false);
        juce::Thread::sleep (100);
        position = 0;
        done.store (false);
        for (auto& channel : recording)
            std::fill (channel.begin(), channel.end(), 0.0f);
        running.store (true);
    }

    int xruns() const { return xrunCount.load(); }
    bool finished() const { return done.load(); }
    const std::array<std::vector<float>, 2>& getRecording() const { return recording; }

private:
    static int process (jack_nframes_t numFrames, void* self)
    {
        auto& loop = *static_cast<JackLoop*> (self);
        const auto length = loop.recording[0].size();

        for (size_t ch = 0; ch < 2; ++ch)
        {
            auto* out = static_cast<float*> (jack_port_get_buffer (loop.outputs[ch], numFrames));
            const auto* in = static_cast<const float*> (jack_port_get_buffer (loop.inputs[ch], numFrames));

            for (size_t i = 0; i < numFrames; ++i)
            {
                const auto position = loop.position + i;
                const bool playing = loop.running.load() && position < length;
                out[i] = playing && position < loop.signal[ch].size() ? loop.signal[ch][position] : 0.0f;

                if (playing)
                    loop.recording[ch][position] = in[i];
            }
        }

        if (loop.running.load() && loop.position < length)
        {
            loop.position += numFrames;
            loop.done.store (loop.position >= length);
        }

        return 0;
    }

    jack_client_t* client = nullptr;
    std::array<jack_port_t*, 2> outputs {}, inputs {};
    const std::array<std::vector<float>, 2> signal;
    std::array<std::vector<float>, 2> recording;
    size_t position = 0;
    std::atomic<bool> running { false }, done { false };
    std::atomic<int> xrunCount { 0 };
};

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
