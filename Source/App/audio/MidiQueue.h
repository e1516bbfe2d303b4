#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace orvo::app
{
// MIDI bytes from the one thread that receives them (JACK's process thread,
// JUCE's MIDI input thread) to the message thread, without a lock or an
// allocation on the way in. An event goes in whole or, when the queue is
// full (a flood nobody reads), not at all.
class MidiQueue
{
public:
    bool push (const std::uint8_t* data, size_t size) noexcept
    {
        if (size == 0 || size > (size_t) fifo.getFreeSpace())
            return false;

        const auto scope = fifo.write ((int) size);
        std::copy (data, data + scope.blockSize1, buffer.data() + scope.startIndex1);
        std::copy (data + scope.blockSize1, data + size, buffer.data() + scope.startIndex2);
        return true;
    }

    // Hands every byte queued so far to read (const std::uint8_t*, size_t), in order.
    template <typename Read>
    void drain (Read&& read)
    {
        const auto scope = fifo.read (fifo.getNumReady());

        if (scope.blockSize1 > 0)
            read (buffer.data() + scope.startIndex1, (size_t) scope.blockSize1);

        if (scope.blockSize2 > 0)
            read (buffer.data() + scope.startIndex2, (size_t) scope.blockSize2);
    }

private:
    static constexpr int capacity = 1 << 14;

    juce::AbstractFifo fifo { capacity };
    std::array<std::uint8_t, capacity> buffer {};
};
} // namespace orvo::app
