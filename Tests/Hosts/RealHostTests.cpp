// Hosts that no one here wrote, run on the installed bundles: lilv's tools,
// jalv under a JACK server on the dummy backend, Ardour's VST3 scanner.

#include "HostTestSupport.h"

#include <jack/jack.h>

#include <atomic>
#include <thread>

namespace
{
TEST (Lv2Tools, FindAndDescribeTheInstalledBundle)
{
    const auto list = hosts::runProgram ({ "lv2ls" });
    ASSERT_EQ (list.exitCode, 0) << list.output;
    EXPECT_TRUE (juce::StringArray::fromLines (list.output).contains (hosts::lv2Uri)) << list.output;

    const auto info = hosts::runProgram ({ "lv2info", hosts::lv2Uri });
    ASSERT_EQ (info.exitCode, 0) << info.output;

    for (const auto* line : { "Name:              Orvo", "Author:            tavrin",
                              "Author Homepage:   https://tavrin.audio", "Author Email:      mailto:orvo@tavrin.audio",
                              "Symbol:      audio_in_1", "Symbol:      audio_in_2",
                              "Symbol:      audio_out_1", "Symbol:      audio_out_2" })
        EXPECT_TRUE (info.output.contains (line)) << line << "\n" << info.output;

    EXPECT_TRUE (info.output.contains ("Bundle:            file://" + hosts::installed ("lib/lv2/Orvo.lv2/").getFullPathName())) << info.output;
}

TEST (Vst3Scanner, ReportsClassChannelsAndCategory)
{
    const auto scan = hosts::runProgram ({ "env", "LD_LIBRARY_PATH=/usr/lib/ardour7", "/usr/lib/ardour7/ardour-vst3-scanner",
                                           "-f", "-v", hosts::installed ("lib/vst3/Orvo.vst3").getFullPathName() });
    ASSERT_EQ (scan.exitCode, 0) << scan.output;

    for (const auto* text : { "Found Plugin: Orvo", "FactoryInfo: 'tavrin' 'https://tavrin.audio' 'mailto:orvo@tavrin.audio'",
                              "uid=\"ABCDEF019182FAEB546176724F72766F\"", "name=\"Orvo\"", "vendor=\"tavrin\"", "category=\"Fx|EQ\"",
                              "version=\"1.0.0\"", "n_inputs=\"2\" n_outputs=\"2\"", "n_midi_inputs=\"0\" n_midi_outputs=\"0\"" })
        EXPECT_TRUE (scan.output.contains (text)) << text << "\n" << scan.output;
}

// Plays a signal into two ports and records two others, within one JACK client.
class JackPlayRecord
{
public:
    JackPlayRecord (const juce::AudioBuffer<float>& signalToPlay, int leadIn, int recordLength)
        : signal (signalToPlay), silenceBefore (leadIn), recording (2, recordLength)
    {
        recording.clear();
    }

    ~JackPlayRecord()
    {
        if (client != nullptr)
            jack_client_close (client);
    }

    bool open (const juce::String& serverName)
    {
        for (int attempt = 0; attempt < 100 && client == nullptr; ++attempt)
        {
            client = jack_client_open ("orvo-probe", (jack_options_t) (JackNoStartServer | JackServerName), nullptr, serverName.toRawUTF8());
            if (client == nullptr)
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }

        if (client == nullptr)
            return false;

        for (int ch = 0; ch < 2; ++ch)
        {
            outs[ch] = jack_port_register (client, ("out_" + juce::String (ch + 1)).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            ins[ch] = jack_port_register (client, ("in_" + juce::String (ch + 1)).toRawUTF8(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        }

        jack_set_process_callback (client, processCallback, this);
        return jack_activate (client) == 0;
    }

    bool connectThrough (const juce::String& otherClient)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            const juce::String n (ch + 1);
            if (jack_connect (client, jack_port_name (outs[ch]), (otherClient + ":audio_in_" + n).toRawUTF8()) != 0
                || jack_connect (client, (otherClient + ":audio_out_" + n).toRawUTF8(), jack_port_name (ins[ch])) != 0)
                return false;
        }

        connected = true;
        return true;
    }

    bool waitUntilRecorded (int timeoutMs) const
    {
        for (int waited = 0; waited < timeoutMs; waited += 50)
        {
            if (recorded.load() >= recording.getNumSamples())
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
        return false;
    }

    int sampleRate() const { return (int) jack_get_sample_rate (client); }
    const juce::AudioBuffer<float>& getRecording() const { return recording; }

private:
    static int processCallback (jack_nframes_t frames, void* arg)
    {
        static_cast<JackPlayRecord*> (arg)->process ((int) frames);
        return 0;
    }

    void process (int frames)
    {
        const int start = connected.load() ? played : 0;

        for (int ch = 0; ch < 2; ++ch)
        {
            auto* out = static_cast<float*> (jack_port_get_buffer (outs[ch], (jack_nframes_t) frames));
            const auto* in = static_cast<const float*> (jack_port_get_buffer (ins[ch], (jack_nframes_t) frames));

            for (int j = 0; j < frames; ++j)
            {
                const int s = start + j - silenceBefore;
                out[j] = connected.load() && s >= 0 && s < signal.getNumSamples() ? signal.getSample (ch, s) : 0.0f;

                const int r = start + j;
                if (connected.load() && r < recording.getNumSamples())
                    recording.setSample (ch, r, in[j]);
            }
        }

        if (connected.load())
        {
            played += frames;
            recorded.store (std::min (played, recording.getNumSamples()));
        }
    }

    const juce::AudioBuffer<float>& signal;
    const int silenceBefore;
    juce::AudioBuffer<float> recording;
    jack_client_t* client = nullptr;
    jack_port_t* outs[2] {};
    jack_port_t* ins[2] {};
    std::atomic<bool> connected { false };
    int played = 0;
    std::atomic<int> recorded { 0 };
};

TEST (Jalv, RunsUnderJackExactlyAsOrvoRender)
{
    const testing_support::ScratchDir scratch;
    const juce::StringArray settings { "b1_on=1", "b1_freq=1000", "b1_gain=9", "b3_on=1", "b3_type=2",
                                       "b3_freq=8000", "b3_gain=-4.5", "b5_on=1", "b5_freq=120", "master=-6" };
    hosts::saveStateWithOrvoRender (settings, scratch["eq.state"]);
    hosts::writeLv2State (scratch["jalv-state"], scratch["eq.state"]);

    const auto serverName = "orvo-hosts-" + juce::String (juce::Time::currentTimeMillis() % 1000000);
    const hosts::Started jackd ({ "jackd", "--no-realtime", "-n", serverName, "-d", "dummy", "-r", "48000", "-p", juce::String (hosts::blockSize) });

    const auto signal = hosts::stereoNoise (12000);
    JackPlayRecord probe (signal, 12000, 12000 + 12000 + 8 * hosts::blockSize);
    ASSERT_TRUE (probe.open (serverName)) << "no JACK server";
    ASSERT_EQ (probe.sampleRate(), 48000);

    // jalv finds the server through the environment it inherits.
    setenv ("JACK_DEFAULT_SERVER", serverName.toRawUTF8(), 1);
    hosts::Started jalv ({ "jalv", "-i", "-x", "-n", "orvo-jalv", "-l", scratch["jalv-state"].getFullPathName(), hosts::lv2Uri });

    bool connected = false;
    for (int attempt = 0; attempt < 100 && ! connected; ++attempt)
    {
        connected = probe.connectThrough ("orvo-jalv");
        if (! connected)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    ASSERT_TRUE (connected) << "jalv's ports did not appear:\n" << jalv.stopAndReadOutput();
    ASSERT_TRUE (probe.waitUntilRecorded (20000));

    // The route through jalv adds whole periods of latency: find where the
    // signal starts, then every sample must be orvo-render's.
    const auto& recording = probe.getRecording();
    int first = 0;
    while (first < recording.getNumSamples() && recording.getSample (0, first) == 0.0f)
        ++first;

    const auto expected = hosts::renderWithOrvoRender (signal, settings);
    ASSERT_NE (expected.getSample (0, 0), 0.0f);
    EXPECT_GE (first, 12000);
    EXPECT_TRUE (hosts::sameSamples (expected, recording, first));
}
} // namespace
