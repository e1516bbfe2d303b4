#pragma once

#include "EqDesign.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <cmath>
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

// Feedback starting under a programme: a sine growing 20 dB a second from
// -70 dBFS (up to -10 dBFS) in noise at -30 dBFS rms.
inline std::vector<float> growingRing (int numSamples, double ringHz, double sampleRate)
{
    auto signal = noise (numSamples, 7);
    const auto noiseGain = std::pow (10.0, -30.0 / 20.0) * std::sqrt (3.0); // uniform noise's rms is 1/sqrt(3)

    for (size_t i = 0; i < signal.size(); ++i)
    {
        const auto seconds = (double) i / sampleRate;
        const auto ringDb = std::min (-70.0 + 20.0 * seconds, -10.0);
        signal[i] = (float) (signal[i] * noiseGain + std::pow (10.0, ringDb / 20.0) * std::sin (2.0 * juce::MathConstants<double>::pi * ringHz * seconds));
    }

    return signal;
}

// A sine of the given frequency and peak, starting at phase zero.
inline std::vector<float> tone (int numSamples, double frequencyHz, double sampleRate, double peak)
{
    std::vector<float> samples ((size_t) numSamples);

    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (float) (peak * std::sin (juce::MathConstants<double>::twoPi * frequencyHz * (double) i / sampleRate));

    return samples;
}

// The level in dB of a steady sine of known frequency in a stretch of signal:
// the least-squares fit of a cosine and a sine, exact for a pure tone.
inline double toneLevelDb (const float* samples, size_t count, double frequencyHz, double sampleRate)
{
    double cc = 0.0, ss = 0.0, cs = 0.0, yc = 0.0, ys = 0.0;

    for (size_t i = 0; i < count; ++i)
    {
        const auto phase = juce::MathConstants<double>::twoPi * frequencyHz * (double) i / sampleRate;
        const auto c = std::cos (phase), s = std::sin (phase), y = (double) samples[i];
        cc += c * c;
        ss += s * s;
        cs += c * s;
        yc += y * c;
        ys += y * s;
    }

    const auto determinant = cc * ss - cs * cs;
    const auto a = (yc * ss - ys * cs) / determinant, b = (ys * cc - yc * cs) / determinant;
    return 20.0 * std::log10 (std::sqrt (a * a + b * b));
}

// The cascade written the plain way: Direct Form I, band 0 first, the
// evaluation order fixed term by term, then the master gain.
struct ReferenceCascade
{
    std::array<orvo::core::BiquadCoefficients, orvo::core::EqDesign::numBands> coefficients {};
    std::array<orvo::core::BiquadState, orvo::core::EqDesign::numBands> state {};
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
// Noise in [-peak, peak), channel c reproducible from seed firstSeed + c.
inline juce::AudioBuffer<float> noiseBuffer (int numChannels, int numSamples, juce::int64 firstSeed, float peak)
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
