#pragma once

// The equaliser's filter design and cascade: plain C++, no framework types, so
// the audio path and the response display share one reproducible definition.

#include "BandTypes.h"

#include <array>
#include <cmath>

// Tests reach the design's state through it.
struct EqDesignTestView;

namespace orvo::core
{
struct BandSettings
{
    BandType type = BandType::Bell;
    float freq = 1000.0f;
    float gain = 0.0f;
    float q = defaultQ;
    bool on = true;

    bool operator== (const BandSettings& other) const
    {
        return type == other.type && freq == other.freq && gain == other.gain && q == other.q && on == other.on;
    }

    bool operator!= (const BandSettings& other) const { return ! operator== (other); }
};

// A band's settings as its filter takes them from a band's five values: the
// gain and Q only where its type takes them.
inline BandSettings bandSettingsFrom (BandType type, float freq, float gain, float q, bool on)
{
    const auto& traits = traitsOf (type);
    return { type, freq, traits.gainOf (gain), traits.qOf (q), on };
}

// One second-order section, already divided by a0.
struct BiquadCoefficients
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

// One band's history for one channel.
struct BiquadState
{
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
};

// Six bands, their filter history per channel and the output gain, designed
// for one sample rate. The audio thread owns one; the display builds its own.
class EqDesign
{
public:
    static constexpr int numBands = 6;
    static constexpr int maxChannels = 2;

    // Sets the rate (44100 when not positive), clears the history and redesigns every band.
    void prepare (double newSampleRate);

    // Stores a band's settings and designs it, only when they changed: a design
    // is a pure function of the settings and the rate, so the bits are the same.
    // True when it redesigned. index must be 0 to 5.
    bool setBand (int index, const BandSettings& settings);

    // The linear gain applied after the six sections.
    void setMasterGain (float linearGain) noexcept { masterGain = linearGain; }

    float getSampleRate() const noexcept { return sampleRate; }
    float getMasterGain() const noexcept { return masterGain; }
    const BandSettings& getBand (int index) const { return bands[(size_t) index]; }
    const BiquadCoefficients& getCoefficients (int index) const { return coefficients[(size_t) index]; }

    // Combined response of the six sections in dB, without the master gain.
    float magnitudeDb (float frequencyHz) const;

    // Runs numChannels (0 to 2) channels through the cascade and the master gain;
    // input and output may be the same memory.
    void process (const float* const* input, float* const* output, int numChannels, int numSamples);

private:
    // Tests pin the history and coefficients bit for bit through it.
    friend struct ::EqDesignTestView;

    // Designs coefficients[index] from bands[index].
    void updateBand (int index);
    void clearNonFiniteHistory (int numChannels);

    float sampleRate = 44100.0f;
    float masterGain = 1.0f;
    std::array<BandSettings, numBands> bands {};
    std::array<std::array<BiquadState, numBands>, maxChannels> history {};
    std::array<BiquadCoefficients, numBands> coefficients {};
};

// The response and its display run from 20 Hz to 20 kHz on a logarithmic
// scale: its lower end and its span, as base-10 logarithms of hertz.
inline constexpr float responseLowHz = 20.0f, responseHighHz = 20000.0f;
inline float responseLogLow() { return std::log10 (responseLowHz); }
inline float responseLogSpan() { return std::log10 (responseHighHz) - responseLogLow(); }

// How many points the drawn curves are computed at, in the window and on the page.
inline constexpr int responseCurvePoints = 256;

// Frequency of point k of a response of count points, spaced logarithmically
// from 20 Hz to 20 kHz, both ends included; a single point sits at 20 Hz.
float responseFrequency (int k, int count);
} // namespace orvo::core
