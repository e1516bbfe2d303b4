/*
 * Turns a filter list's text into lines, words and numbers, and numbers back into text. splitLines
 * and trim return views into the caller's text, while words returns copies. numberLength finds
 * where a number ends: words uses it to cut off a unit, and parseNumber to refuse a word with
 * anything after its number. The writer passes formatNumber's output back through parseNumber, so
 * a change to either one affects the decimals it picks.
 */
#include "FilterListText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orvo::core::filterlist
{
namespace
{
std::string lower (std::string_view text)
{
    std::string result (text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7f can be.
    std::transform (result.begin(), result.end(), result.begin(), [] (unsigned char c)
    {
        return (char) std::tolower (c);
    });
    return result;
}

// A number at the start of token: sign, digits with '.' or ',' separators, exponent.
size_t numberLength (std::string_view token)
{
    size_t i = 0;

    if (i < token.size() && (token[i] == '+' || token[i] == '-'))
        ++i;

    const auto mantissa = i;

    while (i < token.size() && (std::isdigit ((unsigned char) token[i]) || token[i] == '.' || token[i] == ','))
        ++i;

    // At least one digit is required, so a lone "-", "." or "+," has length 0 and counts as a
    // word.
    if (i == mantissa || std::none_of (token.begin() + (long) mantissa, token.begin() + (long) i, [] (char c)
    {
        return std::isdigit ((unsigned char) c);
    }))
        return 0;

    // An exponent counts only when a digit follows it. "2e3Hz" has a number of length 3, but in
    // "2em" the number ends after the 2 and the e belongs to the unit.
    if (i + 1 < token.size() && (token[i] == 'e' || token[i] == 'E'))
    {
        auto j = i + 1;

        if (token[j] == '+' || token[j] == '-')
            ++j;

        if (j < token.size() && std::isdigit ((unsigned char) token[j]))
        {
            while (j < token.size() && std::isdigit ((unsigned char) token[j]))
                ++j;

            i = j;
        }
    }

    return i;
}

// Room EQ Wizard groups thousands with a no-break space in some languages
// ("1 275"), as UTF-8, as the lone Latin-1 byte when the file is in a Windows code
// page (which Equalizer APO falls back to), or as the narrow no-break space that
// newer Java versions use for French.
std::string withoutSpaceGrouping (std::string word)
{
    // The two-byte form must go before the lone "\xa0": removing that byte first would leave a
    // stray "\xc2" inside the number.
    for (const char* space : { "\xc2\xa0", "\xe2\x80\xaf", "\xa0" })
        for (auto at = word.find (space); at != std::string::npos; at = word.find (space))
            word.erase (at, std::string_view (space).size());

    return word;
}
} // namespace

bool equalsIgnoringCase (std::string_view a, std::string_view b)
{
    return lower (a) == lower (b);
}

std::string_view trim (std::string_view text)
{
    const auto isSpace = [] (char c)
    {
        return c == ' ' || c == '\t' || c == '\f' || c == '\v';
    };

    while (! text.empty() && isSpace (text.front()))
        text.remove_prefix (1);

    while (! text.empty() && isSpace (text.back()))
        text.remove_suffix (1);

    return text;
}

// The views point into text, which must outlive them. Blank lines are kept as empty views, so
// positions match line numbers, but a line break at the very end adds no extra line.
std::vector<std::string_view> splitLines (std::string_view text)
{
    std::vector<std::string_view> lines;
    size_t start = 0;

    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '\n' && text[i] != '\r')
            continue;

        lines.push_back (text.substr (start, i - start));

        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;

        start = i + 1;
    }

    if (start < text.size())
        lines.push_back (text.substr (start));

    return lines;
}

std::vector<std::string> words (std::string_view text)
{
    std::vector<std::string> result;
    size_t i = 0;

    while (i < text.size())
    {
        while (i < text.size() && std::isspace ((unsigned char) text[i]))
            ++i;

        const auto start = i;

        while (i < text.size() && ! std::isspace ((unsigned char) text[i]))
            ++i;

        if (i == start)
            break;

        const auto word = text.substr (start, i - start);
        const auto number = numberLength (word);

        // Only a letter splits the word. A number grouped with a no-break space stays whole in the
        // C locale, and parseNumber can then remove the space.
        if (number > 0 && number < word.size() && std::isalpha ((unsigned char) word[number]))
        {
            result.emplace_back (word.substr (0, number));
            result.emplace_back (word.substr (number));
        }
        else
        {
            result.emplace_back (word);
        }
    }

    return result;
}

std::string formatNumber (double value, int decimals)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.*f", decimals, value);
    std::string s (text);

    // Zeros are stripped only after a decimal point, otherwise "100" would shrink to "1". "2.50"
    // becomes "2.5", and "3.00" becomes "3." and then "3".
    if (s.find ('.') != std::string::npos)
    {
        s.erase (s.find_last_not_of ('0') + 1);

        if (s.back() == '.')
            s.pop_back();
    }

    // A small negative value can round to this: -0.001 at two decimals is "-0.00", then "-0".
    return s == "-0" ? "0" : s;
}

std::optional<double> parseNumber (const std::string& written, bool frequency)
{
    const auto word = frequency ? withoutSpaceGrouping (written) : written;

    if (word.empty() || numberLength (word) != word.size())
        return {};

    const auto exponent = word.find_first_of ("eE");
    auto mantissa = word.substr (0, exponent);
    const auto rest = exponent == std::string::npos ? std::string() : word.substr (exponent);
    const auto marks = std::count_if (mantissa.begin(), mantissa.end(), [] (char c)
    {
        return c == '.' || c == ',';
    });
    const auto last = mantissa.find_last_of (".,");
    const bool bothKinds = mantissa.find ('.') != std::string::npos && mantissa.find (',') != std::string::npos;

    // Outside frequencies there is no grouping, so a gain of "1,234.5" is refused rather than
    // guessed.
    if (marks > 1 && ! frequency)
        return {};

    std::string digits;

    for (size_t i = 0; i < mantissa.size(); ++i)
    {
        const bool mark = mantissa[i] == '.' || mantissa[i] == ',';
        // With several marks, "1.234,5" keeps only the last and gives 1234.5, while "1.234.567"
        // loses them all and gives 1234567.
        const bool grouping = mark && (marks > 1 ? (! bothKinds || i != last) : false);

        if (! grouping)
            digits += mark ? '.' : mantissa[i];
    }

    // A nonzero digit must stand before the mark, so "0.125" stays a fraction while "1.250"
    // becomes 1250. An exponent also rules grouping out: "1.250e1" is 12.5.
    const auto firstDigit = mantissa.find_first_of ("123456789");
    const bool groupedThousands = frequency && marks == 1 && rest.empty() && mantissa.size() - last == 4
                                  && firstDigit != std::string::npos && firstDigit < last;

    if (groupedThousands)
        digits.erase (digits.find ('.'), 1);

    char* end = nullptr;
    const auto text = digits + rest;
    const double value = std::strtod (text.c_str(), &end);

    // Refuses anything strtod did not read to the end, and a value too large for a double, such as
    // "1e999", which comes back infinite.
    if (end != text.c_str() + text.size() || ! std::isfinite (value))
        return {};

    return value;
}
} // namespace orvo::core::filterlist
