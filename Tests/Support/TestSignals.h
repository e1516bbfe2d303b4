#pragma once

#include "EqDesign.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

// Signals for tests of every layer, the core's included, so plain C++.
namespace testing_support
{
inline constexpr double pi = 3.141592653589793238, twoPi = 2.0 * pi;

// The numbers of juce::Random for the same seed, so that the signals are the
// same in the core's tests, which do not link JUCE, and in the others.
class SeededRandom
{
public:
    explicit SeededRandom (std::int64_t seedToUse) : seed (seedToUse) {}

    int nextInt()
    {
        seed = (std::int64_t) ((((std::uint64_t) seed) * 0x5deece66dULL + 11) & 0xffffffffffffULL);
        return (int) (seed >> 16);
    }

    // From 0 to maxValue - 1.
    int nextInt (int maxValue) { return (int) ((((unsigned int) nextInt()) * (std::uint64_t) maxValue) >> 32); }

    // From 0 up to, not including, 1.
    float nextFloat()
    {
        const auto result = (float) (std::uint32_t) nextInt() / ((float) std::numeric_limits<std::uint32_t>::max() + 1.0f);
        return result == 1.0f ? 1.0f - std::numeric_limits<float>::epsilon() : result;
    }

private:
    std::int64_t seed;
};

// White noise in [-1, 1), reproducible from its seed.
inline std::vector<float> noise (int numSamples, std::int64_t seed)
{
    SeededRandom random (seed);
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
        signal[i] = (float) (signal[i] * noiseGain + std::pow (10.0, ringDb / 20.0) * std::sin (2.0 * pi * ringHz * seconds));
    }

    return signal;
}

// A sine of the given frequency and peak, starting at phase zero.
inline std::vector<float> tone (int numSamples, double frequencyHz, double sampleRate, double peak)
{
    std::vector<float> samples ((size_t) numSamples);

    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (float) (peak * std::sin (twoPi * frequencyHz * (double) i / sampleRate));

    return samples;
}

// The level in dB of a steady sine of known frequency in a stretch of signal:
// the least-squares fit of a cosine and a sine, exact for a pure tone.
inline double toneLevelDb (const float* samples, size_t count, double frequencyHz, double sampleRate)
{
    double cc = 0.0, ss = 0.0, cs = 0.0, yc = 0.0, ys = 0.0;

    for (size_t i = 0; i < count; ++i)
    {
        const auto phase = twoPi * frequencyHz * (double) i / sampleRate;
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
} // namespace testing_support
