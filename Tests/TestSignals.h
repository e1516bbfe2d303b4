#pragma once

#include "EqDesign.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

namespace testing_support
{
// White noise in [-1, 1), reproducible from its seed.
inline std::vector<float> noise (int numSamples, juce::int64 seed)
{
    juce::Random random (seed);
    std::vector<float> samples ((size_t) numSamples);

    for (auto& s : samples)
        s = random.nextFloat() * 2.0f - 1.0f;

    return samples;
}

// The cascade written the plain way: Direct Form I, band 0 first, the
// evaluation order fixed term by term, then the master gain.
struct ReferenceCascade
{
    std::array<BiquadCoefficients, EqDesign::numBands> coefficients {};
    std::array<BiquadState, EqDesign::numBands> state {};
    float masterGain = 1.0f;

    float process (float x)
    {
        for (size_t k = 0; k < coefficients.size(); ++k)
        {
            const auto& c = coefficients[k];
            auto& h = state[k];
            float y = c.b0 * x;
            y = y + c.b1 * h.x1;
            y = y + c.b2 * h.x2;
            y = y - c.a1 * h.y1;
            y = y - c.a2 * h.y2;
            h = { x, h.x1, y, h.y1 };
            x = y;
        }

        return x * masterGain;
    }
};
// Noise at half scale, channel c reproducible from seed firstSeed + c.
inline juce::AudioBuffer<float> noiseBuffer (int numChannels, int numSamples, juce::int64 firstSeed)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto samples = noise (numSamples, firstSeed + ch);
        for (int j = 0; j < numSamples; ++j)
            buffer.setSample (ch, j, samples[(size_t) j] * 0.5f);
    }

    return buffer;
}
} // namespace testing_support
