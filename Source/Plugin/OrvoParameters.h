#pragma once

#include "EqDesign.h"
#include "ParameterRanges.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace orvo::plugin
{
// Identifier prefixes of the six bands; a band's parameters are prefix + "type",
// "freq", "gain", "q" and "on".
inline constexpr std::array<const char*, core::EqDesign::numBands> bandIdPrefixes { "b0_", "b1_", "b2_", "b3_", "b4_", "b5_" };

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Sets the parameter with this identifier in its own units, as a host's
// automation does (one gesture): through its range, snapped to its interval
// and limited. False when no parameter has that identifier.
bool setPlainValue (juce::AudioProcessor& processor, const juce::String& identifier, float value);

juce::String formatGain (float value, int maximumStringLength);
juce::String formatFrequency (float value, int maximumStringLength);
juce::String formatQ (float value, int maximumStringLength);

// Read back the texts above, and plain numbers, so a host that lets the user
// type a value's own text gets that value; the range then snaps and limits it.
float parseGain (const juce::String& text);
float parseFrequency (const juce::String& text);
float parseQ (const juce::String& text);

// The atomic plain values of one band's five parameters, looked up once.
struct BandParameterValues
{
    BandParameterValues (const juce::AudioProcessorValueTreeState& parameters, int bandIndex);

    const std::atomic<float>* type;
    const std::atomic<float>* freq;
    const std::atomic<float>* gain;
    const std::atomic<float>* q;
    const std::atomic<float>* on;
};

// The one rule by which the audio path and the display take a band's settings
// from the parameters: pass filters ignore the gain, only bells follow Q.
core::BandSettings readBandSettings (const BandParameterValues& values);
core::BandSettings readBandSettings (const juce::AudioProcessorValueTreeState& parameters, int index);
} // namespace orvo::plugin
