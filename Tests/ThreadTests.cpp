// The audio thread processes while the message thread does everything a user
// and the application do at once. Built with ThreadSanitizer in CI, any data race
// between the two fails the run.

#include "OrvoAudioEditor.h"
#include "ComponentSearch.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST (Threads, AudioThreadRunsWhileTheEditorAndStateAreBusy)
{
    OrvoAudioProcessor processor;
    processor.prepareToPlay (48000.0, 64);
    const std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    std::vector<juce::Slider*> knobs;
    for (auto* prefix : bandIdPrefixes)
        for (auto* name : { "freq", "gain", "q" })
            if (auto* knob = testing_support::findById<tavkit::TKnob> (*editor, juce::String (prefix) + name))
                knobs.push_back (&knob->slider);

    auto* on = testing_support::findById<juce::ToggleButton> (*editor, "b1_on");
    ASSERT_EQ (knobs.size(), 18u);
    ASSERT_NE (on, nullptr);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        const auto noise = testing_support::noise (64, 9);

        while (running.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, noise.data(), 64);

            processor.processBlock (buffer, midi);
            blocks.fetch_add (1);
        }
    });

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

    // Let the audio thread see the last changes before it stops.
    const int seen = blocks.load();
    while (blocks.load() < seen + 10)
        std::this_thread::yield();

    running = false;
    audio.join();

    EXPECT_GT (blocks.load(), 10);
    for (const float level : curve)
        EXPECT_TRUE (std::isfinite (level));
}
