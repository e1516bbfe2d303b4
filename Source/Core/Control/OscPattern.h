#pragma once

// OSC 1.0 address patterns: '?' (one character), '*' (any run), '[a-z]' and
// '[!...]' (one character of, or not of, a set) and '{one,two}' (one of the
// words). None of them matches '/', so a pattern matches only addresses with
// as many parts as it has. Matching follows every way a pattern can go at
// once, one address character at a time: its time grows with the address's
// length times the pattern's, never exponentially ('*****...x' included).

#include <optional>
#include <string>
#include <vector>

namespace orvo::core
{
class OscPattern
{
public:
    // The pattern, or nothing when it is malformed (an unclosed '[' or '{',
    // brackets inside braces, a '{' in braces).
    static std::optional<OscPattern> compile (const std::string& pattern);

    bool matches (const std::string& address) const;

private:
    // One step of the pattern: a set of characters, any run of characters,
    // or a choice of words.
    struct Step
    {
        enum class Kind
        {
            oneOf,
            anyRun,
            oneWordOf
        };

        Kind kind = Kind::oneOf;
        std::vector<bool> characters;   // oneOf: by character code, 0 to 127
        std::vector<std::string> words; // oneWordOf
    };

    std::vector<Step> steps;
};
} // namespace orvo::core
