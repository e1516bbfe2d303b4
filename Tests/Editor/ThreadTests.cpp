// The audio thread processes while the message thread does everything a user
// and the application do at once. Built with ThreadSanitizer in CI, any data race
// between the two fails the run.

#include "OrvoAudioEditor.h"
#include "ComponentSearch.h"
#include "TestSignals.h"
#include "TestViews.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace orvo::core;
using namespace orvo::plugin;

namespace
{
// An audio thread processing 64-sample blocks of noise until running is
// cleared, counting its blocks.
std::thread playNoise (OrvoAudioProcessor& processor, std::atomic<bool>& running, std::atomic<int>& blocks, juce::int64 seed)
{
    return std::thread ([&processor, &running, &blocks, seed]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        const auto noise = testing_support::noise (64, seed);

        while (running.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, noise.data(), 64);

            processor.processBlock (buffer, midi);
            blocks.fetch_add (1);
        }
    });
}

// Lets the audio thread see the last changes before it stops.
void stopAfterTenMoreBlocks (std::thread& audio, std::atomic<bool>& running, const std::atomic<int>& blocks)
{
    const int seen = blocks.load();
    while (blocks.load() < seen + 10)
        std::this_thread::yield();

    running = false;
    audio.join();
}
} // namespace

TEST (Threads, AudioThreadRunsWhileTheEditorAndStateAreBusy)
{
    OrvoAudioProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    const std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    std::vector<juce::Slider*> knobs;
    for (int band = 0; band < EqDesign::numBands; ++band)
    {
        const auto& ids = parameterIds::band (band);
        for (const auto* id : { &ids.freq, &ids.gain, &ids.q })
            if (auto* knob = testing_support::findById<tavkit::TKnob> (*editor, *id))
                knobs.push_back (&knob->slider);
    }

    auto* on = testing_support::findById<juce::ToggleButton> (*editor, "b1_on");
    ASSERT_EQ (knobs.size(), 18u);
    ASSERT_NE (on, nullptr);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    auto audio = playNoise (processor, running, blocks, 9);

    juce::Random random (12);
    juce::MemoryBlock state;
    std::array<float, 256> curve {};

    for (int round = 0; round < 60; ++round)
    {
        for (auto* knob : knobs)
            knob->setValue (knob->proportionOfLengthToValue (random.nextDouble()), juce::sendNotificationSync);

        on->setToggleState (! on->getToggleState(), juce::sendNotificationSync);

        juce::ignoreUnused (editor->createComponentSnapshot (editor->getLocalBounds()));
        processor.computeResponse (curve.data(), (int) curve.size());

        processor.getStateInformation (state);
        processor.setStateInformation (state.getData(), (int) state.getSize());
    }

    stopAfterTenMoreBlocks (audio, running, blocks);

    EXPECT_GT (blocks.load(), 10);
    for (const float level : curve)
        EXPECT_TRUE (std::isfinite (level));
}

// Many parameters changed at once while audio runs reach the audio thread
// whole at one block boundary: every block runs with all of the old settings
// or all of the new ones. A state is loaded so (a snapshot recalled), and the
// settings A and B are swapped so.
TEST (Threads, LoadedStatesAndSwappedSettingsTakeEffectWholeAtABlockBoundary)
{
    const auto stateOf = [] (float offset)
    {
        OrvoAudioProcessor source;
        for (int band = 0; band < EqDesign::numBands; ++band)
        {
            const auto& ids = parameterIds::band (band);
            setPlainValue (source, ids.on, 1.0f);
            setPlainValue (source, ids.type, 0.0f);
            setPlainValue (source, ids.freq, 200.0f * (float) (band + 1) + offset);
            setPlainValue (source, ids.gain, offset / 100.0f - 3.0f);
        }
        setPlainValue (source, "master", offset / 100.0f);

        juce::MemoryBlock block;
        source.getStateInformation (block);
        std::vector<std::pair<int, float>> values;
        for (auto* parameter : source.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                values.emplace_back (parameter->getParameterIndex(), ranged->convertFrom0to1 (ranged->getValue()));
        return std::tuple { block, source.readResponseInputs().bands, values };
    };

    // Every parameter differs between the two.
    const auto a = stateOf (100.0f), b = stateOf (300.0f);
    const auto& stateA = std::get<0> (a);
    const auto& stateB = std::get<0> (b);
    const auto& bandsA = std::get<1> (a);
    const auto& bandsB = std::get<1> (b);
    const auto& valuesA = std::get<2> (a);
    const auto& valuesB = std::get<2> (b);
    const auto masterA = std::pow (10.0f, 1.0f * 0.05f), masterB = std::pow (10.0f, 3.0f * 0.05f);

    const std::pair<const char*, std::function<void (OrvoAudioProcessor&, bool toB)>> ways[] {
        { "state loaded", [&] (OrvoAudioProcessor& p, bool toB)
    {
        const auto& state = toB ? stateB : stateA;
        p.setStateInformation (state.getData(), (int) state.getSize());
    } },
        { "settings swapped", [&] (OrvoAudioProcessor& p, bool toB)
    {
        p.setPlainValuesTogether (toB ? valuesB : valuesA);
    } },
    };

    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.first);
        const auto& change = way.second;
        OrvoAudioProcessor processor;
        processor.setStateInformation (stateA.getData(), (int) stateA.getSize());
        processor.prepareToPlay (48000.0, 64);

        std::atomic<bool> running { true };
        std::atomic<int> blocks { 0 }, mixedBlocks { 0 }, blocksOfB { 0 };

        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, 16);
            juce::MidiBuffer midi;
            buffer.clear();

            while (running.load())
            {
                processor.processBlock (buffer, midi);
                const auto& design = ProcessorTestView::design (processor);
                const auto bandsAre = [&design] (const auto& bands)
                {
                    for (int i = 0; i < EqDesign::numBands; ++i)
                        if (design.getBand (i) != bands[(size_t) i])
                            return false;
                    return true;
                };
                const bool isA = bandsAre (bandsA) && design.getMasterGain() == masterA;
                const bool isB = bandsAre (bandsB) && design.getMasterGain() == masterB;
                mixedBlocks.fetch_add (isA || isB ? 0 : 1);
                blocksOfB.fetch_add (isB ? 1 : 0);
                blocks.fetch_add (1);
            }
        });

        // The first block takes the settings the processor starts with.
        while (blocks.load() < 10)
            std::this_thread::yield();

        for (int recall = 0; recall < 2000; ++recall)
        {
            change (processor, recall % 2 == 0);

            // Now and then B rests for a few blocks: changes back to back may each
            // still be under way when a block starts, which then keeps the last settings.
            if (recall % 100 == 0)
                for (const auto seen = blocks.load(); blocks.load() < seen + 2;)
                    std::this_thread::yield();
        }

        stopAfterTenMoreBlocks (audio, running, blocks);

        EXPECT_EQ (mixedBlocks.load(), 0) << "of " << blocks.load() << " blocks";
        EXPECT_GT (blocksOfB.load(), 0);
    }
}

// The analyser's queue between the audio thread and its worker, while the
// message thread starts and stops looking, arms the finder and reads spectra.
TEST (Threads, AudioThreadFeedsTheAnalyserWhileItIsStartedReadAndStopped)
{
    OrvoAudioProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    auto& analyser = processor.getAnalyser();

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    auto audio = playNoise (processor, running, blocks, 4);

    int framesSeen = 0;

    for (int round = 0; round < 20; ++round)
    {
        analyser.startLooking();
        analyser.armFinder (round % 2 == 0);

        for (int read = 0; read < 5; ++read)
        {
            juce::Thread::sleep (10);
            framesSeen = std::max (framesSeen, analyser.latestSpectra (64, read % 2 == 0).frames);
            juce::ignoreUnused (analyser.takeRings());
        }

        analyser.clearPeakHold();
        analyser.armFinder (false);
        analyser.stopLooking();
    }

    stopAfterTenMoreBlocks (audio, running, blocks);
    EXPECT_FALSE (analyser.isRunning());
    EXPECT_GT (framesSeen, 0);
}
