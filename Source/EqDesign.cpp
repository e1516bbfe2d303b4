#include "EqDesign.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float twoPi = 6.2831855f;

// max before min: a rate so low that 0.45 * fs falls under the lower bound
// yields the upper bound instead of an inverted range.
float limit (float value, float lower, float upper)
{
    return std::min (std::max (value, lower), upper);
}

bool isPassFilter (BandType type)
{
    return type == BandType::HighPass || type == BandType::LowPass;
}

struct RawCoefficients
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a0 = 1.0f, a1 = 0.0f, a2 = 0.0f;
};

// Audio EQ Cookbook, alpha from Q for every shape (the shelves too).
RawCoefficients cookbook (const BandSettings& s, float fs)
{
    const float f = limit (s.freq, 10.0f, 0.45f * fs);
    const float w0 = f * twoPi / fs;
    const float cw = std::cos (w0);
    const float sw = std::sin (w0);
    const float A = std::pow (10.0f, s.gain * 0.025f);
    const float Q = limit (s.q, 0.1f, 18.0f);
    const float alpha = sw / (2.0f * Q);

    switch (s.type)
    {
        case BandType::Bell:
            return { 1.0f + alpha * A, -2.0f * cw, 1.0f - alpha * A,
                     1.0f + alpha / A, -2.0f * cw, 1.0f - alpha / A };

        case BandType::LowShelf:
        {
            const float s2 = 2.0f * std::sqrt (A) * alpha;
            return { A * ((A + 1.0f) - (A - 1.0f) * cw + s2),
                     2.0f * A * ((A - 1.0f) - (A + 1.0f) * cw),
                     A * ((A + 1.0f) - (A - 1.0f) * cw - s2),
                     (A + 1.0f) + (A - 1.0f) * cw + s2,
                     -2.0f * ((A - 1.0f) + (A + 1.0f) * cw),
                     (A + 1.0f) + (A - 1.0f) * cw - s2 };
        }

        case BandType::HighShelf:
        {
            const float s2 = 2.0f * std::sqrt (A) * alpha;
            return { A * ((A + 1.0f) + (A - 1.0f) * cw + s2),
                     -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cw),
                     A * ((A + 1.0f) + (A - 1.0f) * cw - s2),
                     (A + 1.0f) - (A - 1.0f) * cw + s2,
                     2.0f * ((A - 1.0f) - (A + 1.0f) * cw),
                     (A + 1.0f) - (A - 1.0f) * cw - s2 };
        }

        case BandType::HighPass:
            return { (1.0f + cw) / 2.0f, -(1.0f + cw), (1.0f + cw) / 2.0f,
                     1.0f + alpha, -2.0f * cw, 1.0f - alpha };

        case BandType::LowPass:
            return { (1.0f - cw) / 2.0f, 1.0f - cw, (1.0f - cw) / 2.0f,
                     1.0f + alpha, -2.0f * cw, 1.0f - alpha };
    }

    return {};
}

bool isIdentity (const BandSettings& s)
{
    if (! s.on)
        return true;

    // A bell or shelf at practically 0 dB is bypassed exactly; pass filters ignore the gain.
    return std::abs (s.gain) < 0.01f && ! isPassFilter (s.type);
}

float powerDb (float squaredMagnitude)
{
    return 10.0f * std::log10 (squaredMagnitude > 0.0f ? squaredMagnitude : 1e-15f);
}

bool isFinite (const BiquadState& h)
{
    return std::isfinite (h.x1) && std::isfinite (h.x2) && std::isfinite (h.y1) && std::isfinite (h.y2);
}
} // namespace

void EqDesign::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? static_cast<float> (newSampleRate) : 44100.0f;
    history = {};

    for (int i = 0; i < numBands; ++i)
        updateBand (i);
}

void EqDesign::updateBand (int index)
{
    const auto& settings = bands[(size_t) index];
    auto& c = coefficients[(size_t) index];

    if (isIdentity (settings))
    {
        c = {};
        return;
    }

    const auto raw = cookbook (settings, sampleRate);
    c = { raw.b0 / raw.a0, raw.b1 / raw.a0, raw.b2 / raw.a0, raw.a1 / raw.a0, raw.a2 / raw.a0 };
}

float EqDesign::magnitudeDb (float frequencyHz) const
{
    const float fe = limit (frequencyHz, 1.0f, 0.45f * sampleRate);
    const float w = fe * twoPi / sampleRate;
    const float c1 = std::cos (w), s1 = std::sin (w);
    const float c2 = std::cos (2.0f * w), s2 = std::sin (2.0f * w);

    float sum = 0.0f;

    for (const auto& c : coefficients)
    {
        const float nRe = c.b0 + c.b1 * c1 + c.b2 * c2;
        const float nIm = c.b1 * s1 + c.b2 * s2;
        const float dRe = 1.0f + c.a1 * c1 + c.a2 * c2;
        const float dIm = c.a1 * s1 + c.a2 * s2;
        sum += powerDb (nRe * nRe + nIm * nIm) - powerDb (dRe * dRe + dIm * dIm);
    }

    return sum;
}

void EqDesign::process (const float* const* input, float* const* output, int numChannels, int numSamples)
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* in = input[ch];
        float* out = output[ch];
        auto& channelHistory = history[(size_t) ch];

        for (int j = 0; j < numSamples; ++j)
        {
            float v = in[j];

            for (int k = 0; k < numBands; ++k)
            {
                const auto& c = coefficients[(size_t) k];
                auto& h = channelHistory[(size_t) k];
                const float y = ((c.b0 * v + c.b1 * h.x1) + c.b2 * h.x2) - c.a1 * h.y1 - c.a2 * h.y2;
                h.x2 = h.x1;
                h.x1 = v;
                h.y2 = h.y1;
                h.y1 = y;
                v = y;
            }

            out[j] = v * masterGain;
        }

        // A non-finite sample would otherwise poison the recursion for good:
        // this block carries it, the next one starts clean.
        if (! std::all_of (channelHistory.begin(), channelHistory.end(), isFinite))
            channelHistory = {};
    }
}

float responseFrequency (int k, int count)
{
    const float lo = std::log10 (20.0f);
    const float span = std::log10 (20000.0f) - lo;
    const float position = count > 1 ? static_cast<float> (k) / static_cast<float> (count - 1) : 0.0f;
    return std::pow (10.0f, lo + position * span);
}
