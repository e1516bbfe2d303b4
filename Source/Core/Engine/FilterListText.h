#pragma once

// The words and numbers of a filter list's text, shared by its reader and writer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::core::filterlist
{
bool equalsIgnoringCase (std::string_view a, std::string_view b);

// Without the spaces and tabs at either end.
std::string_view trim (std::string_view text);

// Lines split at "\r\n", "\n" or "\r".
std::vector<std::string_view> splitLines (std::string_view text);

// Words split at white space; a number written together with its unit ("40Hz",
// "-3dB", "12dB") gives two words.
std::vector<std::string> words (std::string_view text);

// At most this many decimals, without trailing zeros; never "-0".
std::string formatNumber (double value, int decimals = 2);

// Reads a number written with '.' or ',' as its decimal mark. For frequencies,
// digit grouping as Room EQ Wizard writes it in some languages: with both marks,
// the last one is the decimal mark; a single mark followed by exactly three
// digits groups thousands ("1.250" or "1,250" is 1250 Hz), as Equalizer APO reads
// it; a mark repeated alone groups thousands.
std::optional<double> parseNumber (const std::string& written, bool frequency);
} // namespace orvo::core::filterlist
