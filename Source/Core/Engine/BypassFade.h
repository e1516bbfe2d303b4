#pragma once

// The click-free bypass of the whole equaliser: a linear crossfade between the
// processed and the dry signal, fadeSeconds long, moving one step a sample
// toward the side asked for. Faded out, the output is the dry signal itself.
// Runs on the audio thread: no allocation, no lock.

#include <algorithm>
#include <cmath>

namespace orvo::core
{
class BypassFade
{
public:
    static constexpr double fadeSeconds = 0.01;

    // A new rate ends any fade where it was heading.
    void prepare (double sampleRate)
    {
        length = std::max (1, (int) std::lround (sampleRate * fadeSeconds));
        position = heading == Heading::dry ? 0 : length;
    }

    int getLength() const noexcept { return length; }

    // True while the output is the processed signal alone and stays so.
    bool isProcessing (bool bypass) const noexcept { return ! bypass && position == length; }

    // Mixes dry into processed, in place, sample by sample: with p steps of
    // length toward the processed side, out = processed * (p / length) +
    // dry * (1 - p / length), and at p = 0 the dry sample itself.
    void process (const float* const* dry, float* const* processed, int numChannels, int numSamples, bool bypass) noexcept
    {
        heading = bypass ? Heading::dry : Heading::processed;
        const int target = bypass ? 0 : length;

        for (int i = 0; i < numSamples; ++i)
        {
            if (position != target)
                position += bypass ? -1 : 1;

            const float wet = (float) position / (float) length;

            for (int ch = 0; ch < numChannels; ++ch)
            {
                if (position == 0)
                    processed[ch][i] = dry[ch][i];
                else if (position != length)
                    processed[ch][i] = processed[ch][i] * wet + dry[ch][i] * (1.0f - wet);
            }
        }
    }

private:
    enum class Heading
    {
        processed,
        dry
    };

    int length = 480;
    int position = 480;
    Heading heading = Heading::processed;
};
} // namespace orvo::core
