#include "OrvoAudioProcessor.h"
#include "OrvoAudioEditor.h"

#include <juce_dsp/juce_dsp.h>

#include "BenchmarkCounters.h"
#include "RepaintRecorder.h"
#include "TestSignals.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

using namespace orvo::core;
using namespace orvo::plugin;

namespace
{

struct Band { float type, freq, gain, q; };

// All six bands on: a mix of shelves, bells and a high-pass.
// clang-format off
const std::array<Band, 6> bands { { { 1, 120, 3, 0.71f }, { 0, 400, -4, 1.5f }, { 0, 1500, 2.5f, 0.9f },
                                    { 0, 5000, -2, 3.0f }, { 2, 9000, 4, 0.71f }, { 3, 60, 0, 0.71f } } };
// clang-format on

// Switches on the first `count` bands of the mix; the rest keep their defaults (off).
void switchOnBands (OrvoAudioProcessor& p, size_t count = bands.size())
{
    for (size_t i = 0; i < count; ++i)
    {
        const auto& ids = parameterIds::band ((int) i);
        setPlainValue (p, ids.type, bands[i].type);
        setPlainValue (p, ids.freq, bands[i].freq);
        setPlainValue (p, ids.gain, bands[i].gain);
        setPlainValue (p, ids.q, bands[i].q);
        setPlainValue (p, ids.on, 1.0f);
    }

    setPlainValue (p, "master", -1.0f);
}

juce::AudioBuffer<float> noiseBlock (int blockSize)
{
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int j = 0; j < blockSize; ++j)
            buffer.setSample (ch, j, random.nextFloat() * 0.5f - 0.25f);
    return buffer;
}

// Times processBlock on a stereo block at 48 kHz, parameter reads and band design
// included; beforeEachBlock runs inside the timed loop.
template <typename BeforeEachBlock>
void timeProcessBlock (benchmark::State& state, OrvoAudioProcessor& p, juce::AudioBuffer<float>& buffer,
                       BeforeEachBlock&& beforeEachBlock)
{
    p.prepareToPlay (48000.0, buffer.getNumSamples());
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        beforeEachBlock();
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    reportNsPerFrame (state, buffer.getNumSamples());
}

void processBlockStereo (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    OrvoAudioProcessor p;
    switchOnBands (p);
    auto buffer = noiseBlock (static_cast<int> (state.range (0)));
    timeProcessBlock (state, p, buffer, [] {});
}
BENCHMARK (processBlockStereo)->Arg (16)->Arg (32)->Arg (64)->Arg (256)->Arg (1024);

// The same while the spectra are looked at and the ringing finder is armed:
// the audio thread also copies each block into the analyser's queue. The clock
// stops every 256 blocks while the worker empties the queue, so that no block
// is dropped for a full queue (a dropped block costs nothing).
void processBlockLooked (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    OrvoAudioProcessor p;
    switchOnBands (p);
    auto buffer = noiseBlock (static_cast<int> (state.range (0)));
    p.getAnalyser().startLooking();
    p.getAnalyser().armFinder (true);
    int block = 0;

    timeProcessBlock (state, p, buffer, [&]
    {
        if (++block % 256 == 0)
        {
            state.PauseTiming();
            juce::Thread::sleep (25);
            state.ResumeTiming();
        }
    });

    p.getAnalyser().stopLooking();
}
BENCHMARK (processBlockLooked)->Arg (64)->Iterations (256 * 40);

// The analyser worker's work for one second of audio at 48 kHz: both spectra
// and the finder. Its time is the worker's share of one core while it runs.
void analysisPerSecondOfAudio (benchmark::State& state)
{
    PowerSpectra input (48000.0), output (48000.0);
    auto finder = ringingFinderFor (input);
    const auto signal = testing_support::noise (48000, 3);

    for (auto _ : state)
    {
        input.push (signal.data(), (int) signal.size(), [&] (const float* power)
        {
            benchmark::DoNotOptimize (finder.addFrame (power));
        });
        output.push (signal.data(), (int) signal.size(), [&] (const float* power)
        {
            benchmark::DoNotOptimize (power);
        });
    }

    state.counters["core_percent"] = benchmark::Counter (0.01, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK (analysisPerSecondOfAudio)->Unit (benchmark::kMillisecond);

// The same with a band gain automated at every block: every block redesigns that band.
void processBlockAutomated (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    OrvoAudioProcessor p;
    switchOnBands (p);
    auto buffer = noiseBlock (static_cast<int> (state.range (0)));
    auto& gain = *p.parameters.getRawParameterValue ("b2_gain");
    float value = 0.0f;

    timeProcessBlock (state, p, buffer, [&]
    {
        value = value > 6.0f ? 0.0f : value + 0.01f;
        gain.store (value);
    });
}
BENCHMARK (processBlockAutomated)->Arg (16)->Arg (64)->Arg (1024);

// Resonant bells ringing out into silence: unflushed, their tails turn denormal
// and every multiply slows down. The cost per block should match steady signal.
void processBlockDecaying (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    OrvoAudioProcessor p;

    for (int i = 0; i < EqDesign::numBands; ++i)
    {
        const auto& ids = parameterIds::band (i);
        setPlainValue (p, ids.type, 0.0f);
        setPlainValue (p, ids.freq, 40.0f * (float) (i + 1));
        setPlainValue (p, ids.gain, 18.0f);
        setPlainValue (p, ids.q, 12.0f);
        setPlainValue (p, ids.on, 1.0f);
    }

    juce::AudioBuffer<float> buffer (2, static_cast<int> (state.range (0)));
    int block = 0;

    timeProcessBlock (state, p, buffer, [&]
    {
        // An impulse now and then; silence in between, while the tail decays.
        buffer.clear();
        if (block++ % 4096 == 0)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, 0, 1.0f);
    });
}
BENCHMARK (processBlockDecaying)->Arg (64)->Arg (256);

// What a JUCE developer would reach for: six juce::dsp::IIR::Filter<float> per
// channel with the same cookbook coefficients, block-start reads and design included.
void juceIirBaseline (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int blockSize = static_cast<int> (state.range (0));

    OrvoAudioProcessor p;
    switchOnBands (p);
    auto buffer = noiseBlock (blockSize);

    using Filter = juce::dsp::IIR::Filter<float>;
    std::array<std::array<Filter, EqDesign::numBands>, 2> filters;
    const juce::dsp::ProcessSpec spec { 48000.0, (juce::uint32) blockSize, 1 };
    for (auto& channel : filters)
        for (auto& f : channel)
            f.prepare (spec);

    EqDesign design;
    design.prepare (48000.0);
    auto& master = *p.parameters.getRawParameterValue ("master");
    const auto values = makePerBand ([&] (int band)
    {
        return BandParameterValues (p.parameters, band);
    });

    for (auto _ : state)
    {
        const float gain = juce::Decibels::decibelsToGain (master.load());

        // Like Orvo, a band is redesigned only when its settings changed.
        for (int k = 0; k < EqDesign::numBands; ++k)
        {
            if (! design.setBand (k, readBandSettings (values[(size_t) k])))
                continue;

            const auto& c = design.getCoefficients (k);

            for (auto& channel : filters)
                *channel[(size_t) k].coefficients = juce::dsp::IIR::Coefficients<float> (c.b0, c.b1, c.b2, 1.0f, c.a1, c.a2);
        }

        juce::dsp::AudioBlock<float> block (buffer);

        for (size_t ch = 0; ch < 2; ++ch)
        {
            auto channelBlock = block.getSingleChannelBlock (ch);
            const juce::dsp::ProcessContextReplacing<float> context (channelBlock);

            for (auto& f : filters[ch])
                f.process (context);
        }

        block.multiplyBy (gain);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    reportNsPerFrame (state, blockSize);
}
BENCHMARK (juceIirBaseline)->Arg (16)->Arg (32)->Arg (64)->Arg (256)->Arg (1024);

// The argument is the number of bands switched on: 0 is the default state.
void computeResponse256 (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    OrvoAudioProcessor p;
    switchOnBands (p, static_cast<size_t> (state.range (0)));
    p.prepareToPlay (48000.0, 512);
    std::array<float, 256> curve {};

    for (auto _ : state)
    {
        p.computeResponse (curve.data(), 256);
        benchmark::DoNotOptimize (curve.data());
    }
}
BENCHMARK (computeResponse256)->Arg (6)->Arg (3)->Arg (0);

// One repaint of the response graph at its size in the default editor; the
// argument is the number of bands switched on.
void paintResponseGraph (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    OrvoAudioProcessor p;
    switchOnBands (p, static_cast<size_t> (state.range (0)));
    p.prepareToPlay (48000.0, 512);

    const auto palette = OrvoAudioEditor::makePalette();
    tavrin::ResponseGraph graph;
    graph.processor = &p;
    graph.palette = &palette;
    graph.setSize (1164, 210);
    juce::Image image (juce::Image::ARGB, graph.getWidth(), graph.getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        graph.paintEntireComponent (g, false);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (paintResponseGraph)->Arg (6)->Arg (0);

tavrin::ResponseGraph& graphOf (juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* graph = dynamic_cast<tavrin::ResponseGraph*> (child))
            return *graph;

    std::abort();
}

// The graph's area repainted in the editor at the default window size, its
// background under it first: what a window shows after the graph changed size.
void repaintGraphInEditor (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    OrvoAudioProcessor p;
    switchOnBands (p, static_cast<size_t> (state.range (0)));
    p.prepareToPlay (48000.0, 512);

    const std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    const auto& graph = graphOf (*editor);
    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.reduceClipRegion (graph.getBounds());
        editor->paintEntireComponent (g, false);
        benchmark::ClobberMemory();
    }
}
BENCHMARK (repaintGraphInEditor)->Arg (6)->Arg (0);

// The editor's check at one of the display's frames, at the default window
// size, all bands on, and the repaint it asks for: none when nothing changed
// (argument 0), or the plot over the editor's background after a gain knob
// moved (argument 1).
void editorFrameCheck (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    OrvoAudioProcessor p;
    switchOnBands (p);
    p.prepareToPlay (48000.0, 512);

    const std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    auto& graph = graphOf (*editor);
    auto* window = new testing_support::RepaintRecorder (graph);
    graph.setCachedComponentImage (window);

    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
    }

    const bool knobMoves = state.range (0) != 0;
    float gain = 3.0f;

    for (auto _ : state)
    {
        if (knobMoves)
        {
            gain = -gain;
            setPlainValue (p, "b1_gain", gain);
        }

        window->areas.clear();
        graph.repaintIfCurveChanged();

        for (const auto& area : window->areas)
        {
            juce::Graphics g (image);
            g.reduceClipRegion (editor->getLocalArea (&graph, area));
            editor->paintEntireComponent (g, false);
        }

        benchmark::ClobberMemory();
    }
}
BENCHMARK (editorFrameCheck)->Arg (0)->Arg (1);
} // namespace

BENCHMARK_MAIN();
