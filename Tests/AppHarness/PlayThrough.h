#pragma once

// Audio played through the application by a JACK loop client, taken again
// after a dropout, and what the engine itself makes of the same signal.

#include "BlockProcessing.h"
#include "ChildProcess.h"
#include "JackLoop.h"
#include "OrvoAudioProcessor.h"
#include "TestSignals.h"

#include <iostream>

namespace testing_support
{
using StereoSignal = std::array<std::vector<float>, 2>;

// What the engine makes of a stereo signal, block by block.
inline StereoSignal engineOutput (const juce::MemoryBlock& state, const StereoSignal& signal, double sampleRate, int blockSize)
{
    OrvoAudioProcessor engine;
    engine.setStateInformation (state.getData(), (int) state.getSize());
    engine.prepareToPlay (sampleRate, blockSize);

    const auto length = (int) signal[0].size();
    juce::AudioBuffer<float> buffer (2, length);
    for (int ch = 0; ch < 2; ++ch)
        buffer.copyFrom (ch, 0, signal[(size_t) ch].data(), length);

    processInBlocks (engine, buffer, blockSize);

    StereoSignal output;
    for (int ch = 0; ch < 2; ++ch)
        output[(size_t) ch].assign (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + length);
    return output;
}

struct LiveTakes
{
    bool matched = false;
    int retakes = 0;
    std::string problem;
    StereoSignal recording; // from the route's first sound on
};

// Plays the loop's signal through the application and compares what comes
// back, from the route's first sound on, with the expected output. A take with
// a dropout (an xrun) loses a period: it is played again, after a second of
// silence has flushed the filters' history, at most three takes in all. Where
// the route has dropouts the loop cannot see (a sound server between them), a
// take that differs is played again too.
inline LiveTakes playThrough (JackLoop& loop, const StereoSignal& expected, bool retakeWhenDifferent)
{
    LiveTakes result;
    const auto length = expected[0].size();

    for (int take = 0; take < 3; ++take)
    {
        if (take > 0)
        {
            ++result.retakes;
            juce::Thread::sleep (1000);
        }

        const int xrunsBefore = loop.xruns();
        loop.start();

        if (! eventually ([&]
        {
            return loop.finished();
        }, 20s))
        {
            result.problem = "the take did not finish";
            return result;
        }

        if (loop.xruns() != xrunsBefore)
        {
            std::cout << "xrun during take " << take << ", playing again" << std::endl;
            result.problem = "every take had a dropout";
            continue;
        }

        // The route's latency is where the silence before the signal ends.
        const auto& recorded = loop.getRecording();
        const auto firstSound = std::find_if (recorded[0].begin(), recorded[0].end(), [] (float s)
        {
            return s != 0.0f;
        });
        const auto latency = (size_t) std::distance (recorded[0].begin(), firstSound);

        if (firstSound == recorded[0].end() || latency + length > recorded[0].size())
            result.problem = firstSound == recorded[0].end() ? "nothing came back" : "the recording ends too soon";
        else
            result.problem.clear();

        for (size_t ch = 0; ch < 2 && result.problem.empty(); ++ch)
            for (size_t i = 0; i < length && result.problem.empty(); ++i)
                if (recorded[ch][latency + i] != expected[ch][i])
                    result.problem = "channel " + std::to_string (ch) + " sample " + std::to_string (i) + ": "
                                     + std::to_string (recorded[ch][latency + i]) + " instead of " + std::to_string (expected[ch][i]);

        if (result.problem.empty())
        {
            std::cout << "route latency " << latency << " samples" << std::endl;
            for (size_t ch = 0; ch < 2; ++ch)
                result.recording[ch].assign (recorded[ch].begin() + (long) latency, recorded[ch].begin() + (long) (latency + length));
            result.matched = true;
            return result;
        }

        if (! retakeWhenDifferent)
            return result;

        std::cout << "take " << take << " differs (" << result.problem << "), playing again" << std::endl;
    }

    return result;
}
} // namespace testing_support
