#include "FilterList.h"
#include "FilterListText.h"
#include "ParameterRanges.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orvo::core::filterlist
{
namespace
{
// The shortest decimal that reads back (as read() reads it) as the same float.
std::string shortest (float value)
{
    if (value == 0.0f)
        return "0";

    for (int decimals = 0; decimals <= 12; ++decimals)
    {
        const auto text = formatNumber ((double) value, decimals);

        if ((float) std::strtod (text.c_str(), nullptr) == value)
            return text;
    }

    char text[32];
    std::snprintf (text, sizeof (text), "%.9g", (double) value);
    return text;
}

// A frequency never with exactly three decimals, which the format reads as a
// thousands separator ("1.250" is 1250 Hz): a fourth decimal, 0, is added.
std::string frequencyText (float hz)
{
    auto text = shortest (hz);
    const auto mark = text.find ('.');
    return mark != std::string::npos && text.size() - mark == 4 ? text + "0" : text;
}

std::string filterText (const BandSettings& band)
{
    const auto& traits = traitsOf (band.type);
    const auto fc = "Fc " + frequencyText (band.freq) + " Hz";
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
