#pragma once

#include "TestSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

// What the tests of the installed plug-ins share: where the installation is,
// the identifiers hosts store, and orvo-render's output to compare against.
namespace hosts
{
inline const juce::String lv2Uri { "https://tavrin.audio/plugins/orvo" };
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

// A temporary folder for one test's files.
struct ScratchDir
{
    juce::File dir = juce::File::createTempFile ("orvo-hosts");

    ScratchDir() { dir.createDirectory(); }
    ~ScratchDir() { dir.deleteRecursively(); }

    juce::File operator[] (const char* name) const { return dir.getChildFile (name); }
};

// Stereo noise at half scale, the test signal of every host.
inline juce::AudioBuffer<float> stereoNoise (int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto samples = testing_support::noise (numSamples, 70 + ch);
        for (int j = 0; j < numSamples; ++j)
            buffer.setSample (ch, j, samples[(size_t) j] * 0.5f);
    }
    return buffer;
}

inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer)
{
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 32, {}, 0));
    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

inline juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

// The installed orvo-render's output for the input and "id=value" settings.
inline juce::AudioBuffer<float> renderWithOrvoRender (const juce::AudioBuffer<float>& input, const juce::StringArray& settings)
{
    const ScratchDir scratch;
    EXPECT_TRUE (writeWav (scratch["in.wav"], input));

    juce::StringArray command { installed ("bin/orvo-render").getFullPathName() };
    for (const auto& s : settings)
        command.addArray ({ "--set", s });
    command.addArray ({ "--block", juce::String (blockSize), scratch["in.wav"].getFullPathName(), scratch["out.wav"].getFullPathName() });

    const auto run = runProgram (command);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    return readWav (scratch["out.wav"]);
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
