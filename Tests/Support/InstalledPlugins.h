#pragma once

#include "AudioFiles.h"
#include "ChildProcess.h"
#include "ScratchDir.h"
#include "StableParameterIds.h"
#include "TestBuffers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <optional>

// What the tests of the installed plug-ins share: where the installation is,
// the identifiers hosts store, and orvo-render's output to compare against.
// Needs ORVO_HOSTS_ROOT and ORVO_LV2_URI.
namespace testing_support
{
inline const juce::String lv2Uri { ORVO_LV2_URI };
constexpr double hostSampleRate = 48000.0;
constexpr int hostBlockSize = 256;

// The installed tree, laid out as the Debian package lays it out under /usr.
inline juce::File installed (const juce::String& path)
{
    return juce::File (ORVO_HOSTS_ROOT).getChildFile ("usr").getChildFile (path);
}

// Stereo noise at half scale, the test signal of every host.
inline juce::AudioBuffer<float> stereoNoise (int numSamples)
{
    return noiseBuffer (2, numSamples, 70, 0.5f);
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
    const ScratchDir scratch;
    EXPECT_TRUE (writeWav (scratch["in.wav"], input, hostSampleRate));

    auto command = orvoRenderCommand (settings);
    command.addArray ({ "--block", juce::String (hostBlockSize), scratch["in.wav"].getFullPathName(), scratch["out.wav"].getFullPathName() });

    const auto run = runProgram (argumentsOf (command));
    EXPECT_EQ (run.exitCode, 0) << run.output;
    return readAudioFile (scratch["out.wav"]);
}

// The state block orvo-render saves for "id=value" settings.
inline void saveStateWithOrvoRender (const juce::StringArray& settings, const juce::File& file)
{
    auto command = orvoRenderCommand (settings);
    command.addArray ({ "--save-state", file.getFullPathName() });
    const auto run = runProgram (argumentsOf (command));
    EXPECT_EQ (run.exitCode, 0) << run.output;
}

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
    // clang-format off
    ASSERT_TRUE (folder.getChildFile ("manifest.ttl").replaceWithText (prefixes
        + "<state.ttl> a pset:Preset ;\n\tlv2:appliesTo <" + lv2Uri + "> ;\n" + labelLine + "\trdfs:seeAlso <state.ttl> .\n"));
    ASSERT_TRUE (folder.getChildFile ("state.ttl").replaceWithText (prefixes
        + "<> a pset:Preset ;\n\tlv2:appliesTo <" + lv2Uri + "> ;\n" + labelLine + "\tstate:state [\n\t\t<"
        + lv2Uri + ":StateString> \"" + block.toBase64Encoding() + "\"\n\t] .\n"));
    // clang-format on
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
} // namespace testing_support
