/*
 * Compiles an OSC address pattern into a list of steps and tests addresses against it. A step
 * takes one character of a set, any run of characters, or one of several words. Matching never
 * goes back: it keeps the set of places the pattern could be at and moves them all on with each
 * address character. The address matches if the place behind the last step is in the set once the
 * characters are used up. A compiled pattern is not changed by matching, so it can be used for any
 * number of addresses.
 */
#include "OscPattern.h"

#include <algorithm>

namespace orvo::core
{
namespace
{
// Sets cover the codes 0 to 127; a byte above that is in no set.
constexpr int numCharacters = 128;

// What '?' and a bracketed set may match: any character but the part separator.
bool isWildcardCharacter (int c)
{
    return c >= 0 && c < numCharacters && c != '/';
}
} // namespace

// Each turn of the loop takes one construct and adds its step. For brackets and braces i is put on
// the closing character, and the loop's own increment then goes past it. An empty pattern gives no
// steps and matches the empty address alone.
std::optional<OscPattern> OscPattern::compile (const std::string& pattern)
{
    OscPattern compiled;
    auto& steps = compiled.steps;

    for (size_t i = 0; i < pattern.size(); ++i)
    {
        const char c = pattern[i];
        Step step;
        // A step begins as a set with nothing in it; the branches below fill it or turn it into
        // another kind.
        step.characters.assign (numCharacters, false);

        if (c == '*')
        {
            // A run of stars is one star.
            if (steps.empty() || steps.back().kind != Step::Kind::anyRun)
                steps.push_back ({ Step::Kind::anyRun, {}, {} });

            continue;
        }

        if (c == '?')
        {
            for (int k = 0; k < numCharacters; ++k)
                step.characters[(size_t) k] = isWildcardCharacter (k);
        }
        else if (c == '[')
        {
            const auto close = pattern.find (']', i + 1);

            if (close == std::string::npos)
                return std::nullopt;

            auto first = i + 1;
            // '!' negates in first place only; further on it is a character like any other.
            const bool negated = first < close && pattern[first] == '!';

            if (negated)
                ++first;

            // A set that lists nothing, "[]" or "[!]", is malformed.
            if (first == close)
                return std::nullopt;

            std::vector<bool> listed ((size_t) numCharacters, false);

            for (auto k = first; k < close; ++k)
            {
                // Read as unsigned, so that a byte above 127 cannot become a negative index.
                int low = (unsigned char) pattern[k], high = low;

                // A '-' between two characters is a range; first or last, it is itself.
                if (k + 2 < close && pattern[k + 1] == '-')
                {
                    high = (unsigned char) pattern[k + 2];
                    k += 2;
                }

                // The ends may come in either order, so "[c-a]" lists the same as "[a-c]". The
                // part of a range above 127 is cut off.
                for (int code = std::min (low, high); code <= std::max (low, high) && code < numCharacters; ++code)
                    listed[(size_t) code] = true;
            }

            // Comparing with negated flips the list where needed, while the wildcard test keeps
            // '/' out even of a negated set.
            for (int k = 0; k < numCharacters; ++k)
                step.characters[(size_t) k] = isWildcardCharacter (k) && listed[(size_t) k] != negated;

            i = close;
        }
        else if (c == '{')
        {
            const auto close = pattern.find ('}', i + 1);

            if (close == std::string::npos)
                return std::nullopt;

            step.kind = Step::Kind::oneWordOf;
            step.characters.clear();
            std::string word;

            // Runs up to and including the closing brace, which ends the last word as a comma ends
            // the others. Empty words are kept: "{a,}" gives "a" and "", and the empty one lets
            // the step match no characters.
            for (auto k = i + 1; k <= close; ++k)
            {
                const char w = pattern[k];

                if (w == ',' || w == '}')
                {
                    step.words.push_back (word);
                    word.clear();
                }
                else if (w == '{' || w == '[' || w == ']' || w == '*' || w == '?')
                {
                    return std::nullopt;
                }
                else
                {
                    word += w;
                }
            }

            i = close;
        }
        else if ((unsigned char) c < numCharacters)
        {
            // A ']' or '}' without its opening partner comes here and stands for itself. For a
            // byte above 127 the set stays empty, and a pattern with such a step matches nothing.
            step.characters[(size_t) (unsigned char) c] = true;
        }

        steps.push_back (std::move (step));
    }

    return compiled;
}

bool OscPattern::matches (const std::string& address) const
{
    // Every place the pattern can be at: before step i (its own state), or
    // inside a word of a choice, past its first k characters.
    struct Place
    {
        size_t step;
        size_t word;
        size_t consumed;
    };

    // For "a{bc,d}" the places are: 0 before 'a', 1 before the choice, 2 inside "bc" after its
    // 'b', and 3 the end; startOfStep holds 0, 1 and 3. A word of one character has no inner
    // place.
    std::vector<Place> places;
    std::vector<size_t> startOfStep;

    for (size_t i = 0; i < steps.size(); ++i)
    {
        startOfStep.push_back (places.size());
        places.push_back ({ i, 0, 0 });

        for (size_t w = 0; w < steps[i].words.size(); ++w)
            for (size_t k = 1; k < steps[i].words[w].size(); ++k)
                places.push_back ({ i, w, k });
    }

    const auto end = places.size();
    // The end is entered like one more step, so startOfStep[step + 1] also exists for the last
    // step.
    startOfStep.push_back (end);
    places.push_back ({ steps.size(), 0, 0 });

    std::vector<bool> active (places.size()), next (places.size());

    // Enters a place and every place reached from it without a character.
    const auto enter = [&] (std::vector<bool>& set, size_t place, const auto& self) -> void
    {
        // A place already in the set has had its followers entered too. This stops repeated work
        // when several ways lead to the same place.
        if (set[place])
            return;

        set[place] = true;
        const auto& p = places[place];

        // The end has nothing after it, and inside a word a character is still due.
        if (p.step == steps.size() || p.consumed != 0)
            return;

        const auto& step = steps[p.step];
        const bool canBeEmpty = step.kind == Step::Kind::anyRun
                                || std::any_of (step.words.begin(), step.words.end(), [] (const std::string& w)
        {
            return w.empty();
        });

        // What can match nothing is also left at once: entering the star of "a*" enters the end as
        // well, so "a" matches. The lambda is handed to itself because it cannot use its own name.
        if (canBeEmpty)
            self (set, startOfStep[p.step + 1], self);
    };

    enter (active, startOfStep[0], enter);

    for (const char character : address)
    {
        const int c = (unsigned char) character;
        // After the swap this still holds the places of an earlier character.
        std::fill (next.begin(), next.end(), false);

        for (size_t place = 0; place < places.size(); ++place)
        {
            // The end has no step to look up, and a pattern that is finished while characters
            // remain is a way that fails.
            if (! active[place] || place == end)
                continue;

            const auto& p = places[place];
            const auto& step = steps[p.step];
            const auto after = startOfStep[p.step + 1];

            if (p.consumed != 0)
            {
                const auto& word = step.words[p.word];

                // The inner places of a word lie side by side, so place + 1 is one character
                // further in the same word.
                if (word[p.consumed] == character)
                    enter (next, p.consumed + 1 == word.size() ? after : place + 1, enter);

                continue;
            }

            switch (step.kind)
            {
                case Step::Kind::oneOf:
                    if (c < numCharacters && step.characters[(size_t) c])
                        enter (next, after, enter);
                    break;

                case Step::Kind::anyRun:
                    // The star stays where it is, and entering it again also enters the step after
                    // it, so both ways stay open.
                    if (c != '/')
                        enter (next, place, enter);
                    break;

                case Step::Kind::oneWordOf:
                {
                    // The inner places of word w follow one another from startOfStep + 1.
                    auto inner = place + 1;

                    for (const auto& word : step.words)
                    {
                        if (! word.empty() && word[0] == character)
                            enter (next, word.size() == 1 ? after : inner, enter);

                        // A word has one inner place fewer than it has characters. In "{bc,def}"
                        // the place of "bc" is at place + 1, so those of "def" begin at place + 2.
                        inner += word.empty() ? 0 : word.size() - 1;
                    }
                    break;
                }
            }
        }

        std::swap (active, next);
    }

    return active[end];
}
} // namespace orvo::core
