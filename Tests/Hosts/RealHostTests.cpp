// Hosts that no one here wrote, run on the installed bundles: lilv's tools,
// jalv under a JACK server on the dummy backend, Ardour's VST3 scanner.

#include "HostTestSupport.h"

#include <jack/jack.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A process started for one test and stopped, by its id, when the test ends:
// asked with SIGTERM first, so a JACK server or client leaves no stale entry
// in JACK's registry of servers behind.
class Started
{
public:
    explicit Started (const juce::StringArray& command)
    {
        std::vector<std::string> args;
        for (const auto& c : command)
            args.push_back (c.toStdString());

        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, log.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
        EXPECT_EQ (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ), 0) << command.joinIntoString (" ");
        posix_spawn_file_actions_destroy (&actions);
    }

    ~Started() { stop(); }

    // What it printed, once it is stopped.
    juce::String stopAndReadOutput()
    {
        stop();
        return log.getFile().loadFileAsString();
    }

private:
    void stop()
    {
        if (pid <= 0)
            return;

        ::kill (pid, SIGTERM);
        bool ended = false;

        for (int waited = 0; waited < 5000 && ! ended; waited += 20)
        {
            ended = waitpid (pid, nullptr, WNOHANG) == pid;
            if (! ended)
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        if (! ended)
        {
            ::kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }

        pid = 0;
    }

    juce::TemporaryFile log;
    pid_t pid = 0;
};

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

// A state folder as LV2 hosts save one, holding a state block that
// orvo-render wrote; JUCE's LV2 wrapper keeps the block as base64 text.
void writeLv2State (const juce::File& folder, const juce::File& stateBlock)
{
    juce::MemoryBlock block;
    ASSERT_TRUE (stateBlock.loadFileAsData (block));
    ASSERT_TRUE (folder.createDirectory());

    const juce::String prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                  "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                  "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                  "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";
    ASSERT_TRUE (folder.getChildFile ("manifest.ttl").replaceWithText (prefixes
        + "<state.ttl> a pset:Preset ;\n\tlv2:appliesTo <" + hosts::lv2Uri + "> ;\n\trdfs:seeAlso <state.ttl> .\n"));
    ASSERT_TRUE (folder.getChildFile ("state.ttl").replaceWithText (prefixes
        + "<> a pset:Preset ;\n\tlv2:appliesTo <" + hosts::lv2Uri + "> ;\n\tstate:state [\n\t\t<"
        + hosts::lv2Uri + ":StateString> \"" + block.toBase64Encoding() + "\"\n\t] .\n"));
}

TEST (Jalv, RunsUnderJackExactlyAsOrvoRender)
{
    const hosts::ScratchDir scratch;
    const juce::StringArray settings { "b1_on=1", "b1_freq=1000", "b1_gain=9", "b3_on=1", "b3_type=2",
                                       "b3_freq=8000", "b3_gain=-4.5", "b5_on=1", "b5_freq=120", "master=-6" };
    juce::StringArray save { hosts::installed ("bin/orvo-render").getFullPathName() };
    for (const auto& s : settings)
        save.addArray ({ "--set", s });
    save.addArray ({ "--save-state", scratch["eq.state"].getFullPathName() });
    ASSERT_EQ (hosts::runProgram (save).exitCode, 0);
    writeLv2State (scratch["jalv-state"], scratch["eq.state"]);

    const auto serverName = "orvo-hosts-" + juce::String (juce::Time::currentTimeMillis() % 1000000);
    const Started jackd ({ "jackd", "--no-realtime", "-n", serverName, "-d", "dummy", "-r", "48000", "-p", juce::String (hosts::blockSize) });

    const auto signal = hosts::stereoNoise (12000);
    JackPlayRecord probe (signal, 12000, 12000 + 12000 + 8 * hosts::blockSize);
    ASSERT_TRUE (probe.open (serverName)) << "no JACK server";
    ASSERT_EQ (probe.sampleRate(), 48000);

    // jalv finds the server through the environment it inherits.
    setenv ("JACK_DEFAULT_SERVER", serverName.toRawUTF8(), 1);
    Started jalv ({ "jalv", "-i", "-x", "-n", "orvo-jalv", "-l", scratch["jalv-state"].getFullPathName(), hosts::lv2Uri });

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
