#include "FilterListFile.h"

#include "FilterList.h"
#include "OrvoParameters.h"

#include <cmath>
#include <map>

using namespace orvo::core;

namespace orvo::plugin
{
namespace
{
// Filter lists are a few hundred bytes; a larger file is something else.
constexpr juce::int64 largestList = 1 << 20;

// The file's text as UTF-8: UTF-16 with a byte order mark converted, a UTF-8 one dropped.
juce::Result readText (const juce::File& file, std::string& text)
{
    juce::MemoryBlock data;

    if (! file.existsAsFile())
        return juce::Result::fail ("the file cannot be read");

    if (file.getSize() > largestList)
        return juce::Result::fail ("the file is too large for a filter list");

    if (! file.loadFileAsData (data))
        return juce::Result::fail ("the file cannot be read");

    const auto* bytes = static_cast<const unsigned char*> (data.getData());
    const auto size = data.getSize();
    const bool utf16 = size >= 2 && ((bytes[0] == 0xff && bytes[1] == 0xfe) || (bytes[0] == 0xfe && bytes[1] == 0xff));

    if (utf16)
    {
        text = juce::String::createStringFromData (data.getData(), (int) size).toStdString();
        return juce::Result::ok();
    }

    text.assign (static_cast<const char*> (data.getData()), size);

    if (text.find ('\0') != std::string::npos)
        return juce::Result::fail ("this is not a text file");

    if (text.rfind ("\xef\xbb\xbf", 0) == 0)
        text.erase (0, 3);

    return juce::Result::ok();
}

// The value with the fewest decimals that the parameter takes as this very
// value: a gain of -2.2 dB is held as -2.1999989 after its normalisation, and a
// list should say -2.2.
float plainestValue (const juce::RangedAudioParameter& parameter, float value)
{
    const auto held = parameter.convertFrom0to1 (parameter.convertTo0to1 (value));

    for (int decimals = 0; decimals < 9; ++decimals)
    {
        const auto scale = std::pow (10.0, decimals);
        const auto candidate = static_cast<float> (std::round (value * scale) / scale);

        if (parameter.convertFrom0to1 (parameter.convertTo0to1 (candidate)) == held)
            return candidate;
    }

    return value;
}

} // namespace

void applyFilterList (juce::AudioProcessor& processor, const filterlist::FilterList& list)
{
    std::map<juce::String, float> values { { parameterIds::master, list.outputGainDb } };

    for (size_t i = 0; i < list.bands.size(); ++i)
    {
        if (const auto& band = list.bands[i])
        {
            const auto& ids = parameterIds::band ((int) i);
            values[ids.type] = (float) static_cast<int> (band->type);
            values[ids.freq] = band->freq;
            values[ids.gain] = band->gain;
            values[ids.q] = band->q;
            values[ids.on] = band->on ? 1.0f : 0.0f;
        }
    }

    // Every parameter is set once: to the list's value, or to its default.
    for (auto* parameter : processor.getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto value = values.find (ranged->getParameterID());
            ranged->setValueNotifyingHost (value != values.end() ? ranged->convertTo0to1 (value->second)
                                                                 : ranged->getDefaultValue());
        }
    }
}

FilterListImport readFilterList (const juce::File& file, bool fit)
{
    FilterListImport result;
    std::string text;

    if (const auto read = readText (file, text); read.failed())
    {
        result.error = read.getErrorMessage();
        return result;
    }

    const auto reading = filterlist::read (text);

    if (reading.list)
    {
        auto held = *reading.list;

        for (auto& band : held.bands)
            if (band)
                band->freq = (float) filterfit::onFrequencyStep (band->freq);

        result.settings = reading.list;
        result.deviation = filterfit::deviation (*reading.filters, held);
        return result;
    }

    result.error = juce::String::fromUTF8 (reading.error.describe().c_str());
    result.fittable = reading.filters.has_value();

    if (! fit || ! reading.filters)
        return result;

    const auto fitted = filterfit::fit (*reading.filters);

    if (! fitted.error.empty())
    {
        result.error = juce::String::fromUTF8 (fitted.error.c_str());
        result.fittable = false;
        return result;
    }

    result.settings = fitted.settings;
    result.fitted = true;
    result.deviation = fitted.deviation;
    return result;
}

juce::Result importFilterList (juce::AudioProcessor& processor, const juce::File& file)
{
    const auto list = readFilterList (file, false);

    if (! list.settings)
        return juce::Result::fail (list.error);

    applyFilterList (processor, *list.settings);
    return juce::Result::ok();
}

juce::String exportFilterList (const juce::AudioProcessorValueTreeState& parameters)
{
    const auto plainest = [&] (const juce::String& identifier, float value)
    {
        return plainestValue (*parameters.getParameter (identifier), value);
    };

    filterlist::FilterList list;
    list.outputGainDb = plainest (parameterIds::master, parameters.getRawParameterValue (parameterIds::master)->load());

    for (int i = 0; i < EqDesign::numBands; ++i)
    {
        const auto& ids = parameterIds::band (i);
        auto band = readBandSettings (parameters, i);
        band.freq = plainest (ids.freq, band.freq);
        band.gain = plainest (ids.gain, band.gain);
        band.q = plainest (ids.q, band.q);
        list.bands[(size_t) i] = band;
    }

    return juce::String::fromUTF8 (filterlist::write (list).c_str());
}
} // namespace orvo::plugin
