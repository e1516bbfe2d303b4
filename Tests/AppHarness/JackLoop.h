#pragma once

// A JACK client of the tests' own that plays a stereo signal into two ports
// and records what comes back from two others, starting both in the same
// cycle; the base counts the server's dropouts (xruns).

#include <juce_core/juce_core.h>

#include "JackClient.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

namespace testing_support
{
class JackLoop : public JackClient
{
public:
    JackLoop (const std::string& serverName, std::array<std::vector<float>, 2> signalToPlay, size_t recordLength)
        : JackClient ("orvo-test", serverName),
          signal (std::move (signalToPlay)), recording { std::vector<float> (recordLength), std::vector<float> (recordLength) }
    {
        if (client == nullptr)
            return;

        for (size_t ch = 0; ch < 2; ++ch)
        {
            outputs[ch] = registerPort ("out_" + std::to_string (ch + 1), true);
            inputs[ch] = registerPort ("in_" + std::to_string (ch + 1), false);
        }

        activate();
    }

    ~JackLoop() override { close(); }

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
            ok = ok && connect (outputs[ch], playInto[ch]);
            ok = ok && connect (recordFrom[ch], inputs[ch]);
        }
        return ok;
    }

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

    bool finished() const { return done.load(); }
    const std::array<std::vector<float>, 2>& getRecording() const { return recording; }

private:
    int process (jack_nframes_t numFrames) override
    {
        const auto length = recording[0].size();

        for (size_t ch = 0; ch < 2; ++ch)
        {
            auto* out = static_cast<float*> (jack_port_get_buffer (outputs[ch], numFrames));
            const auto* in = static_cast<const float*> (jack_port_get_buffer (inputs[ch], numFrames));

            for (size_t i = 0; i < numFrames; ++i)
            {
                const auto at = position + i;
                const bool playing = running.load() && at < length;
                out[i] = playing && at < signal[ch].size() ? signal[ch][at] : 0.0f;

                if (playing)
                    recording[ch][at] = in[i];
            }
        }

        if (running.load() && position < length)
        {
            position += numFrames;
            done.store (position >= length);
        }

        return 0;
    }

    std::array<jack_port_t*, 2> outputs {}, inputs {};
    const std::array<std::vector<float>, 2> signal;
    std::array<std::vector<float>, 2> recording;
    size_t position = 0;
    std::atomic<bool> running { false }, done { false };
};
} // namespace testing_support
