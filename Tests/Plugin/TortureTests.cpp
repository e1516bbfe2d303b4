/*
 * Drives the processor the way a difficult host might: many sample rates, block sizes unlike the
 * announced one, and parameters that jump between blocks. Output must stay finite and bounded,
 * silence must come out as exact zeros, and neutral settings must pass audio unchanged right after
 * the random ones. Further tests compare the response after a new prepareToPlay sample by sample
 * with a reference cascade, and feed DC through EqDesign directly at low corner frequencies. Fixed
 * random seeds make the settings and noise repeatable.
 */
#include "OrvoAudioProcessor.h"
#include "TestSignals.h"
#include "TestViews.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orvo::core;
using namespace orvo::plugin;

namespace
{
using testing_support::ReferenceCascade;

constexpr double rates[] { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0 };
constexpr int preparedBlockSize = 512;
// The last size exceeds what prepareToPlay announced, as some hosts do.
constexpr int blockSizes[] { 1, 7, 32, 511, 4096, 4 * preparedBlockSize + 3 };

// Six sections of at most +18 dB each and +24 dB of output gain reach 132 dB
// (x 3.98e6) in steady state; the bound leaves room for the transients of a
// resonant section after a coefficient step, in any combination of settings.
constexpr float boundForUnitInput = 1.0e7f;

enum class Signal
{
    noise,
    sine,
    silence
};

// phase counts sample frames and belongs to the caller, so a sine continues without a jump from
// block to block. The sine is 97 Hz in channel 0 and 997 Hz in channel 1; noise is drawn
// separately for each channel.
void fill (juce::AudioBuffer<float>& buffer, Signal signal, juce::Random& random, double rate, juce::int64& phase)
{
    for (int j = 0; j < buffer.getNumSamples(); ++j, ++phase)
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            float value = 0.0f;

            if (signal == Signal::noise)
                value = random.nextFloat() * 2.0f - 1.0f;
            else if (signal == Signal::sine)
                value = (float) std::sin (2.0 * juce::MathConstants<double>::pi * (97.0 + 900.0 * ch) * (double) phase / rate);

            buffer.setSample (ch, j, value);
        }
}

void randomiseSomeParameters (juce::AudioProcessor& processor, juce::Random& random)
{
    auto& parameters = processor.getParameters();
    // The upper end of the range is excluded, so the + 1 allows as many changes as there are
    // parameters. One parameter may be picked several times.
    const int changes = random.nextInt ({ 1, parameters.size() + 1 });

    for (int i = 0; i < changes; ++i)
        parameters[random.nextInt (parameters.size())]->setValueNotifyingHost (random.nextFloat());
}

// Frequency and Q stay as the random changes left them: with every gain at 0 dB they must not
// matter.
void passThroughSettings (OrvoAudioProcessor& processor)
{
    setPlainValue (processor, "master", 0.0f);

    for (int band = 0; band < EqDesign::numBands; ++band)
    {
        const auto& ids = parameterIds::band (band);
        // Alternately off, and on as a bell or shelf at 0 dB: both pass audio exactly.
        setPlainValue (processor, ids.on, (float) (band % 2));
        // Cycles through types 0, 1 and 2 and so avoids the high-pass and low-pass, which alter
        // the sound whatever their gain.
        setPlainValue (processor, ids.type, (float) (band % 3));
        setPlainValue (processor, ids.gain, 0.0f);
    }
}
} // namespace

TEST (HostTorture, EveryRateBlockSizeAndSignal)
{
    juce::Random random (77);
    juce::MidiBuffer midi;
    int combinations = 0;
    float largest = 0.0f;

    for (const double rate : rates)
        for (const int blockSize : blockSizes)
            for (const auto signal : { Signal::noise, Signal::sine, Signal::silence })
            {
                // A new processor for each combination, so no filter history crosses from one to
                // the next.
                OrvoAudioProcessor processor;
                // The announced size stays at 512 whatever blockSize is, so blocks of 4096 and
                // 2051 samples arrive larger than prepared for.
                processor.prepareToPlay (rate, preparedBlockSize);
                juce::AudioBuffer<float> buffer (2, blockSize);
                juce::int64 phase = 0;
                const auto where = ::testing::Message() << "rate " << rate << " block " << blockSize << " signal " << (int) signal;

                for (int block = 0; block < 24; ++block)
                {
                    randomiseSomeParameters (processor, random);
                    fill (buffer, signal, random, rate, phase);
                    processor.processBlock (buffer, midi);

                    for (int ch = 0; ch < 2; ++ch)
                        for (int j = 0; j < blockSize; ++j)
                        {
                            const float y = buffer.getSample (ch, j);
                            ASSERT_TRUE (std::isfinite (y)) << where << " block " << block;
                            ASSERT_LE (std::abs (y), boundForUnitInput) << where << " block " << block;

                            // Exact zero, not merely small: the filters start empty, and a
                            // parameter change alone must not produce sound.
                            if (signal == Signal::silence)
                                ASSERT_EQ (y, 0.0f) << where;

                            largest = std::max (largest, std::abs (y));
                        }
                }

                // Bands off or at 0 dB pass the next block exactly, whatever ran before.
                passThroughSettings (processor);
                fill (buffer, Signal::noise, random, rate, phase);
                // Copies the samples, since processBlock overwrites buffer in place.
                const auto input = buffer;
                processor.processBlock (buffer, midi);

                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_TRUE (std::equal (input.getReadPointer (ch), input.getReadPointer (ch) + blockSize, buffer.getReadPointer (ch))) << where;

                ++combinations;
            }

    // 8 rates, 6 block sizes and 3 signals make 144; an entry added to one of the lists must be
    // counted here too.
    EXPECT_EQ (combinations, 8 * 6 * 3);
    std::cout << "[ figures  ] " << combinations << " combinations, largest output " << largest << " for unit input\n";
}

TEST (HostTorture, PrepareAtANewRateRestartsFromSilence)
{
    OrvoAudioProcessor processor;
    juce::Random random (5);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 256);

    for (const double rate : rates)
    {
        // Changed before prepareToPlay, so the first sample must already follow both the new
        // settings and the new rate.
        randomiseSomeParameters (processor, random);
        processor.prepareToPlay (rate, 256);
        buffer.clear();
        // Unequal impulses in the two channels expose state that is shared or swapped between
        // them.
        buffer.setSample (0, 0, 1.0f);
        buffer.setSample (1, 0, -0.5f);
        processor.processBlock (buffer, midi);

        const auto& design = ProcessorTestView::design (processor);
        ASSERT_EQ (design.getSampleRate(), (float) rate);
        // Uses the design's own coefficients with empty history, so samples left over from the
        // previous rate would make the outputs differ. right has to be copied before left
        // processes anything.
        ReferenceCascade left { EqDesignTestView::coefficients (design), {}, design.getMasterGain() };
        ReferenceCascade right = left;

        for (int j = 0; j < 256; ++j)
        {
            ASSERT_EQ (buffer.getSample (0, j), left.process (j == 0 ? 1.0f : 0.0f)) << rate << " " << j;
            ASSERT_EQ (buffer.getSample (1, j), right.process (j == 0 ? -0.5f : 0.0f)) << rate << " " << j;
        }

        // Leave history behind for the next rate to clear.
        juce::int64 phase = 0;
        fill (buffer, Signal::noise, random, rate, phase);
        processor.processBlock (buffer, midi);
    }
}

TEST (HostTorture, LowCornersAtHighRatesStayStable)
{
    // In single precision these designs round a pole onto z = 1; the section
    // would then integrate DC without bound.
    struct Case
    {
        double rate;
        BandType type;
        float freq, gain, q;
    };
    const Case cases[] {
        { 384000.0, BandType::Bell, 21.5f, 6.0f, 0.71f },
        { 384000.0, BandType::Bell, 22.5f, 0.5f, 0.1f },
        { 384000.0, BandType::LowShelf, 26.0f, 18.0f, 4.0f },
        { 192000.0, BandType::HighShelf, 22.0f, -18.0f, 0.71f },
    };

    for (const auto& c : cases)
    {
        EqDesign d;
        d.prepare (c.rate);
        // Band 0 alone is on, so the level measured below is that of one section.
        d.setBand (0, { c.type, c.freq, c.gain, c.q, true });
        for (int band = 1; band < EqDesign::numBands; ++band)
            d.setBand (band, BandSettings { BandType::Bell, 1000.0f, 0.0f, defaultQ, false });

        const auto& coefficients = d.getCoefficients (0);
        // With a leading coefficient of 1, the denominator is 1 + a1 + a2 at z = 1 and 1 - a1 + a2
        // at z = -1; the strict inequality keeps both above zero. The sum is taken in double
        // because a tiny margin could round away in float.
        EXPECT_LT (std::abs ((double) coefficients.a1), 1.0 + (double) coefficients.a2) << c.freq;

        // Two seconds of DC: the output settles at the section's DC gain.
        std::vector<float> dc (4096, 1.0f);
        float* channels[] { dc.data() };
        float peak = 0.0f;

        // At 384 kHz this makes 768000 / 4096 = 187 whole blocks; the remainder is dropped.
        for (int block = 0; block < (int) (2.0 * c.rate) / 4096; ++block)
        {
            // Input and output are the same channels, so the ones must be restored before each
            // block.
            std::fill (dc.begin(), dc.end(), 1.0f);
            d.process (channels, channels, 1, 4096);
            peak = std::max (peak, std::abs (dc.back()));
        }

        // The largest DC gain among the cases is that of the +18 dB low shelf, about 7.94, so 10
        // leaves a little room while an integrating section would climb past it.
        EXPECT_LT (peak, 10.0f) << "rate " << c.rate << " type " << (int) c.type << " freq " << c.freq;
    }
}
