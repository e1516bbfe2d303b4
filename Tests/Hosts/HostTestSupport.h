#pragma once

#include "AudioFiles.h"
#include "ScratchDir.h"
#include "TestSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// What the tests of the installed plug-ins share: where the installation is,
// the identifiers hosts store, and orvo-render's output to compare against.
namespace hosts
{
inline const juce::String lv2Uri { ORVO_LV2_URI };
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

// The installed tree, laid out as the Debian package lays it out under /usr.
inline juce::File installed (const juce::String& path)
{
    return juce::File (ORVO_HOSTS_ROOT).getChildFile ("usr").getChildFile (path);
}

// The 31 parameter identifiers in the processor's order.
inline juce::StringArray parameterIds()
{
    juce::StringArray ids { "master" };
    for (int band = 0; band < 6; ++band)
        for (auto* suffix : { "type", "freq", "gain", "q", "on" })
            ids.add ("b" + juce::String (band) + "_" + suffix);
    return ids;
}

struct ProgramRun
{
    int exitCode = -1;
    juce::String output;
};

// Runs a program to its end and returns its standard output and errors.
inline ProgramRun runProgram (const juce::StringArray& command, int timeoutMs = 60000)
{
    juce::ChildProcess process;
    ProgramRun run;

    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;

    run.output = process.readAllProcessOutput();
    if (process.waitForProcessToFinish (timeoutMs))
        run.exitCode = static_cast<int> (process.getExitCode());
    else
        process.kill();
    return run;
}

// Stereo noise at half scale, the test signal of every host.
inline juce::AudioBuffer<float> stereoNoise (int numSamples)
{
    return testing_support::noiseBuffer (2, numSamples, 70);
}

// The installed orvo-render with "id=value" settings.
inline juce::StringArray orvoRenderCommand (const juce::StringArray& settings)
{
    juce::StringArray command { installed ("bin/orvo-render").getFullPathName() };
    for (const auto& s : settings)
        command.addArray ({ "--set", s });
    return command;
}

// The installed orvo-render's output for the input and "id=value" settings.
inline juce::AudioBuffer<float> renderWithOrvoRender (const juce::AudioBuffer<float>& input, const juce::StringArray& settings)
{
    const testing_support::ScratchDir scratch;
    EXPECT_TRUE (testing_support::writeWav (scratch["in.wav"], input, sampleRate));

    auto command = orvoRenderCommand (settings);
    command.addArray ({ "--block", juce::String (blockSize), scratch["in.wav"].getFullPathName(), scratch["out.wav"].getFullPathName() });

    const auto run = runProgram (command);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    return testing_support::readAudioFile (scratch["out.wav"]);
}

// The state block orvo-render saves for "id=value" settings.
inline void saveStateWithOrvoRender (const juce::StringArray& settings, const juce::File& file)
{
    auto command = orvoRenderCommand (settings);
    command.addArray ({ "--save-state", file.getFullPathName() });
    const auto run = runProgram (command);
    EXPECT_EQ (run.exitCode, 0) << run.output;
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

    // Waits for the process to end by itself and returns waitpid's status;
    // empty when it was still running after timeoutMs, and is then stopped.
    std::optional<int> waitForExit (int timeoutMs)
    {
        for (int waited = 0; pid > 0 && waited < timeoutMs; waited += 20)
        {
            int status = 0;
            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                pid = 0;
                return status;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        stop();
        return {};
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

// A state folder as LV2 hosts save one, holding a state block that
// orvo-render wrote; JUCE's LV2 wrapper keeps the block as base64 text.
// Given a label, it is also a preset that hosts list by that name.
inline void writeLv2State (const juce::File& folder, const juce::File& stateBlock, const juce::String& label = {})
{
    juce::MemoryBlock block;
    ASSERT_TRUE (stateBlock.loadFileAsData (block));
    ASSERT_TRUE (folder.createDirectory());

    const juce::String prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                  "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                  "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                  "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";
    const auto labelLine = label.isEmpty() ? juce::String() : "\trdfs:label \"" + label + "\" ;\n";
    ASSERT_TRUE (folder.getChildFile ("manifest.ttl").replaceWithText (prefixes
        + "<state.ttl> a pset:Preset ;\n\tlv2:appliesTo <" + lv2Uri + "> ;\n" + labelLine + "\trdfs:seeAlso <state.ttl> .\n"));
    ASSERT_TRUE (folder.getChildFile ("state.ttl").replaceWithText (prefixes
        + "<> a pset:Preset ;\n\tlv2:appliesTo <" + lv2Uri + "> ;\n" + labelLine + "\tstate:state [\n\t\t<"
        + lv2Uri + ":StateString> \"" + block.toBase64Encoding() + "\"\n\t] .\n"));
}

// Sample for sample, with recorded[offset + j] standing for expected[j].
inline ::testing::AssertionResult sameSamples (const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& recorded, int offset = 0)
{
    if (recorded.getNumChannels() < expected.getNumChannels() || recorded.getNumSamples() < offset + expected.getNumSamples())
        return ::testing::AssertionFailure() << "recording too short: " << recorded.getNumSamples() << " samples";

    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
        for (int j = 0; j < expected.getNumSamples(); ++j)
            if (recorded.getSample (ch, offset + j) != expected.getSample (ch, j))
                return ::testing::AssertionFailure() << "channel " << ch << " sample " << j << ": "
                                                     << recorded.getSample (ch, offset + j) << " != " << expected.getSample (ch, j);

    return ::testing::AssertionSuccess();
}
} // namespace hosts
