#pragma once

// Runs a processor over a whole buffer in place, block by block, as a host
// does; before each block, an optional step sees where the block starts and
// how long it is (to move parameters, say).

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>

namespace testing_support
{
struct NoStepBeforeBlocks
{
    void operator() (int, int) const {}
};

template <typename BeforeBlock = NoStepBeforeBlocks>
void processInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer, int blockSize, BeforeBlock&& beforeBlock = {})
{
    juce::MidiBuffer midi;

    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const int length = std::min (blockSize, buffer.getNumSamples() - start);
        beforeBlock (start, length);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        processor.processBlock (block, midi);
    }
}
} // namespace testing_support
