#include "FilterList.h"
#include "FilterListText.h"
#include "Parameters.h"

#include <cstdio>

namespace orvo::core::filterlist
{
namespace
{
// The shortest decimal that the reader reads back as the same float. A
// frequency never has exactly three decimals, which the format reads as a
// thousands separator ("1.250" is 1250 Hz): a fourth decimal, 0, is added.
std::string shortest (float value, bool frequency = false)
{
    for (int decimals = 0; decimals <= 12; ++decimals)
    {
        auto text = formatNumber ((double) value, decimals);

        if (const auto mark = text.find ('.'); frequency && mark != std::string::npos && text.size() - mark == 4)
            text += "0";

        if (const auto read = parseNumber (text, frequency); read.has_value() && (float) *read == value)
            return text;
    }

    char text[32];
    std::snprintf (text, sizeof (text), "%.9g", (double) value);
    return text;
}

std::string filterText (const BandSettings& band)
{
    const auto& traits = traitsOf (band.type);
    const auto fc = "Fc " + shortest (band.freq, true) + " Hz";
    const auto gain = traits.takesGain ? " Gain " + shortest (band.gain) + " dB" : std::string();
    const auto q = " Q " + shortest (traits.qOf (band.q));

    return std::string (traits.listWord) + " " + fc + gain + q;
}
} // namespace

std::string write (const FilterList& list)
{
    std::string text = "Preamp: " + shortest (list.outputGainDb) + " dB\n";

    for (size_t i = 0; i < list.bands.size(); ++i)
    {
        const auto& band = list.bands[i];

        if (band)
            text += "Filter " + std::to_string (i + 1) + (band->on ? ": ON " : ": OFF ") + filterText (*band) + "\n";
    }

    return text;
}
} // namespace orvo::core::filterlist
