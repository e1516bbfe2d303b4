// Orvo's LV2 plug-in against peer LV2 equalisers, all loaded through JUCE's own
// LV2 hosting so that every plug-in pays the same host overhead.

#include <juce_audio_processors/juce_audio_processors.h>

#include "BenchmarkCounters.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <iostream>
#include <vector>

namespace
{

constexpr double sampleRate = 48000.0;

// Every block size processes the same number of frames.
constexpr int framesPerRun = 1 << 21;

// One control as typed into the plug-in: a listed label for an enumeration, a plain number otherwise.
struct Setting
{
    const char* symbol;
    juce::String text;
};

struct Peer
{
    const char* name;
    const char* uri;
    int filtersActive;
    std::vector<Setting> settings;
};

juce::String linearGain (float decibels) { return juce::String (juce::Decibels::decibelsToGain (decibels), 6); }

// fil4 sets a bell's width in octaves; this is the octave width of a cookbook bell with this Q.
juce::String octaves (float q) { return juce::String (2.0 / std::log (2.0) * std::asinh (1.0 / (2.0 * q)), 4); }

// The settings of ProcessorBenchmarks.cpp's table on every plug-in: a 12 dB/oct
// high-pass at 60 Hz, a low shelf at 120 Hz +3 dB, bells at 400 Hz -4 dB Q 1.5,
// 1.5 kHz +2.5 dB Q 0.9 and 5 kHz -2 dB Q 3, a high shelf at 9 kHz +4 dB, output -1 dB.
std::vector<Peer> makePeers()
{
    // clang-format off
    return {
        { "Orvo", ORVO_LV2_URI, 6,
          { { "b0_type", "Baja shelf" }, { "b0_freq", "120" }, { "b0_gain", "3" }, { "b0_q", "0.71" }, { "b0_on", "On" },
            { "b1_type", "Campana" }, { "b1_freq", "400" }, { "b1_gain", "-4" }, { "b1_q", "1.5" }, { "b1_on", "On" },
            { "b2_type", "Campana" }, { "b2_freq", "1500" }, { "b2_gain", "2.5" }, { "b2_q", "0.9" }, { "b2_on", "On" },
            { "b3_type", "Campana" }, { "b3_freq", "5000" }, { "b3_gain", "-2" }, { "b3_q", "3" }, { "b3_on", "On" },
            { "b4_type", "Aguda shelf" }, { "b4_freq", "9000" }, { "b4_gain", "4" }, { "b4_q", "0.71" }, { "b4_on", "On" },
            { "b5_type", "Paso alto" }, { "b5_freq", "60" }, { "b5_gain", "0" }, { "b5_q", "0.71" }, { "b5_on", "On" },
            { "master", "-1" } } },

        // Its fourth section is on by default: switched off to leave six filters.
        { "x42 fil4", "http://gareus.org/oss/lv2/fil4#stereo", 6,
          { { "enable", "1" }, { "gain", "-1" },
            { "HighPass", "1" }, { "HPfreq", "60" }, { "HPQ", "0.7" }, { "LowPass", "0" },
            { "LSsec", "1" }, { "LSfreq", "120" }, { "LSgain", "3" },
            { "sec1", "1" }, { "freq1", "400" }, { "gain1", "-4" }, { "q1", octaves (1.5f) },
            { "sec2", "1" }, { "freq2", "1500" }, { "gain2", "2.5" }, { "q2", octaves (0.9f) },
            { "sec3", "1" }, { "freq3", "5000" }, { "gain3", "-2" }, { "q3", octaves (3.0f) },
            { "sec4", "0" },
            { "HSsec", "1" }, { "HSfreq", "9000" }, { "HSgain", "4" } } },

        // LSP's x8 is not in Debian's build; the x16 runs with six of its bands on, in IIR mode, without its analyser.
        { "LSP para EQ x16", "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo", 6,
          { { "mode", "IIR" }, { "fft", "Off" }, { "g_out", linearGain (-1) },
            { "ft_0", "Hi-pass" }, { "s_0", "x1" }, { "f_0", "60" },
            { "ft_1", "Lo-shelf" }, { "f_1", "120" }, { "g_1", linearGain (3) },
            { "ft_2", "Bell" }, { "f_2", "400" }, { "g_2", linearGain (-4) }, { "q_2", "1.5" },
            { "ft_3", "Bell" }, { "f_3", "1500" }, { "g_3", linearGain (2.5f) }, { "q_3", "0.9" },
            { "ft_4", "Bell" }, { "f_4", "5000" }, { "g_4", linearGain (-2) }, { "q_4", "3" },
            { "ft_5", "Hi-shelf" }, { "f_5", "9000" }, { "g_5", linearGain (4) } } },

        // The 8-band equaliser's fourth bell stays off.
        { "Calf EQ-8", "http://calf.sourceforge.net/plugins/Equalizer8Band", 6,
          { { "level_out", linearGain (-1) },
            { "hp_active", "ON" }, { "hp_mode", "12dB/oct" }, { "hp_freq", "60" }, { "hp_q", "0.707" },
            { "ls_active", "ON" }, { "ls_freq", "120" }, { "ls_level", linearGain (3) },
            { "p1_active", "ON" }, { "p1_freq", "400" }, { "p1_level", linearGain (-4) }, { "p1_q", "1.5" },
            { "p2_active", "ON" }, { "p2_freq", "1500" }, { "p2_level", linearGain (2.5f) }, { "p2_q", "0.9" },
            { "p3_active", "ON" }, { "p3_freq", "5000" }, { "p3_level", linearGain (-2) }, { "p3_q", "3" },
            { "hs_active", "ON" }, { "hs_freq", "9000" }, { "hs_level", linearGain (4) } } },
    };
    // clang-format on
}

// JUCE's LV2 hosting names a port's parameter "sym:<symbol>" and Orvo's "des:<uri>:<id>".
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& symbol)
{
    for (auto* p : instance.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID().endsWith (":" + symbol))
                return p;

    return nullptr;
}

// Empty when every setting took; otherwise what went wrong.
juce::String applySettings (juce::AudioPluginInstance& instance, const std::vector<Setting>& settings)
{
    for (const auto& s : settings)
    {
        auto* p = findParameter (instance, s.symbol);

        if (p == nullptr)
            return juce::String ("no parameter ") + s.symbol;

        p->setValueNotifyingHost (p->getValueForText (s.text));

        // An unknown label silently falls back to the default: catch it.
        const bool isLabel = ! s.text.containsOnly ("0123456789.-");

        if (isLabel && p->getCurrentValueAsText() != s.text)
            return juce::String (s.symbol) + " reads " + p->getCurrentValueAsText() + ", not " + s.text;
    }

    return {};
}

struct Host
{
    Host()
    {
        formats.addFormat (new juce::LV2PluginFormat());

        // Orvo's bundle is found in the build tree, the peers in the system's LV2 folders.
        if (auto dir = juce::SystemStats::getEnvironmentVariable ("ORVO_LV2_DIR", {}); dir.isNotEmpty())
            formats.getFormat (0)->searchPathsForPlugins (juce::FileSearchPath (dir), true, false);
    }

    std::unique_ptr<juce::AudioPluginInstance> load (const Peer& peer, int blockSize, juce::String& error)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        formats.getFormat (0)->findAllTypesForFile (found, peer.uri);

        if (found.isEmpty())
        {
            error = juce::String ("not installed: ") + peer.uri;
            return nullptr;
        }

        return formats.createPluginInstance (*found[0], sampleRate, blockSize, error);
    }

    juce::AudioPluginFormatManager formats;
};

Host* host = nullptr;

void processBlock (benchmark::State& state, const Peer& peer, int blockSize)
{
    juce::String error;
    auto instance = host->load (peer, blockSize, error);

    if (instance == nullptr)
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }

    const juce::AudioProcessor::BusesLayout stereo { { juce::AudioChannelSet::stereo() }, { juce::AudioChannelSet::stereo() } };

    // Ports outside a port group come as a discrete two-channel bus, which serves as well.
    const bool hasTwoChannels = instance->getMainBusNumInputChannels() == 2 && instance->getMainBusNumOutputChannels() == 2;

    if (! hasTwoChannels && ! instance->setBusesLayout (stereo))
    {
        juce::String buses;
        for (auto isInput : { true, false })
            for (const auto& set : isInput ? instance->getBusesLayout().inputBuses : instance->getBusesLayout().outputBuses)
                buses << (isInput ? " in:" : " out:") << set.getDescription();

        state.SkipWithError (("no stereo layout, has" + buses).toRawUTF8());
        return;
    }

    instance->prepareToPlay (sampleRate, blockSize);

    if (error = applySettings (*instance, peer.settings); error.isNotEmpty())
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }

    juce::AudioBuffer<float> noise (2, blockSize);
    juce::Random random (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int j = 0; j < blockSize; ++j)
            noise.setSample (ch, j, random.nextFloat() * 0.5f - 0.25f);

    // Fresh noise into every block: fed back through the boosts, the signal would grow without bound.
    juce::AudioBuffer<float> buffer (2, blockSize);

    const juce::ScopedNoDenormals noDenormals;
    juce::MidiBuffer midi;

    // A second of audio first, so the settings have reached the DSP and any smoothing has settled.
    for (int done = 0; done < (int) sampleRate; done += blockSize)
    {
        buffer.makeCopyOf (noise, true);
        instance->processBlock (buffer, midi);
    }

    for (auto _ : state)
    {
        buffer.makeCopyOf (noise, true);
        instance->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    reportNsPerFrame (state, blockSize);
    state.counters["filters"] = peer.filtersActive;

    instance->releaseResources();
}

} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    Host sharedHost;
    host = &sharedHost;

    const auto peers = makePeers();

    // clang-format off
    for (const auto& peer : peers)
        for (int blockSize : { 16, 32, 64, 256, 1024 })
            benchmark::RegisterBenchmark ((juce::String (peer.name) + "/" + juce::String (blockSize)).toRawUTF8(),
                                          [&peer, blockSize] (benchmark::State& state) { processBlock (state, peer, blockSize); })
                ->Iterations (framesPerRun / blockSize)
                ->Unit (benchmark::kMicrosecond);
    // clang-format on

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
