#include "FilterListFile.h"

#include "FilterList.h"
#include "OrvoParameters.h"

#include <map>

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

void apply (juce::AudioProcessor& processor, const filterlist::FilterList& list)
{
    std::map<juce::String, float> values { { "master", list.outputGainDb } };

    for (size_t i = 0; i < list.bands.size(); ++i)
    {
        if (const auto& band = list.bands[i])
        {
            const juce::String prefix (bandIdPrefixes[i]);
            values[prefix + "type"] = (float) static_cast<int> (band->type);
            values[prefix + "freq"] = band->freq;
            values[prefix + "gain"] = band->gain;
            values[prefix + "q"] = band->q;
            values[prefix + "on"] = band->on ? 1.0f : 0.0f;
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
} // namespace

juce::Result importFilterList (juce::AudioProcessor& processor, const juce::File& file)
{
    std::string text;

    if (const auto result = readText (file, text); result.failed())
        return result;

    const auto reading = filterlist::read (text);

    if (! reading.list)
        return juce::Result::fail (reading.error.describe());

    apply (processor, *reading.list);
    return juce::Result::ok();
}

juce::String exportFilterList (const juce::AudioProcessorValueTreeState& parameters)
{
    filterlist::FilterList list;
    list.outputGainDb = parameters.getRawParameterValue ("master")->load();

    for (int i = 0; i < EqDesign::numBands; ++i)
        list.bands[(size_t) i] = readBandSettings (parameters, i);

    return juce::String::fromUTF8 (filterlist::write (list).c_str());
}
