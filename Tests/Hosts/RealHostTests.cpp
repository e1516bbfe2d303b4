// Hosts that no one here wrote, run on the installed bundles: lilv's tools,
// jalv under a JACK server on the dummy backend, Ardour's VST3 scanner.

#include "InstalledPlugins.h"
#include "JackLoop.h"
#include "JackServer.h"

#include <jack/jack.h>

#include <atomic>
#include <thread>

namespace
{
using namespace std::chrono_literals;

TEST (Lv2Tools, FindAndDescribeTheInstalledBundle)
{
    const auto list = testing_support::runProgram ({ "lv2ls" });
    ASSERT_EQ (list.exitCode, 0) << list.output;
    EXPECT_TRUE (juce::StringArray::fromLines (list.output).contains (testing_support::lv2Uri)) << list.output;

    const auto info = testing_support::runProgram (testing_support::argumentsOf ({ "lv2info", testing_support::lv2Uri }));
    ASSERT_EQ (info.exitCode, 0) << info.output;

    for (const auto* line : { "Name:              Orvo", "Author:            tavrin",
                              "Author Homepage:   https://tavrin.audio", "Author Email:      mailto:orvo@tavrin.audio",
                              "Symbol:      audio_in_1", "Symbol:      audio_in_2",
                              "Symbol:      audio_out_1", "Symbol:      audio_out_2" })
        EXPECT_TRUE (info.output.contains (line)) << line << "\n"
                                                  << info.output;

    EXPECT_TRUE (info.output.contains ("Bundle:            file://" + testing_support::installed ("lib/lv2/Orvo.lv2/").getFullPathName())) << info.output;
}

// The bundle's data as a host reads it: serd's triples of each file.
TEST (Lv2Tools, BundleStatesFloatRangesUnitsLicenceAndAPresetName)
{
    const auto triplesOf = [] (const char* file)
    {
        const auto run = testing_support::runProgram (testing_support::argumentsOf ({ "serdi", "-i", "turtle", "-o", "ntriples",
                                                                                      testing_support::installed ("lib/lv2/Orvo.lv2").getChildFile (file).getFullPathName() }));
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return juce::StringArray::fromLines (run.output);
    };
    const auto dsp = triplesOf ("dsp.ttl");
    const auto manifest = triplesOf ("manifest.ttl");

    // A number in a float range must be a float, decimal or double literal: an
    // integer literal such as "19000" is not one.
    int numbers = 0;
    for (const auto& triple : dsp)
    {
        const auto isNumber = triple.contains ("lv2core#minimum>") || triple.contains ("lv2core#maximum>")
                              || triple.contains ("lv2core#default>") || triple.contains ("rdf-syntax-ns#value>");
        if (! isNumber)
            continue;
        ++numbers;
        EXPECT_TRUE (triple.contains ("XMLSchema#decimal>") || triple.contains ("XMLSchema#double>")
                     || triple.contains ("XMLSchema#float>"))
            << triple;
    }
    EXPECT_GE (numbers, 31 * 3);

    const auto parameter = [] (const char* id)
    {
        return "<" + testing_support::lv2Uri + ":" + id + "> ";
    };
    const auto unit = [] (const char* name)
    {
        return juce::String ("<http://lv2plug.in/ns/extensions/units#unit> <http://lv2plug.in/ns/extensions/units#") + name + "> .";
    };
    for (const auto& expected : { parameter ("b0_freq") + unit ("hz"), parameter ("b5_freq") + unit ("hz"),
                                  parameter ("b2_gain") + unit ("db"), parameter ("master") + unit ("db"),
                                  "<" + testing_support::lv2Uri + "> <http://usefulinc.com/ns/doap#license> <http://spdx.org/licenses/GPL-3.0-or-later> .",
                                  "<" + testing_support::lv2Uri + "> <http://usefulinc.com/ns/doap#shortdesc> \"Ecualizador transparente de seis bandas\" ." })
        EXPECT_TRUE (dsp.contains (expected)) << expected;

    for (const auto* id : { "b0_q", "b0_type", "b0_on" })
        EXPECT_FALSE (dsp.joinIntoString ("\n").contains (parameter (id) + "<http://lv2plug.in/ns/extensions/units#unit>")) << id;

    const auto labels = manifest.joinIntoString ("\n");
    EXPECT_TRUE (labels.contains ("<http://www.w3.org/2000/01/rdf-schema#label> \"Orvo\" .")) << labels;
    EXPECT_FALSE (labels.contains ("\"\" .")) << labels;
}

TEST (Vst3Scanner, ReportsClassChannelsAndCategory)
{
    const auto scan = testing_support::runProgram (testing_support::argumentsOf ({ "env", "LD_LIBRARY_PATH=/usr/lib/ardour7", "/usr/lib/ardour7/ardour-vst3-scanner",
                                                                                   "-f", "-v", testing_support::installed ("lib/vst3/Orvo.vst3").getFullPathName() }));
    ASSERT_EQ (scan.exitCode, 0) << scan.output;

    for (const auto* text : { "Found Plugin: Orvo", "FactoryInfo: 'tavrin' 'https://tavrin.audio' 'mailto:orvo@tavrin.audio'",
                              "uid=\"ABCDEF019182FAEB546176724F72766F\"", "name=\"Orvo\"", "vendor=\"tavrin\"", "category=\"Fx|EQ\"",
                              "version=\"1.0.0\"", "n_inputs=\"2\" n_outputs=\"2\"", "n_midi_inputs=\"0\" n_midi_outputs=\"0\"" })
        EXPECT_TRUE (scan.output.contains (text)) << text << "\n"
                                                  << scan.output;
}

TEST (Jalv, RunsUnderJackExactlyAsOrvoRender)
{
    const testing_support::ScratchDir scratch;
    const juce::StringArray settings { "b1_on=1", "b1_freq=1000", "b1_gain=9", "b3_on=1", "b3_type=2",
                                       "b3_freq=8000", "b3_gain=-4.5", "b5_on=1", "b5_freq=120", "master=-6" };
    testing_support::saveStateWithOrvoRender (settings, scratch["eq.state"]);
    testing_support::writeLv2State (scratch["jalv-state"], scratch["eq.state"]);

    const auto serverName = "orvo-hosts-" + juce::String (juce::Time::currentTimeMillis() % 1000000);
    const testing_support::JackServer jackd (serverName.toStdString(), testing_support::hostBlockSize, scratch["jackd.log"]);

    // Silence first, then the signal: the route's latency is where the silence ends.
    constexpr int leadIn = 12000;
    const auto signal = testing_support::stereoNoise (12000);
    std::array<std::vector<float>, 2> played;
    for (int ch = 0; ch < 2; ++ch)
    {
        played[(size_t) ch].assign ((size_t) leadIn, 0.0f);
        played[(size_t) ch].insert (played[(size_t) ch].end(), signal.getReadPointer (ch), signal.getReadPointer (ch) + signal.getNumSamples());
    }

    std::optional<testing_support::JackLoop> probe;
    ASSERT_TRUE (testing_support::eventually ([&]
    {
        probe.emplace (serverName.toStdString(), played, played[0].size() + 12000 + 8 * testing_support::hostBlockSize);
        return probe->opened();
    }, 10s))
        << "no JACK server";

    // jalv finds the server through the environment it inherits.
    const testing_support::ChildProcess jalv (testing_support::argumentsOf ({ "jalv", "-i", "-x", "-n", "orvo-jalv", "-l",
                                                                              scratch["jalv-state"].getFullPathName(), testing_support::lv2Uri }),
                                              { { "JACK_DEFAULT_SERVER", serverName.toStdString() } }, scratch["jalv.log"]);

    ASSERT_TRUE (testing_support::eventually ([&]
    {
        return probe->connectPorts ({ "orvo-jalv:audio_in_1", "orvo-jalv:audio_in_2" },
                                    { "orvo-jalv:audio_out_1", "orvo-jalv:audio_out_2" });
    }, 10s))
        << "jalv's ports did not appear:\n"
        << scratch["jalv.log"].loadFileAsString();
    probe->start();
    ASSERT_TRUE (testing_support::eventually ([&]
    {
        return probe->finished();
    }, 20s));

    // The route through jalv adds whole periods of latency: find where the
    // signal starts, then every sample must be orvo-render's.
    const auto& recorded = probe->getRecording();
    juce::AudioBuffer<float> recording (2, (int) recorded[0].size());
    for (int ch = 0; ch < 2; ++ch)
        recording.copyFrom (ch, 0, recorded[(size_t) ch].data(), recording.getNumSamples());

    int first = 0;
    while (first < recording.getNumSamples() && recording.getSample (0, first) == 0.0f)
        ++first;

    const auto expected = testing_support::renderWithOrvoRender (signal, settings);
    ASSERT_NE (expected.getSample (0, 0), 0.0f);
    EXPECT_GE (first, 12000);
    EXPECT_TRUE (testing_support::sameSamples (expected, recording, first));
}
} // namespace
