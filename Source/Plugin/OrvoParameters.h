#pragma once

#include "EqDesign.h"
#include "ParameterIds.h"
#include "Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <utility>

namespace orvo::plugin
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Sets the parameter with this identifier in its own units, as a host's
// automation does (one gesture): through its range, snapped to its interval
// and limited. False when no parameter has that identifier.
bool setPlainValue (juce::AudioProcessor& processor, const juce::String& identifier, float value);

// The parameter at this index of getParameters(), or nullptr when there is none.
juce::RangedAudioParameter* rangedParameter (juce::AudioProcessor& processor, int index);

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

namespace detail
{
template <typename Make, size_t... index>
auto makePerBand (Make& make, std::index_sequence<index...>)
{
    return std::array<decltype (make (0)), sizeof...(index)> { make ((int) index)... };
}
} // namespace detail

// An array of make (bandIndex) for every band, band 0 first, for what can be
// neither default-constructed nor copied.
template <typename Make>
auto makePerBand (Make&& make)
{
    return detail::makePerBand (make, std::make_index_sequence<core::EqDesign::numBands>());
}

// The one rule by which the audio path and the display take a band's settings
// from the parameters: pass filters ignore the gain, only bells follow Q.
core::BandSettings readBandSettings (const BandParameterValues& values);
core::BandSettings readBandSettings (const juce::AudioProcessorValueTreeState& parameters, int index);
} // namespace orvo::plugin
