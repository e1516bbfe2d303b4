#include "OrvoParameters.h"

#include "PluginTexts.h"

using namespace orvo::core;

namespace orvo::plugin
{
namespace
{
static_assert (texts::bandTypeChoices.size() == bandTypes.size(), "every band type needs its choice text");

BandType defaultType (int bandIndex)
{
    if (bandIndex == 0 || bandIndex == 4)
        return BandType::LowShelf;

    return bandIndex == 5 ? BandType::HighPass : BandType::Bell;
}

juce::NormalisableRange<float> rangeOf (ParameterRange range, float interval = 0.0f, float skew = 1.0f)
{
    return { static_cast<float> (range.minimum), static_cast<float> (range.maximum), interval, skew };
}

float defaultFrequency (int bandIndex)
{
    if (bandIndex == 0 || bandIndex == 4)
        return 250.0f;

    return bandIndex == 5 ? 80.0f : 1000.0f;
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

    layout.add (std::make_unique<AudioParameterFloat> (idOf (parameterIds::master), texts::outputGainName,
                                                       rangeOf (outputGainRangeDb), 0.0f,
                                                       AudioParameterFloatAttributes()
                                                           .withLabel ("dB")
                                                           .withStringFromValueFunction (formatGain)
                                                           .withValueFromStringFunction (parseGain)));

    for (int i = 0; i < EqDesign::numBands; ++i)
    {
        const auto& ids = parameterIds::band (i);

        layout.add (std::make_unique<AudioParameterChoice> (idOf (ids.type), texts::typeName, typeChoices,
                                                            static_cast<int> (defaultType (i)),
                                                            AudioParameterChoiceAttributes()));
        layout.add (std::make_unique<AudioParameterFloat> (idOf (ids.freq), texts::frequencyName,
                                                           rangeOf (frequencyRangeHz, static_cast<float> (frequencyStepHz), 0.25f),
                                                           defaultFrequency (i),
                                                           AudioParameterFloatAttributes()
                                                               .withLabel ("Hz")
                                                               .withStringFromValueFunction (formatFrequency)
                                                               .withValueFromStringFunction (parseFrequency)));
        layout.add (std::make_unique<AudioParameterFloat> (idOf (ids.gain), texts::gainName,
                                                           rangeOf (bandGainRangeDb), 0.0f,
                                                           AudioParameterFloatAttributes()
                                                               .withLabel ("dB")
                                                               .withStringFromValueFunction (formatGain)
                                                               .withValueFromStringFunction (parseGain)));
        layout.add (std::make_unique<AudioParameterFloat> (idOf (ids.q), texts::qName,
                                                           rangeOf (qRange), defaultQ,
                                                           AudioParameterFloatAttributes()
                                                               .withStringFromValueFunction (formatQ)
                                                               .withValueFromStringFunction (parseQ)));
        layout.add (std::make_unique<AudioParameterBool> (idOf (ids.on), texts::onName, false,
                                                          AudioParameterBoolAttributes()));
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

core::BandParameterTable bandParameterTable (juce::AudioProcessor& processor)
{
    const auto indexOf = [&] (const juce::String& identifier)
    {
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getParameterID() == identifier)
                return parameter->getParameterIndex();

        jassertfalse;
        return -1;
    };

    core::BandParameterTable table;

    for (int i = 0; i < EqDesign::numBands; ++i)
    {
        const auto& ids = parameterIds::band (i);
        table[(size_t) i] = { indexOf (ids.type), indexOf (ids.freq), indexOf (ids.gain), indexOf (ids.q), indexOf (ids.on) };
    }

    return table;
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
