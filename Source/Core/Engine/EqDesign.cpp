#include "EqDesign.h"

#include <algorithm>
#include <cmath>

// Every target (x86-64 Linux and Windows) has SSE2, on which the cascade runs.
#if ! (defined(__SSE2__) || defined(_M_X64))
 #error "The cascade needs SSE2"
#endif
#include <emmintrin.h>

namespace orvo::core
{
namespace
{
// max before min: a rate so low that 0.45 * fs falls under the lower bound
// yields the upper bound instead of an inverted range.
float limit (float value, float lower, float upper)
{
    return std::min (std::max (value, lower), upper);
}

bool isIdentity (const BandSettings& s)
{
    // A type outside the table is only a caller's mistake: no filter either.
    if (! s.on || s.type < BandType::Bell || s.type >= BandType::numTypes)
        return true;

    // A type that takes a gain is bypassed exactly at practically 0 dB.
    return std::abs (s.gain) < 0.01f && traitsOf (s.type).takesGain;
}

bool isIdentity (const BiquadCoefficients& c)
{
    return c.b0 == 1.0f && c.b1 == 0.0f && c.b2 == 0.0f && c.a1 == 0.0f && c.a2 == 0.0f;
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

bool EqDesign::setBand (int index, const BandSettings& settings)
{
    if (settings == bands[(size_t) index])
        return false;

    bands[(size_t) index] = settings;
    updateBand (index);
    return true;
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

    const auto raw = designSection (traitsOf (settings.type).shape, limit (settings.freq, 10.0f, 0.45f * sampleRate), settings.gain,
                                    limit (settings.q, 0.1f, 18.0f), sampleRate);
    c = { raw.b0 / raw.a0, raw.b1 / raw.a0, raw.b2 / raw.a0, raw.a1 / raw.a0, raw.a2 / raw.a0 };

    // A very low corner at a very high rate can round a pole onto z = 1 in single
    // precision (|a1| == 1 + a2): the section would then integrate DC without
    // bound. The nearest a1 inside the stability triangle puts the pole back inside.
    const double edge = 1.0 + (double) c.a2;

    if (c.a2 > -1.0f && c.a2 < 1.0f && std::abs ((double) c.a1) >= edge)
    {
        float inside = static_cast<float> (edge);

        if ((double) inside >= edge)
            inside = std::nextafter (inside, 0.0f);

        c.a1 = std::copysign (inside, c.a1);
    }
}

float EqDesign::magnitudeDb (float frequencyHz) const
{
    const float fe = limit (frequencyHz, 1.0f, 0.45f * sampleRate);
    const float w = fe * twoPi<float> / sampleRate;
    const float c1 = std::cos (w), s1 = std::sin (w);
    const float c2 = std::cos (2.0f * w), s2 = std::sin (2.0f * w);

    float sum = 0.0f;

    for (const auto& c : coefficients)
    {
        // An identity section adds exactly +0 dB (log10 of 1, twice): skipping it saves
        // two logarithms per point and changes no bit of the sum.
        if (isIdentity (c))
            continue;

        const float nRe = c.b0 + c.b1 * c1 + c.b2 * c2;
        const float nIm = c.b1 * s1 + c.b2 * s2;
        const float dRe = 1.0f + c.a1 * c1 + c.a2 * c2;
        const float dIm = c.a1 * s1 + c.a2 * s2;
        sum += powerDb (nRe * nRe + nIm * nIm) - powerDb (dRe * dRe + dIm * dIm);
    }

    return sum;
}

namespace
{
// The six sections run as a pipeline across samples: at step j, band k works on
// sample j - k, so the bands of one step are independent of each other. Three
// registers hold two bands each, left and right channel side by side:
// (L0 R0 L1 R1), (L2 R2 L3 R3), (L4 R4 L5 R5). Every lane performs exactly the
// scalar cascade's multiplies and adds in the same order, so the output is
// bit-identical to running the bands one after another on one channel.
struct BandPair
{
    __m128 b0, b1, b2, a1, a2;
    __m128 x1, x2, y1, y2;
};

using Pipeline = std::array<BandPair, 3>;

// Per band pair, which lanes have a sample at this step.
struct ActiveLanes
{
    __m128 pairs[3];
};

inline __m128 select (__m128 mask, __m128 whenSet, __m128 otherwise)
{
    return _mm_or_ps (_mm_and_ps (mask, whenSet), _mm_andnot_ps (mask, otherwise));
}

template <bool partial>
inline void advance (BandPair& p, __m128 v, __m128 active)
{
    const __m128 y = _mm_sub_ps (_mm_sub_ps (_mm_add_ps (_mm_add_ps (_mm_mul_ps (p.b0, v), _mm_mul_ps (p.b1, p.x1)),
                                                         _mm_mul_ps (p.b2, p.x2)),
                                             _mm_mul_ps (p.a1, p.y1)),
                                 _mm_mul_ps (p.a2, p.y2));

    if constexpr (partial)
    {
        p.x2 = select (active, p.x1, p.x2);
        p.x1 = select (active, v, p.x1);
        p.y2 = select (active, p.y1, p.y2);
        p.y1 = select (active, y, p.y1);
    }
    else
    {
        p.x2 = p.x1;
        p.x1 = v;
        p.y2 = p.y1;
        p.y1 = y;
    }
}

// One pipeline step; input holds this step's sample (left, right) in its low lanes.
// Each band's input is the previous band's latest output, its y1.
template <bool partial>
inline void step (Pipeline& pipeline, __m128 input, const ActiveLanes& active)
{
    const __m128 v0 = _mm_shuffle_ps (input, pipeline[0].y1, _MM_SHUFFLE (1, 0, 1, 0));
    const __m128 v1 = _mm_shuffle_ps (pipeline[0].y1, pipeline[1].y1, _MM_SHUFFLE (1, 0, 3, 2));
    const __m128 v2 = _mm_shuffle_ps (pipeline[1].y1, pipeline[2].y1, _MM_SHUFFLE (1, 0, 3, 2));
    advance<partial> (pipeline[0], v0, active.pairs[0]);
    advance<partial> (pipeline[1], v1, active.pairs[1]);
    advance<partial> (pipeline[2], v2, active.pairs[2]);
}

// Lanes whose band has a sample at step j of a block of numSamples: band k
// works on sample j - k.
ActiveLanes activeLanes (int j, int numSamples)
{
    ActiveLanes active;

    for (int r = 0; r < 3; ++r)
    {
        const auto lane = [&] (int band)
        {
            return j - band >= 0 && j - band < numSamples ? -1 : 0;
        };
        active.pairs[r] = _mm_castsi128_ps (_mm_setr_epi32 (lane (2 * r), lane (2 * r), lane (2 * r + 1), lane (2 * r + 1)));
    }

    return active;
}

inline __m128 lanes (float l0, float r0, float l1, float r1)
{
    return _mm_setr_ps (l0, r0, l1, r1);
}

} // namespace

// Kept as one function on purpose: loading the history into the pipeline, the
// sample loop and storing the history back share its registers and read best
// as one sequence.
void EqDesign::process (const float* const* input, float* const* output, int numChannels, int numSamples)
{
    if (numChannels <= 0 || numSamples <= 0)
        return;

    const bool stereo = numChannels > 1;
    const auto& left = history[0];
    const BiquadState silence {};
    const auto rightOf = [&] (size_t band) -> const BiquadState&
    {
        return stereo ? history[1][band] : silence;
    };

    Pipeline pipeline;

    for (size_t r = 0; r < pipeline.size(); ++r)
    {
        const size_t k0 = 2 * r, k1 = 2 * r + 1;
        const auto& c0 = coefficients[k0];
        const auto& c1 = coefficients[k1];
        const auto &l0 = left[k0], &l1 = left[k1], &r0 = rightOf (k0), &r1 = rightOf (k1);
        pipeline[r] = { lanes (c0.b0, c0.b0, c1.b0, c1.b0), lanes (c0.b1, c0.b1, c1.b1, c1.b1), lanes (c0.b2, c0.b2, c1.b2, c1.b2),
                        lanes (c0.a1, c0.a1, c1.a1, c1.a1), lanes (c0.a2, c0.a2, c1.a2, c1.a2),
                        lanes (l0.x1, r0.x1, l1.x1, r1.x1), lanes (l0.x2, r0.x2, l1.x2, r1.x2),
                        lanes (l0.y1, r0.y1, l1.y1, r1.y1), lanes (l0.y2, r0.y2, l1.y2, r1.y2) };
    }

    const __m128 gain = _mm_set1_ps (masterGain);
    const float* in0 = input[0];
    const float* in1 = stereo ? input[1] : nullptr;
    float* out0 = output[0];
    float* out1 = stereo ? output[1] : nullptr;

    const auto inputAt = [&] (int j)
    {
        if (j >= numSamples)
            return _mm_setzero_ps();

        return _mm_unpacklo_ps (_mm_set_ss (in0[j]), _mm_set_ss (in1 != nullptr ? in1[j] : 0.0f));
    };

    // The last band lags the input by five steps.
    constexpr int lag = numBands - 1;
    const auto emit = [&] (int j)
    {
        if (j < lag)
            return;

        const __m128 v = _mm_mul_ps (pipeline[2].y1, gain);
        const __m128 high = _mm_movehl_ps (v, v);
        out0[j - lag] = _mm_cvtss_f32 (high);

        if (out1 != nullptr)
            out1[j - lag] = _mm_cvtss_f32 (_mm_shuffle_ps (high, high, _MM_SHUFFLE (1, 1, 1, 1)));
    };

    // Filling and draining the pipeline, only some bands have a sample.
    const int steps = numSamples + lag;
    int j = 0;

    for (; j < std::min (lag, steps); ++j)
    {
        step<true> (pipeline, inputAt (j), activeLanes (j, numSamples));
        emit (j);
    }

    const ActiveLanes all {};

    for (; j < numSamples; ++j)
    {
        step<false> (pipeline, inputAt (j), all);
        emit (j);
    }

    for (; j < steps; ++j)
    {
        step<true> (pipeline, inputAt (j), activeLanes (j, numSamples));
        emit (j);
    }

    for (size_t r = 0; r < pipeline.size(); ++r)
    {
        alignas (16) float x1[4], x2[4], y1[4], y2[4];
        _mm_store_ps (x1, pipeline[r].x1);
        _mm_store_ps (x2, pipeline[r].x2);
        _mm_store_ps (y1, pipeline[r].y1);
        _mm_store_ps (y2, pipeline[r].y2);

        for (int ch = 0; ch < numChannels; ++ch)
            for (int half = 0; half < 2; ++half)
            {
                const int lane = 2 * half + ch;
                history[(size_t) ch][2 * r + (size_t) half] = { x1[lane], x2[lane], y1[lane], y2[lane] };
            }
    }

    clearNonFiniteHistory (numChannels);
}

void EqDesign::clearNonFiniteHistory (int numChannels)
{
    // A non-finite sample would otherwise poison the recursion for good: the
    // block that carried it is output as computed, the next one starts clean.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& channelHistory = history[(size_t) ch];

        if (! std::all_of (channelHistory.begin(), channelHistory.end(), isFinite))
            channelHistory = {};
    }
}

float responseFrequency (int k, int count)
{
    const float position = count > 1 ? static_cast<float> (k) / static_cast<float> (count - 1) : 0.0f;
    return std::pow (10.0f, responseLogLow() + position * responseLogSpan());
}
} // namespace orvo::core
