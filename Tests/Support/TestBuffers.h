#pragma once

// The signals of TestSignals.h in JUCE's buffers, for the processor's tests.

#include "TestSignals.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace testing_support
{
// Noise in [-peak, peak), channel c reproducible from seed firstSeed + c.
inline juce::AudioBuffer<float> noiseBuffer (int numChannels, int numSamples, std::int64_t firstSeed, float peak)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto samples = noise (numSamples, firstSeed + ch);
        for (int j = 0; j < numSamples; ++j)
            buffer.setSample (ch, j, samples[(size_t) j] * peak);
    }

    return buffer;
}
} // namespace testing_support
