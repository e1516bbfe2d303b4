/*
 * Drives the processor as a host would, through creation, bus layouts, preparation and audio
 * blocks, and checks its output sample by sample. Expected audio comes from an untouched copy of
 * the input, from a second run or processor, or from ReferenceCascade loaded with the coefficients
 * the processor has just used. Test views open up the processor's internal EqDesign for its
 * coefficients and histories. Parameter changes reach that design when a block with samples and
 * channels is processed, so the tests set parameters first, process, and only then read the
 * design.
 */
#include "BlockProcessing.h"
#include "OrvoAudioProcessor.h"
#include "TestBuffers.h"
#include "TestViews.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace orvo::core;
using namespace orvo::plugin;

namespace
{
using testing_support::ReferenceCascade;

juce::AudioBuffer<float> noiseBuffer (int numChannels, int numSamples)
{
    return testing_support::noiseBuffer (numChannels, numSamples, 100, 1.0f);
}

// Lengths are compared first because std::equal reads as many samples from the second buffer as
// the first one has. Equality is exact, and a NaN would count as different.
bool sameSamples (const juce::AudioBuffer<float>& a, int channelA, const juce::AudioBuffer<float>& b, int channelB)
{
    return a.getNumSamples() == b.getNumSamples()
           && std::equal (a.getReadPointer (channelA), a.getReadPointer (channelA) + a.getNumSamples(), b.getReadPointer (channelB));
}

// Settings are compared by value, but histories and coefficients byte by byte, so even a zero that
// changed its sign counts as a difference.
bool sameBits (const EqDesign& x, const EqDesign& y)
{
    const auto sameBand = [] (const BandSettings& a, const BandSettings& b)
    {
        return a.type == b.type && a.freq == b.freq && a.gain == b.gain && a.q == b.q && a.on == b.on;
    };

    for (int i = 0; i < EqDesign::numBands; ++i)
        if (! sameBand (x.getBand (i), y.getBand (i)))
            return false;

    using View = EqDesignTestView;
    return x.getSampleRate() == y.getSampleRate() && x.getMasterGain() == y.getMasterGain()
           && std::memcmp (&View::history (x), &View::history (y), sizeof (View::history (x))) == 0
           && std::memcmp (&View::coefficients (x), &View::coefficients (y), sizeof (View::coefficients (x))) == 0;
}

// With every band off the audio passes unchanged, so tests of the filtering need this first. Band
// 1 stays at its default 1000 Hz with +9 dB, and band 2 moves to 4000 Hz with -6 dB.
void switchOnBoostedBells (OrvoAudioProcessor& p)
{
    setPlainValue (p, "b1_on", 1.0f);
    setPlainValue (p, "b1_gain", 9.0f);
    setPlainValue (p, "b2_on", 1.0f);
    setPlainValue (p, "b2_freq", 4000.0f);
    setPlainValue (p, "b2_gain", -6.0f);
}
} // namespace

TEST (Processor, ShellReportsItsFixedProperties)
{
    OrvoAudioProcessor p;
    EXPECT_EQ (p.getName(), "Orvo");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.1);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Orvo");

    // The counts must hold before the buses are fetched, since getBus() gives null for an index
    // that does not exist.
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
}

TEST (Processor, FactoryCreatesTheProcessorAndEditors)
{
    const std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    ASSERT_NE (dynamic_cast<OrvoAudioProcessor*> (p.get()), nullptr);

    // createEditor() makes a new editor on each call and hands over ownership. Both are declared
    // after the processor, so they are destroyed before it, as an editor refers to its processor.
    const std::unique_ptr<juce::AudioProcessorEditor> first (p->createEditor());
    const std::unique_ptr<juce::AudioProcessorEditor> second (p->createEditor());
    EXPECT_NE (first, nullptr);
    EXPECT_NE (first.get(), second.get());
}

TEST (Processor, PrepareToPlayStoresTheRate)
{
    struct Case
    {
        double rate;
        float current, designed;
    };
    // A rate of zero or below is reported back as given, but the design stays at a usable 44100.
    const Case cases[] { { 96000.0, 96000.0f, 96000.0f }, { 0.0, 0.0f, 44100.0f }, { -1.0, -1.0f, 44100.0f } };

    for (const auto& c : cases)
    {
        OrvoAudioProcessor p;
        // Before preparation the two rates differ: the processor reports 48 kHz while its design
        // is still at 44.1 kHz.
        EXPECT_EQ (p.getCurrentSampleRate(), 48000.0f);
        EXPECT_EQ (ProcessorTestView::design (p).getSampleRate(), 44100.0f);

        p.prepareToPlay (c.rate, 256);
        EXPECT_EQ (p.getCurrentSampleRate(), c.current) << c.rate;
        EXPECT_EQ (ProcessorTestView::design (p).getSampleRate(), c.designed) << c.rate;
    }
}

TEST (Processor, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input, output;
        bool accepted;
    };
    // Each side may be mono, stereo or disabled, in the mixes listed; three channels or more on
    // either side are refused.
    const Case cases[] {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), true },
        { Set::disabled(), Set::stereo(), true },
        { Set::stereo(), Set::disabled(), true },
        { Set::createLCR(), Set::stereo(), false },
        { Set::stereo(), Set::quadraphonic(), false },
        { Set::create5point1(), Set::create5point1(), false },
    };

    OrvoAudioProcessor p;

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.accepted) << c.input.getDescription() << " / " << c.output.getDescription();
        EXPECT_EQ (p.canApplyBusesLayout (layout), c.accepted);
    }

    // Not the same as a disabled input: here the list of input buses is empty, and the layout must
    // still be accepted.
    juce::AudioProcessor::BusesLayout noInput;
    noInput.outputBuses.add (Set::stereo());
    EXPECT_TRUE (p.isBusesLayoutSupported (noInput));
}

TEST (Processor, EmptyBlocksTouchNothing)
{
    OrvoAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    switchOnBoostedBells (p);
    // Fills the histories and coefficients with values other than their initial ones, so that a
    // reset by an empty block would show.
    auto warmUp = noiseBuffer (2, 64);
    juce::MidiBuffer midi;
    p.processBlock (warmUp, midi);

    // These changes are left pending on purpose: if an empty block read the parameters, the design
    // would no longer match the copy taken below.
    setPlainValue (p, "master", 12.0f);
    setPlainValue (p, "b1_gain", -3.0f);
    const EqDesign before = ProcessorTestView::design (p);

    // Both ways of being empty: channels without samples, and samples without channels.
    juce::AudioBuffer<float> noSamples (2, 0), noChannels (0, 64);
    p.processBlock (noSamples, midi);
    p.processBlock (noChannels, midi);

    EXPECT_TRUE (sameBits (ProcessorTestView::design (p), before));
}

TEST (Processor, DefaultSettingsPassAudioUnchanged)
{
    OrvoAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    auto buffer = noiseBuffer (2, 512);
    const auto input = buffer;
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    // Exact equality is possible because all bands are off and the master's 0 dB is a factor of
    // exactly 1.
    EXPECT_TRUE (sameSamples (buffer, 0, input, 0));
    EXPECT_TRUE (sameSamples (buffer, 1, input, 1));
}

TEST (Processor, MasterGainFactors)
{
    struct Case
    {
        float db;
        float factor;
    };
    // The factor is 10^(dB / 20), so -24 dB gives 10^-1.2, about 0.063, and 24 dB gives 10^1.2,
    // about 15.8.
    const Case cases[] { { -24.0f, std::pow (10.0f, -1.2f) }, { 0.0f, 1.0f }, { 24.0f, std::pow (10.0f, 1.2f) }, { -6.0f, std::pow (10.0f, -0.3f) } };

    for (const auto& c : cases)
    {
        OrvoAudioProcessor p;
        p.prepareToPlay (48000.0, 512);
        setPlainValue (p, "master", c.db);
        // A single sample of 1 comes out as the factor itself, and shows that the gain applies in
        // full from the first sample, with no ramp.
        juce::AudioBuffer<float> buffer (1, 1);
        buffer.setSample (0, 0, 1.0f);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);

        EXPECT_EQ (ProcessorTestView::design (p).getMasterGain(), c.factor) << c.db;
        EXPECT_EQ (buffer.getSample (0, 0), c.factor) << c.db;
    }
}

TEST (Processor, ChannelsBeyondTheSecondAreLeftAlone)
{
    OrvoAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    switchOnBoostedBells (p);

    // Four channels are more than any accepted layout has, but the block must still process the
    // first two and leave the others bit for bit.
    auto wide = noiseBuffer (4, 256);
    const auto input = wide;
    auto mono = juce::AudioBuffer<float> (1, 256);
    mono.copyFrom (0, 0, input, 0, 0, 256);
    juce::MidiBuffer midi;

    p.processBlock (wide, midi);
    EXPECT_FALSE (sameSamples (wide, 0, input, 0));
    EXPECT_FALSE (sameSamples (wide, 1, input, 1));
    EXPECT_TRUE (sameSamples (wide, 2, input, 2));
    EXPECT_TRUE (sameSamples (wide, 3, input, 3));

    // The same left input through a mono block must give the same left output, so the number of
    // channels has no influence on the filtering.
    OrvoAudioProcessor monoProcessor;
    monoProcessor.prepareToPlay (48000.0, 256);
    switchOnBoostedBells (monoProcessor);
    monoProcessor.processBlock (mono, midi);
    EXPECT_TRUE (sameSamples (mono, 0, wide, 0));
    // A mono block must not run the second channel's filters, so their state for band 1 is still
    // zero.
    EXPECT_EQ (EqDesignTestView::history (ProcessorTestView::design (monoProcessor))[1][1].y1, 0.0f);
}

TEST (Processor, ChannelHistoriesAreIndependent)
{
    OrvoAudioProcessor p;
    p.prepareToPlay (48000.0, 128);
    switchOnBoostedBells (p);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> buffer (2, 128);
    // Silence on the left and noise on the right: any sample other than zero on the left would
    // have leaked across.
    buffer.clear();
    const auto signal = testing_support::noise (128, 7);
    buffer.copyFrom (1, 0, signal.data(), 128);
    p.processBlock (buffer, midi);

    const auto* left = buffer.getReadPointer (0);
    EXPECT_TRUE (std::all_of (left, left + 128, [] (float s)
    {
        return s == 0.0f;
    }));

    // Identical channels stay identical.
    buffer.copyFrom (0, 0, signal.data(), 128);
    // Processing happens in place, so both channels need the signal again.
    buffer.copyFrom (1, 0, signal.data(), 128);
    // A new processor is needed because the first one's right channel has already filtered noise
    // while its left has not; identical input would then give different outputs.
    OrvoAudioProcessor q;
    q.prepareToPlay (48000.0, 128);
    switchOnBoostedBells (q);
    q.processBlock (buffer, midi);
    EXPECT_TRUE (sameSamples (buffer, 0, buffer, 1));
}

TEST (Processor, BlocksMatchTheReferenceCascadeAndChangesLandAtBlockStarts)
{
    OrvoAudioProcessor p;
    p.prepareToPlay (44100.0, 512);
    switchOnBoostedBells (p);
    setPlainValue (p, "b5_on", 1.0f);
    setPlainValue (p, "b0_on", 1.0f);
    setPlainValue (p, "b0_gain", 4.0f);
    setPlainValue (p, "master", -3.0f);
    juce::MidiBuffer midi;

    const auto signal = testing_support::noise (300, 11);
    // Lives across all blocks, so its histories carry over just as the processor's must; only
    // coefficients and gain are replaced for each block.
    ReferenceCascade reference;
    int offset = 0;

    // The sizes add up to the 300 samples of the signal, and a block of a single sample is among
    // them.
    for (int blockSize : { 1, 100, 99, 100 })
    {
        juce::AudioBuffer<float> block (1, blockSize);
        block.copyFrom (0, 0, signal.data() + offset, blockSize);
        p.processBlock (block, midi);

        // The block's coefficients come from the parameters read at its start.
        reference.coefficients = EqDesignTestView::coefficients (ProcessorTestView::design (p));
        // Read after the block, these are the values it ended with. The match below therefore
        // shows that one set served every sample of it, including the first.
        reference.masterGain = ProcessorTestView::design (p).getMasterGain();

        for (int j = 0; j < blockSize; ++j)
            ASSERT_EQ (block.getSample (0, j), reference.process (signal[(size_t) (offset + j)])) << offset + j;

        offset += blockSize;
        // Changes the coefficients between blocks while the histories run on: the second block
        // works at 501 Hz, the third at 601 and the fourth at 700.
        setPlainValue (p, "b1_freq", 500.0f + (float) offset);
    }
}

// The bypass fades linearly over 10 ms to the dry signal, stays there bit for
// bit, and fades back; the equaliser keeps running under it, so it comes back
// where it would have been. A processor starts processing.
TEST (Processor, BypassCrossfadesToTheDrySignalAndBack)
{
    struct Case
    {
        double rate;
        int fadeSamples; // 10 ms
        int blockSize;   // 1000 is longer than the processor's dry buffer
    };

    // The fade lasts a hundredth of the rate: 480 samples at 48 kHz, 441 at 44.1 kHz. All cases
    // prepare for 64 samples, so the block of 1000 also exceeds what was announced.
    const Case cases[] { { 48000.0, 480, 64 }, { 44100.0, 441, 1000 }, { 48000.0, 480, 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.blockSize);
        const int length = 6000, bypassAt = 1000, backAt = 3000;
        const auto dry = noiseBuffer (2, length);

        // Both runs are the same except for the bypass calls, so the run without them shows what
        // the equaliser yields at each moment, even while it is bypassed in the other.
        const auto run = [&] (bool withBypass)
        {
            OrvoAudioProcessor p;
            p.prepareToPlay (c.rate, 64);
            switchOnBoostedBells (p);
            auto buffer = dry;
            testing_support::processInBlocks (p, buffer, c.blockSize, [&] (int start, int)
            {
                // Repeated at every block from bypassAt on: true until backAt, false afterwards.
                // Setting the same state again must not restart the fade.
                if (withBypass && start >= bypassAt)
                    p.setBypassed (start < backAt);
            });
            return buffer;
        };

        const auto processed = run (false), output = run (true);
        // Where the blocks of each change start.
        const int fadeOutStart = (bypassAt + c.blockSize - 1) / c.blockSize * c.blockSize;
        // Rounds up to the next block start, as the bypass can only change there. With blocks of
        // 64, sample 1000 becomes 1024 and sample 3000 becomes 3008.
        const int fadeInStart = (backAt + c.blockSize - 1) / c.blockSize * c.blockSize;

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int t = 0; t < length; ++t)
            {
                // Steps toward the processed side: the fade moves one a sample, starting at once.
                int steps = c.fadeSamples;
                // The first sample of the fade is already one step down. With blocks of 64 it has
                // 479 of 480 steps at sample 1024 and reaches 0 at 1503.
                if (t >= fadeOutStart)
                    steps = std::max (0, c.fadeSamples - (t - fadeOutStart + 1));
                // Replaces the fade-out count, which has long reached 0 by then: 1 step at sample
                // 3008, all 480 at 3487.
                if (t >= fadeInStart)
                    steps = std::min (c.fadeSamples, t - fadeInStart + 1);

                const float wet = processed.getSample (ch, t), in = dry.getSample (ch, t);
                const float share = (float) steps / (float) c.fadeSamples;
                // At both ends the pure signal is expected, without going through the mix. In
                // between, the formula must match the processor's in form too, since another
                // arrangement of the same sum could round differently.
                const float expected = steps == 0 ? in : steps == c.fadeSamples ? wet
                                                                                : wet * share + in * (1.0f - share);

                ASSERT_EQ (output.getSample (ch, t), expected) << "channel " << ch << ", sample " << t << ", " << steps << " steps";
            }
        }
    }
}

TEST (Processor, PrepareToPlayRestartsFromSilence)
{
    OrvoAudioProcessor p;
    p.prepareToPlay (48000.0, 64);
    switchOnBoostedBells (p);
    juce::MidiBuffer midi;

    auto first = noiseBuffer (2, 64);
    // Leaves the filters with histories of their own, which the second preparation has to clear.
    p.processBlock (first, midi);

    // Rate and block size are the same as before, so the restart cannot depend on either of them
    // changing.
    p.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> impulse (2, 64);
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    p.processBlock (impulse, midi);

    // The empty braces start the reference with zeroed histories. Any remains of the noise in the
    // processor would make the impulse response differ from its first samples on.
    ReferenceCascade reference { EqDesignTestView::coefficients (ProcessorTestView::design (p)), {}, ProcessorTestView::design (p).getMasterGain() };
    for (int j = 0; j < 64; ++j)
        ASSERT_EQ (impulse.getSample (0, j), reference.process (j == 0 ? 1.0f : 0.0f)) << j;
}

TEST (Processor, MidiBufferComesBackUnchanged)
{
    OrvoAudioProcessor p;
    p.prepareToPlay (48000.0, 32);
    juce::MidiBuffer midi;
    // A position other than 0 lets the test notice an event that was moved as well as one that was
    // dropped.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);
    auto buffer = noiseBuffer (2, 32);
    p.processBlock (buffer, midi);

    ASSERT_EQ (midi.getNumEvents(), 1);
    const auto event = *midi.begin();
    EXPECT_EQ (event.samplePosition, 3);
    EXPECT_TRUE (event.getMessage().isNoteOn());
}

TEST (Processor, NonFiniteInputDoesNotOutliveItsBlock)
{
    OrvoAudioProcessor p;
    p.prepareToPlay (48000.0, 32);
    switchOnBoostedBells (p);
    juce::MidiBuffer midi;

    auto bad = noiseBuffer (2, 32);
    // The filters feed their past output back in, so a NaN kept in the histories would spoil every
    // later sample of this channel.
    bad.setSample (0, 5, std::numeric_limits<float>::quiet_NaN());
    p.processBlock (bad, midi);

    auto next = noiseBuffer (2, 32);
    p.processBlock (next, midi);
    // Only the following block has to be finite; nothing is asked of the one that held the NaN.
    for (int j = 0; j < 32; ++j)
        ASSERT_TRUE (std::isfinite (next.getSample (0, j))) << j;
}

TEST (Processor, ComputeResponse)
{
    OrvoAudioProcessor p;
    std::array<float, 4> untouched { 7.0f, 7.0f, 7.0f, 7.0f };
    // Neither a null destination nor a count of zero may write anything or fail.
    p.computeResponse (nullptr, 4);
    p.computeResponse (untouched.data(), 0);
    EXPECT_EQ (untouched[0], 7.0f);

    // Before any preparation the display works at 48 kHz: a high-pass at the
    // top of its range shows the 0.45 fs clamp of 48 kHz, not of 44.1 kHz.
    setPlainValue (p, "b1_on", 1.0f);
    setPlainValue (p, "b1_freq", 1000.0f);
    setPlainValue (p, "b1_gain", 6.0f);

    // Built from the same parameters but outside the processor, so the curve is compared with a
    // separate design.
    EqDesign expected;
    for (int i = 0; i < EqDesign::numBands; ++i)
        expected.setBand (i, readBandSettings (p.parameters, i));

    std::array<float, 256> curve {};
    // A rate of 0 stands for not having been prepared yet. It has to come first, since the same
    // processor is prepared on the second pass and stays so.
    for (double rate : { 0.0, 44100.0 })
    {
        if (rate > 0.0)
            p.prepareToPlay (rate, 512);

        auto design = expected;
        design.prepare (rate > 0.0 ? rate : 48000.0);
        p.computeResponse (curve.data(), 256);

        for (int k = 0; k < 256; ++k)
            ASSERT_EQ (curve[(size_t) k], design.magnitudeDb (responseFrequency (k, 256))) << k;
    }

    // At 44.1 kHz the last point (20 kHz) is evaluated at 0.45 fs.
    auto design = expected;
    design.prepare (44100.0);
    // The curve still holds the 44.1 kHz pass, the loop's last one, and 0.45 * 44100 is 19845.
    EXPECT_EQ (curve[255], design.magnitudeDb (19845.0f));

    float single = 0.0f;
    // With one point there is no span to spread over, and the result is the first frequency of the
    // full curve.
    p.computeResponse (&single, 1);
    EXPECT_EQ (single, curve[0]);
}

TEST (Processor, FlushesDenormalsWhileFilteringOnly)
{
    OrvoAudioProcessor p;
    p.prepareToPlay (48000.0, 16);
    const float subnormal = std::numeric_limits<float>::denorm_min() * 1000.0f;
    // Confirms that the scaled value is still subnormal; a normal number would pass through
    // unflushed and the test would mean nothing.
    ASSERT_EQ (std::fpclassify (subnormal), FP_SUBNORMAL);

    juce::AudioBuffer<float> buffer (1, 4);
    buffer.clear();
    buffer.setSample (0, 0, subnormal);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    // The identity cascade multiplies by 1: only a flushed input gives 0.
    EXPECT_EQ (buffer.getSample (0, 0), 0.0f);

    // The caller's floating-point mode is back once the block is done.
    volatile float input = subnormal, one = 1.0f;
    // Going through volatile variables makes the multiplication happen at run time, in the mode in
    // force now. If flushing were still on, the product would be 0.
    EXPECT_EQ (input * one, subnormal);
}
