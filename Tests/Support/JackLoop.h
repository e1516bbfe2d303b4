#pragma once

// A JACK client of the tests' own that plays a stereo signal into two ports
// and records what comes back from two others, starting both in the same
// cycle, and counts the server's dropouts (xruns).

#include <juce_core/juce_core.h>

#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

namespace testing_support
{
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
} // namespace testing_support
