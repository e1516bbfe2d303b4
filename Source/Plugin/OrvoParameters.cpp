#include "OrvoParameters.h"

#include "PluginTexts.h"

using namespace orvo::core;

namespace orvo::plugin
{
namespace
{
static_assert (texts::bandTypeChoices.size() == bandTypes.size(), "every band type needs its choice text");

juce::NormalisableRange<float> rangeOf (const ParameterSpec& spec)
{
    return { static_cast<float> (spec.range.minimum), static_cast<float> (spec.range.maximum), static_cast<float> (spec.step),
             static_cast<float> (spec.skew) };
}

// The names hosts list, and how each quantity's values are written and read.
const char* hostNameOf (const ParameterSpec& spec)
{
    switch (spec.quantity)
    {
        case Quantity::type:   return texts::typeName;
        case Quantity::freq:   return texts::frequencyName;
        case Quantity::gain:   return texts::gainName;
        case Quantity::q:      return texts::qName;
        case Quantity::on:     return texts::onName;
        case Quantity::master: break;
    }

    return texts::outputGainName;
}

juce::AudioParameterFloatAttributes floatAttributes (const ParameterSpec& spec)
{
    const auto attributes = juce::AudioParameterFloatAttributes().withLabel (spec.unit);

    if (spec.quantity == Quantity::freq)
        return attributes.withStringFromValueFunction (formatFrequency).withValueFromStringFunction (parseFrequency);

    if (spec.quantity == Quantity::q)
        return attributes.withStringFromValueFunction (formatQ).withValueFromStringFunction (parseQ);

    return attributes.withStringFromValueFunction (formatGain).withValueFromStringFunction (parseGain);
}

juce::ParameterID idOf (const juce::String& identifier)
{
    return { identifier, 0 };
}

const std::atomic<float>* rawValue (const juce::AudioProcessorValueTreeState& parameters, const juce::String& identifier)
{
    const auto* value = parameters.getRawParameterValue (identifier);
    jassert (value != nullptr);
    return value;
}

float load (const std::atomic<float>* value)
{
    return value->load (std::memory_order_relaxed);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using namespace juce;

    const StringArray typeChoices (texts::bandTypeChoices.data(), (int) texts::bandTypeChoices.size());

    AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& spec : parameterSpecs())
    {
        const auto id = idOf (spec.id);

        if (spec.quantity == Quantity::type)
            layout.add (std::make_unique<AudioParameterChoice> (id, hostNameOf (spec), typeChoices, (int) spec.defaultValue,
                                                                AudioParameterChoiceAttributes()));
        else if (spec.quantity == Quantity::on)
            layout.add (std::make_unique<AudioParameterBool> (id, hostNameOf (spec), spec.defaultValue > 0.5f, AudioParameterBoolAttributes()));
        else
            layout.add (std::make_unique<AudioParameterFloat> (id, hostNameOf (spec), rangeOf (spec), spec.defaultValue, floatAttributes (spec)));
    }

    return layout;
}

bool setPlainValue (juce::AudioProcessor& processor, const juce::String& identifier, float value)
{
    for (auto* parameter : processor.getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getParameterID() == identifier)
        {
            ranged->beginChangeGesture();
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));
            ranged->endChangeGesture();
            return true;
        }
    }

    return false;
}

juce::RangedAudioParameter* rangedParameter (juce::AudioProcessor& processor, int index)
{
    return dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]);
}

juce::String formatGain (float value, int)
{
    return juce::Decibels::toString (value);
}

juce::String formatFrequency (float value, int)
{
    if (value < 100.0f)
        return juce::String (juce::roundToInt (value));

    if (value < 1000.0f)
        return juce::String (juce::roundToInt (value)) + " Hz";

    return juce::String (value / 1000.0f, 2) + " kHz";
}

juce::String formatQ (float value, int)
{
    return juce::String (value, 2);
}

float parseGain (const juce::String& text)
{
    const auto trimmed = text.trim();

    // formatGain's text for levels at or below -100 dB.
    if (trimmed.startsWithIgnoreCase ("-inf"))
        return -100.0f;

    return trimmed.getFloatValue();
}

float parseFrequency (const juce::String& text)
{
    const auto trimmed = text.trim();
    const bool kilohertz = trimmed.endsWithIgnoreCase ("khz") || trimmed.endsWithIgnoreCase ("k");

    // In double, so "1.23 kHz" gives exactly 1230.
    return static_cast<float> (trimmed.getDoubleValue() * (kilohertz ? 1000.0 : 1.0));
}

float parseQ (const juce::String& text)
{
    return text.getFloatValue();
}

BandParameterValues::BandParameterValues (const juce::AudioProcessorValueTreeState& parameters, int bandIndex)
{
    const auto& ids = parameterIds::band (bandIndex);
    type = rawValue (parameters, ids.type);
    freq = rawValue (parameters, ids.freq);
    gain = rawValue (parameters, ids.gain);
    q = rawValue (parameters, ids.q);
    on = rawValue (parameters, ids.on);
}

BandSettings readBandSettings (const BandParameterValues& values)
{
    return bandSettingsFrom (static_cast<BandType> (static_cast<int> (load (values.type))), load (values.freq),
                             load (values.gain), load (values.q), load (values.on) > 0.5f);
}

BandSettings readBandSettings (const juce::AudioProcessorValueTreeState& parameters, int index)
{
    return readBandSettings (BandParameterValues (parameters, index));
}
} // namespace orvo::plugin
