#include "EqDesign.h"
#include "Cookbook.h"
#include "TestSignals.h"
#include "EqDesignTestView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace orvo::core;

namespace
{
using testing_support::ReferenceCascade;
using Bands = std::array<BandSettings, EqDesign::numBands>;

EqDesign designWith (const Bands& bands, double sampleRate)
{
    EqDesign d;
    d.prepare (sampleRate);
    for (int i = 0; i < EqDesign::numBands; ++i)
        d.setBand (i, bands[(size_t) i]);
    return d;
}

// One band in band 0, the others off.
EqDesign designWith (BandSettings band, double sampleRate = 48000.0)
{
    Bands bands;
    for (auto& b : bands)
        b.on = false;
    bands[0] = band;
    return designWith (bands, sampleRate);
}

auto& coefficientsOf (EqDesign& d) { return EqDesignTestView::coefficients (d); }
const auto& coefficientsOf (const EqDesign& d) { return EqDesignTestView::coefficients (d); }
auto& historyOf (EqDesign& d) { return EqDesignTestView::history (d); }

bool isIdentity (const BiquadCoefficients& c)
{
    return c.b0 == 1.0f && c.b1 == 0.0f && c.b2 == 0.0f && c.a1 == 0.0f && c.a2 == 0.0f;
}

bool sameBits (const BiquadCoefficients& x, const BiquadCoefficients& y)
{
    return x.b0 == y.b0 && x.b1 == y.b1 && x.b2 == y.b2 && x.a1 == y.a1 && x.a2 == y.a2;
}

// The cookbook formulas evaluated independently in double precision.
BiquadCoefficients cookbookInDouble (const BandSettings& s, double fs)
{
    const double pi = 3.14159265358979323846;
    const double f = std::min (std::max ((double) s.freq, 10.0), 0.45 * fs);
    const double w0 = 2.0 * pi * f / fs;
    const double A = std::pow (10.0, s.gain / 40.0);
    const double alpha = std::sin (w0) / (2.0 * std::min (std::max ((double) s.q, 0.1), 18.0));
    const auto [b0, b1, b2, a0, a1, a2] = testing_support::cookbookSection (s.type, w0, A, alpha);

    return { float (b0 / a0), float (b1 / a0), float (b2 / a0), float (a1 / a0), float (a2 / a0) };
}

// |H(e^jw)|^2 in dB from the complex transfer function, in double precision.
double responseDbInDouble (const BiquadCoefficients& c, double f, double fs)
{
    const auto z1 = std::polar (1.0, -2.0 * 3.14159265358979323846 * f / fs);
    const auto z2 = z1 * z1;
    const auto h = ((double) c.b0 + (double) c.b1 * z1 + (double) c.b2 * z2) / (1.0 + (double) c.a1 * z1 + (double) c.a2 * z2);
    return 20.0 * std::log10 (std::abs (h));
}
} // namespace

TEST (EqDesign, FreshDesignIsIdentityAndFlat)
{
    EqDesign d;
    EXPECT_EQ (d.getSampleRate(), 44100.0f);
    EXPECT_EQ (d.getMasterGain(), 1.0f);

    for (const auto& c : coefficientsOf (d))
        EXPECT_TRUE (isIdentity (c));

    d.prepare (48000.0);

    for (const auto& c : coefficientsOf (d))
        EXPECT_TRUE (isIdentity (c));

    for (float f : { 0.5f, 20.0f, 1000.0f, 19999.0f, 50000.0f })
        EXPECT_EQ (d.magnitudeDb (f), 0.0f) << f;
}

TEST (EqDesign, WorkedExampleBellAtOneKilohertz)
{
    const auto d = designWith ({ BandType::Bell, 1000.0f, 6.0f, 0.71f, true });
    const auto& c = d.getCoefficients (0);

    EXPECT_NEAR (c.b0, 1.06081f, 5e-6f);
    EXPECT_NEAR (c.b1, -1.86174f, 5e-6f);
    EXPECT_NEAR (c.b2, 0.81699f, 5e-6f);
    EXPECT_NEAR (c.a1, -1.86174f, 5e-6f);
    EXPECT_NEAR (c.a2, 0.87780f, 5e-6f);
    EXPECT_NEAR (d.magnitudeDb (1000.0f), 6.0f, 5e-4f);
}

TEST (EqDesign, EveryShapeMatchesTheCookbookInDoublePrecision)
{
    const float frequencies[] { 20.0f, 80.0f, 1000.0f, 8000.0f, 19000.0f };
    const float gains[] { -18.0f, -3.5f, 0.5f, 12.0f, 18.0f };
    const float qs[] { 0.1f, 0.71f, 4.0f, 12.0f };

    for (double fs : { 44100.0, 96000.0 })
        for (const auto& traits : bandTypes)
            for (float f : frequencies)
                for (float g : gains)
                    for (float q : qs)
                    {
                        const BandSettings s { traits.type, f, g, q, true };
                        const auto actual = designWith (s, fs).getCoefficients (0);
                        const auto expected = cookbookInDouble (s, fs);
                        // Float evaluation of the same formulas: coefficients agree to a few
                        // parts per million of their magnitude (b0..a2 stay below 4 in size).
                        const float tolerance = 2e-5f * std::max (1.0f, std::abs (expected.b0) + std::abs (expected.b1));
                        const auto where = ::testing::Message() << "type " << int (traits.type) << " f " << f << " g " << g << " q " << q << " fs " << fs;
                        EXPECT_NEAR (actual.b0, expected.b0, tolerance) << where;
                        EXPECT_NEAR (actual.b1, expected.b1, tolerance) << where;
                        EXPECT_NEAR (actual.b2, expected.b2, tolerance) << where;
                        EXPECT_NEAR (actual.a1, expected.a1, 2e-5f) << where;
                        EXPECT_NEAR (actual.a2, expected.a2, 2e-5f) << where;
                    }
}

// Six active bands: shelves, bells and both pass filters.
Bands mixOfSixBands()
{
    return { BandSettings { BandType::LowShelf, 120.0f, 4.0f, 0.71f, true },
             BandSettings { BandType::Bell, 700.0f, -6.0f, 2.0f, true },
             BandSettings { BandType::Bell, 3000.0f, 3.0f, 0.9f, true },
             BandSettings { BandType::HighShelf, 9000.0f, -2.0f, 0.71f, true },
             BandSettings { BandType::LowPass, 16000.0f, 0.0f, 0.71f, true },
             BandSettings { BandType::HighPass, 40.0f, 0.0f, 0.71f, true } };
}

TEST (EqDesign, MagnitudeMatchesTheTransferFunction)
{
    const auto d = designWith (mixOfSixBands(), 48000.0);

    for (float f : { 20.0f, 55.0f, 120.0f, 700.0f, 3000.0f, 9000.0f, 15000.0f, 20000.0f })
    {
        double expected = 0.0;
        for (const auto& c : coefficientsOf (d))
            expected += responseDbInDouble (c, f, 48000.0);

        // Single-precision cancellation near DC costs a few hundredths of a dB,
        // well under a pixel of the display.
        EXPECT_NEAR (d.magnitudeDb (f), expected, 0.05) << f;
    }
}

// The response summed over all six sections in single precision, term by term in
// the specified order, bypassed sections included.
float magnitudeDbOfEverySection (const EqDesign& d, float frequencyHz)
{
    const float fe = std::min (std::max (frequencyHz, 1.0f), 0.45f * d.getSampleRate());
    const float w = fe * 6.28318530717958647692f / d.getSampleRate();
    const float c1 = std::cos (w), s1 = std::sin (w), c2 = std::cos (2.0f * w), s2 = std::sin (2.0f * w);
    const auto db = [] (float m)
    {
        return 10.0f * std::log10 (m > 0.0f ? m : 1e-15f);
    };

    float sum = 0.0f;
    for (const auto& c : coefficientsOf (d))
    {
        const float nRe = c.b0 + c.b1 * c1 + c.b2 * c2, nIm = c.b1 * s1 + c.b2 * s2;
        const float dRe = 1.0f + c.a1 * c1 + c.a2 * c2, dIm = c.a1 * s1 + c.a2 * s2;
        sum += db (nRe * nRe + nIm * nIm) - db (dRe * dRe + dIm * dIm);
    }
    return sum;
}

TEST (EqDesign, MagnitudeIsBitIdenticalToSummingEverySection)
{
    // Bypassed bands (off, 0 dB) between active ones, at a few rates.
    auto bands = mixOfSixBands();
    bands[0].on = false;
    bands[2].gain = 0.0f;
    bands[4].on = false;

    for (double fs : { 44100.0, 48000.0, 192000.0 })
    {
        const auto d = designWith (bands, fs);
        for (int k = 0; k < 256; ++k)
        {
            const float f = responseFrequency (k, 256);
            ASSERT_EQ (d.magnitudeDb (f), magnitudeDbOfEverySection (d, f)) << f << " Hz at " << fs;
        }
    }
}

TEST (EqDesign, IdentityRules)
{
    struct Case
    {
        BandSettings band;
        bool identity;
    };
    const Case cases[] {
        { { BandType::Bell, 1000.0f, 0.005f, 1.0f, true }, true },
        { { BandType::LowShelf, 1000.0f, -0.009f, 1.0f, true }, true },
        { { BandType::HighShelf, 1000.0f, 0.005f, 1.0f, true }, true },
        { { BandType::Bell, 1000.0f, 0.01f, 1.0f, true }, false },
        { { BandType::HighShelf, 1000.0f, -0.01f, 1.0f, true }, false },
        { { BandType::HighPass, 1000.0f, 0.0f, 0.71f, true }, false },
        { { BandType::LowPass, 1000.0f, 0.0f, 0.71f, true }, false },
        { { BandType::Bell, 1000.0f, 12.0f, 1.0f, false }, true },
        { { BandType::HighPass, 1000.0f, 0.0f, 0.71f, false }, true },
        { { BandType::LowPass, 1000.0f, 0.0f, 0.71f, false }, true },
        { { static_cast<BandType> (5), 1000.0f, 18.0f, 1.0f, true }, true },
        { { static_cast<BandType> (-1), 1000.0f, 18.0f, 1.0f, true }, true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (isIdentity (designWith (c.band).getCoefficients (0)), c.identity)
            << "type " << int (c.band.type) << " gain " << c.band.gain << " on " << c.band.on;
}

TEST (EqDesign, SetBandRedesignsOnlyWhatChanged)
{
    EqDesign d;
    d.prepare (48000.0);
    const BandSettings bell { BandType::Bell, 2500.0f, 6.0f, 2.0f, true };

    EXPECT_FALSE (d.setBand (3, BandSettings {}));
    EXPECT_TRUE (d.setBand (3, bell));
    EXPECT_EQ (d.getBand (3), bell);

    // Coefficients left alone are the ones a full design gives: same bits.
    auto& kept = coefficientsOf (d)[3];
    const auto stale = kept;
    kept.b0 = 42.0f;
    EXPECT_FALSE (d.setBand (3, bell));
    EXPECT_EQ (kept.b0, 42.0f);
    kept = stale;

    auto fresh = designWith (bell);
    // clang-format off
    for (const auto& [a, b] : { std::pair { kept.b0, fresh.getCoefficients (0).b0 }, { kept.b1, fresh.getCoefficients (0).b1 },
                                { kept.b2, fresh.getCoefficients (0).b2 }, { kept.a1, fresh.getCoefficients (0).a1 },
                                { kept.a2, fresh.getCoefficients (0).a2 } })
        EXPECT_EQ (a, b);
    // clang-format on
}

TEST (EqDesign, PassFiltersIgnoreGainAndOnlyBellsFollowQ)
{
    struct Case
    {
        BandType type;
        float gain, q;
    };
    const Case cases[] {
        { BandType::Bell, 6.0f, 3.0f },
        { BandType::LowShelf, 6.0f, defaultQ },
        { BandType::HighShelf, 6.0f, defaultQ },
        { BandType::HighPass, 0.0f, defaultQ },
        { BandType::LowPass, 0.0f, defaultQ },
    };

    for (const auto& c : cases)
        EXPECT_EQ (bandSettingsFrom (c.type, 440.0f, 6.0f, 3.0f, true), (BandSettings { c.type, 440.0f, c.gain, c.q, true }))
            << static_cast<int> (c.type);
}

TEST (EqDesign, DesignClampsFrequencyAndQ)
{
    struct Case
    {
        BandSettings given, designedAs;
        double rate;
    };
    const Case cases[] {
        { { BandType::Bell, 5.0f, 6.0f, 1.0f, true }, { BandType::Bell, 10.0f, 6.0f, 1.0f, true }, 48000.0 },
        { { BandType::Bell, 30000.0f, 6.0f, 1.0f, true }, { BandType::Bell, 21600.0f, 6.0f, 1.0f, true }, 48000.0 },
        { { BandType::LowPass, 30000.0f, 0.0f, 0.71f, true }, { BandType::LowPass, 19845.0f, 0.0f, 0.71f, true }, 44100.0 },
        { { BandType::Bell, 1000.0f, 6.0f, 0.05f, true }, { BandType::Bell, 1000.0f, 6.0f, 0.1f, true }, 48000.0 },
        { { BandType::Bell, 1000.0f, 6.0f, 40.0f, true }, { BandType::Bell, 1000.0f, 6.0f, 18.0f, true }, 48000.0 },
    };

    for (const auto& c : cases)
        EXPECT_TRUE (sameBits (designWith (c.given, c.rate).getCoefficients (0), designWith (c.designedAs, c.rate).getCoefficients (0)))
            << "freq " << c.given.freq << " q " << c.given.q;
}

TEST (EqDesign, MagnitudeAtKnownPoints)
{
    EXPECT_NEAR (designWith ({ BandType::LowShelf, 100.0f, 6.0f, 0.71f, true }).magnitudeDb (100.0f), 3.0f, 0.01f);
    EXPECT_NEAR (designWith ({ BandType::LowShelf, 100.0f, 6.0f, 0.71f, true }).magnitudeDb (20.0f), 6.0f, 0.3f);
    EXPECT_NEAR (designWith ({ BandType::HighPass, 80.0f, 0.0f, 0.71f, true }).magnitudeDb (80.0f), -2.97f, 0.01f);

    // Evaluation clamps: 1 Hz below, 0.45 fs above.
    const auto bell = designWith ({ BandType::HighPass, 200.0f, 0.0f, 0.71f, true });
    EXPECT_EQ (bell.magnitudeDb (0.5f), bell.magnitudeDb (1.0f));
    EXPECT_EQ (bell.magnitudeDb (30000.0f), bell.magnitudeDb (21600.0f));
}

TEST (EqDesign, PrepareFallsBackForNonPositiveRates)
{
    for (double rate : { 0.0, -1.0, -48000.0 })
    {
        EqDesign d;
        d.prepare (rate);
        EXPECT_EQ (d.getSampleRate(), 44100.0f) << rate;
    }
}

TEST (EqDesign, PrepareClearsHistoryAndRedesignsFromCurrentBands)
{
    auto d = designWith ({ BandType::Bell, 500.0f, 9.0f, 2.0f, true });
    float buffer[64];
    std::fill (std::begin (buffer), std::end (buffer), 0.5f);
    float* channels[] { buffer, buffer };
    d.process (channels, channels, 2, 64);
    ASSERT_NE (historyOf (d)[0][0].y1, 0.0f);

    const auto before = d.getCoefficients (0);
    d.prepare (48000.0);

    for (const auto& channel : historyOf (d))
        for (const auto& h : channel)
            EXPECT_TRUE (h.x1 == 0.0f && h.x2 == 0.0f && h.y1 == 0.0f && h.y2 == 0.0f);

    EXPECT_TRUE (sameBits (d.getCoefficients (0), before));
}

TEST (EqDesign, ProcessMatchesThePlainCascadeBitForBit)
{
    // Random settings changing at every block, block sizes from 1 up and odd,
    // mono and stereo: every output sample equals the plain cascade's.
    testing_support::SeededRandom random (2024);
    const auto randomBand = [&random]
    {
        return BandSettings { static_cast<BandType> (random.nextInt ((int) bandTypes.size())), 20.0f + random.nextFloat() * 18980.0f,
                              random.nextFloat() * 36.0f - 18.0f, 0.1f + random.nextFloat() * 11.9f, random.nextInt (4) != 0 };
    };
    const int blockSizes[] { 1, 2, 3, 5, 6, 7, 11, 16, 31, 64, 127 };

    for (int numChannels : { 1, 2 })
    {
        EqDesign d;
        d.prepare (48000.0);
        std::array<ReferenceCascade, 2> reference;
        const BiquadState untouched { 0.5f, 0.25f, -0.5f, 0.125f };
        historyOf (d)[1][3] = untouched;

        for (int block = 0; block < 200; ++block)
        {
            for (int k = 0; k < EqDesign::numBands; ++k)
                d.setBand (k, randomBand());
            d.setMasterGain (0.25f + random.nextFloat());

            const int n = blockSizes[random.nextInt ((int) std::size (blockSizes))];
            const std::array<std::vector<float>, 2> input { testing_support::noise (n, block), testing_support::noise (n, block + 1000) };
            std::array<std::vector<float>, 2> output { std::vector<float> ((size_t) n), std::vector<float> ((size_t) n) };
            const float* in[] { input[0].data(), input[1].data() };
            float* out[] { output[0].data(), output[1].data() };
            d.process (in, out, numChannels, n);

            for (int ch = 0; ch < numChannels; ++ch)
            {
                reference[(size_t) ch].coefficients = coefficientsOf (d);
                reference[(size_t) ch].masterGain = d.getMasterGain();

                for (size_t j = 0; j < (size_t) n; ++j)
                    ASSERT_EQ (output[(size_t) ch][j], reference[(size_t) ch].process (input[(size_t) ch][j]))
                        << "channels " << numChannels << " block " << block << " sample " << j;
            }
        }

        for (int k = 0; k < EqDesign::numBands; ++k)
        {
            const auto& h = historyOf (d)[0][(size_t) k];
            const auto& r = reference[0].state[(size_t) k];
            EXPECT_TRUE (h.x1 == r.x1 && h.x2 == r.x2 && h.y1 == r.y1 && h.y2 == r.y2) << k;
        }

        if (numChannels == 1)
            EXPECT_EQ (historyOf (d)[1][3].y2, untouched.y2);
    }
}

TEST (EqDesign, ProcessInPlace)
{
    auto d = designWith ({ BandType::Bell, 700.0f, 9.0f, 3.0f, true });
    auto samples = testing_support::noise (333, 5);
    const auto input = samples;
    float* channels[] { samples.data() };
    d.process (channels, channels, 1, 333);

    ReferenceCascade reference { coefficientsOf (d), {}, 1.0f };
    for (size_t j = 0; j < input.size(); ++j)
        ASSERT_EQ (samples[j], reference.process (input[j])) << j;
}

TEST (EqDesign, NonFiniteInputPoisonsOnlyItsOwnBlockAndChannel)
{
    auto d = designWith ({ BandType::Bell, 1000.0f, 6.0f, 1.0f, true });

    for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        std::vector<float> left (32, 0.25f), right (32, 0.25f);
        left[10] = bad;
        float* block[] { left.data(), right.data() };
        d.process (block, block, 2, 32);

        EXPECT_FALSE (std::isfinite (left[10]));
        EXPECT_TRUE (std::all_of (right.begin(), right.end(), [] (float s)
        {
            return std::isfinite (s);
        }));

        std::vector<float> nextLeft (32, 0.25f), nextRight (32, 0.25f);
        float* next[] { nextLeft.data(), nextRight.data() };
        d.process (next, next, 2, 32);

        EXPECT_TRUE (std::all_of (nextLeft.begin(), nextLeft.end(), [] (float s)
        {
            return std::isfinite (s);
        }));

        // The clean channel kept its history; the poisoned one restarted from zero.
        ReferenceCascade fresh { coefficientsOf (d), {}, 1.0f };
        EXPECT_EQ (nextLeft[0], fresh.process (0.25f));
        EXPECT_NE (nextRight[0], nextLeft[0]);
    }
}

TEST (EqDesign, ResponseFrequenciesSpanTwentyHertzToTwentyKilohertz)
{
    EXPECT_NEAR (responseFrequency (0, 256), 20.0f, 1e-3f);
    EXPECT_NEAR (responseFrequency (1, 256), 20.55f, 5e-3f);
    EXPECT_NEAR (responseFrequency (128, 256), 641.1f, 0.05f);
    EXPECT_NEAR (responseFrequency (255, 256), 20000.0f, 0.5f);
    EXPECT_EQ (responseFrequency (0, 1), responseFrequency (0, 256));
}
