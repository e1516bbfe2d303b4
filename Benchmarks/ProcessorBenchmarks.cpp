#include "OrvoAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <array>

namespace
{

// All six bands on: a mix of shelves, bells and a high-pass.
void switchOnAllBands (OrvoAudioProcessor& p)
{
    struct Band { float type, freq, gain, q; };
    const std::array<Band, 6> bands { { { 1, 120, 3, 0.71f }, { 0, 400, -4, 1.5f }, { 0, 1500, 2.5f, 0.9f },
                                        { 0, 5000, -2, 3.0f }, { 2, 9000, 4, 0.71f }, { 3, 60, 0, 0.71f } } };

    for (size_t i = 0; i < bands.size(); ++i)
    {
        const juce::String prefix (bandIdPrefixes[i]);
        setPlainValue (p, prefix + "type", bands[i].type);
        setPlainValue (p, prefix + "freq", bands[i].freq);
        setPlainValue (p, prefix + "gain", bands[i].gain);
        setPlainValue (p, prefix + "q", bands[i].q);
        setPlainValue (p, prefix + "on", 1.0f);
    }

    setPlainValue (p, "master", -1.0f);
}

// One processBlock call, parameter reads and band design included; reports ns per stereo frame.
void processBlockStereo (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int blockSize = static_cast<int> (state.range (0));

    OrvoAudioProcessor p;
    switchOnAllBands (p);
    p.prepareToPlay (48000.0, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int j = 0; j < blockSize; ++j)
            buffer.setSample (ch, j, random.nextFloat() * 0.5f - 0.25f);

    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        p.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    // Seconds per (frame * 1e-9), inverted: nanoseconds per stereo frame.
    state.counters["ns_per_frame"] = benchmark::Counter (blockSize * 1e-9,
                                                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK (processBlockStereo)->Arg (16)->Arg (64)->Arg (256)->Arg (1024);

void computeResponse256 (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    OrvoAudioProcessor p;
    switchOnAllBands (p);
    p.prepareToPlay (48000.0, 512);
    std::array<float, 256> curve {};

    for (auto _ : state)
    {
        p.computeResponse (curve.data(), 256);
        benchmark::DoNotOptimize (curve.data());
    }
}
BENCHMARK (computeResponse256);
} // namespace

BENCHMARK_MAIN();
