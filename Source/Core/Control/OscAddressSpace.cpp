/*
 * Turns one OSC message into a control request, or into a sentence saying why it is refused. An
 * address with pattern characters is compared with the parameters' addresses alone; any other is
 * stripped of its prefix, tried against the fixed names, and looked up among the parameter
 * identifiers last. The helpers above the interpreter check the arguments and build the request,
 * so addresses of one kind share their rules and wording. Nothing is carried out here and the
 * interpreter keeps no state. The subscriber list at the end is separate: a bounded set of
 * endpoints without duplicates.
 */
#include "OscAddressSpace.h"
#include "MidiControl.h"
#include "OscPattern.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvo::core
{
namespace
{
constexpr const char* snapshotPrefix = "snapshot/";
constexpr const char* patternCharacters = "?*[]{}";

bool isNumber (const OscArgument& argument)
{
    // std::string's find does not count the terminating zero, so an argument whose type was never
    // set (0) is no number.
    return std::string ("ifdhTF").find (argument.type) != std::string::npos;
}

// The type tags as OSC writes them, for refusals: a float and a string give ",fs", no arguments
// give ",".
std::string describe (const std::vector<OscArgument>& arguments)
{
    std::string types (",");
    for (const auto& argument : arguments)
        types += argument.type;
    return types;
}

// A message that takes one whole number from first to last, made into its request.
template <typename MakeRequest>
OscInterpretation numberedRequest (const std::string& address, const std::vector<OscArgument>& arguments, int first, int last,
                                   const std::string& what, MakeRequest makeRequest)
{
    if (arguments.size() != 1 || ! isNumber (arguments[0]))
        return address + " expects one number, got " + describe (arguments);

    const auto number = arguments[0].value;

    // Written as a negated range so that NaN, which fails both comparisons, is refused too. The
    // range is settled before the cast to int below, which would be undefined for a double that
    // does not fit. With first 1, 0 fails the range and 1.5 fails the floor test.
    if (! (number >= first && number <= last) || number != std::floor (number))
        return address + " expects " + what;

    return ControlRequest (makeRequest (static_cast<int> (number)));
}

// No argument asks for the parameters' values, one number sets them all to it. The indices are
// positions in the caller's parameter list; a pattern may bring several.
OscInterpretation parameterRequest (std::vector<int> parameters, const std::string& address, const std::vector<OscArgument>& arguments)
{
    if (arguments.empty())
        return request::QueryParameters { std::move (parameters) };

    if (arguments.size() != 1 || ! isNumber (arguments[0]))
        return address + " expects one number or none, got " + describe (arguments);

    // Stops NaN and infinities that were sent as such; 1e39 is finite as a double and gets past
    // here, to be caught after the narrowing.
    if (! std::isfinite (arguments[0].value))
        return address + " got a value that is not finite";

    request::SetParameters request { std::move (parameters), static_cast<float> (arguments[0].value) };

    // A double beyond a float's range would become infinite.
    if (! std::isfinite (request.value))
        return address + " got a value that is not finite";

    return request;
}
} // namespace

// The order of the checks matters: a fixed name wins over a parameter with the same identifier.
// Parameters are returned as positions in parameterIds, so whoever carries out the request must
// use the same list in the same order.
OscInterpretation interpretOscMessage (const std::string& address, const std::vector<OscArgument>& arguments,
                                       const std::vector<std::string>& parameterIds)
{
    // Tested before the prefix, because the pattern may cover the prefix itself. Requests such as
    // undo are not candidates: "/orvo/und?" reaches a parameter or nothing.
    if (address.find_first_of (patternCharacters) != std::string::npos)
    {
        const auto pattern = OscPattern::compile (address);

        if (! pattern)
            return "malformed address pattern " + address;

        // Filled in list order, so the indices ascend and none comes twice.
        std::vector<int> matched;

        for (size_t i = 0; i < parameterIds.size(); ++i)
            if (pattern->matches (oscPrefix + parameterIds[i]))
                matched.push_back ((int) i);

        if (matched.empty())
            return "no parameter matches " + address;

        return parameterRequest (std::move (matched), address, arguments);
    }

    // rfind from position 0 can only find the prefix at the very start, which makes this a
    // starts-with test.
    if (address.rfind (oscPrefix, 0) != 0)
        return "unknown address " + address;

    const auto name = address.substr (std::string (oscPrefix).size());

    // Requests that take no arguments.
    const std::pair<const char*, ControlRequest> plainRequests[] {
        { "dump", request::Dump {} },
        { "subscribe", request::Subscribe {} },
        { "unsubscribe", request::Unsubscribe {} },
        { "undo", request::Undo {} },
        { "redo", request::Redo {} },
        { "ab/copy", request::CopyAb { otherSetting } },
    };

    for (const auto& [plainName, request] : plainRequests)
    {
        if (name != plainName)
            continue;

        // An argument is refused rather than ignored: "/orvo/undo" with a float 1 changes nothing.
        if (! arguments.empty())
            return address + " takes no arguments, got " + describe (arguments);

        return request;
    }

    // Without an argument these two ask for the present state, with one they set it. The truths
    // count as numbers, so 'T' works as 1 and 'F' as 0.
    if (name == "ab" || name == "bypass")
    {
        const bool ab = name == "ab";

        // The two queries are different types; naming ControlRequest on one side gives the
        // conditional a type that both convert to.
        if (arguments.empty())
            return ab ? ControlRequest (request::QueryAb {}) : request::QueryBypass {};

        if (ab)
            return numberedRequest (address, arguments, 0, 1, "0 (A) or 1 (B)", [] (int setting)
            {
                return request::SwitchAb { setting };
            });

        return numberedRequest (address, arguments, 0, 1, "0 or 1", [] (int on)
        {
            return request::SetBypass { on != 0 };
        });
    }

    // Either address without arguments is the query; a number is taken at "ringing/arm" alone.
    if (name == "ringing" || name == "ringing/arm")
    {
        if (arguments.empty())
            return request::QueryRinging {};

        if (name == "ringing")
            return address + " takes no arguments, got " + describe (arguments);

        return numberedRequest (address, arguments, 0, 1, "0 or 1", [] (int on)
        {
            return request::ArmRinging { on != 0 };
        });
    }

    // The upper limit only keeps the number within an int. Whether such a proposal exists is not
    // checked here.
    if (name == "ringing/apply")
        return numberedRequest (address, arguments, 1, std::numeric_limits<int>::max(), "a proposed cut's number, from 1",
                                [] (int proposal)
        {
            return request::ApplyCut { proposal };
        });

    if (name == "midi/learn" || name == "midi/clear")
    {
        const bool learn = name == "midi/learn";
        // Clearing may go without a name, learning may not, so this case is settled before the
        // argument check that both share.
        if (! learn && arguments.empty())
            return request::MidiClear {};

        if (arguments.size() != 1 || (arguments[0].type != 's' && arguments[0].type != 'S'))
            return address + (learn ? " expects" : " expects nothing or") + " a parameter's or action's name, got " + describe (arguments);

        const auto& target = arguments[0].text;

        if (! midi::targetNamed (target, parameterIds))
            return address + ": no parameter or action is called '" + target + "'";

        return learn ? ControlRequest (request::MidiLearn { target }) : request::MidiClear { target };
    }

    // Whatever begins with this prefix is decided in this block, so a parameter identifier
    // beginning with it could not be reached by its plain address.
    if (name.rfind (snapshotPrefix, 0) == 0)
    {
        const auto action = name.substr (std::string (snapshotPrefix).size());
        const auto range = "a snapshot from 1 to " + std::to_string (numSnapshots);

        if (action == "store")
            return numberedRequest (address, arguments, 1, numSnapshots, range, [] (int snapshot)
            {
                return request::StoreSnapshot { snapshot };
            });

        if (action == "recall")
            return numberedRequest (address, arguments, 1, numSnapshots, range, [] (int snapshot)
            {
                return request::RecallSnapshot { snapshot };
            });

        return "unknown address " + address;
    }

    const auto found = std::find (parameterIds.begin(), parameterIds.end(), name);

    if (found == parameterIds.end())
        return "unknown address " + address;

    return parameterRequest ({ (int) (found - parameterIds.begin()) }, address, arguments);
}

// Looks for a duplicate before it looks at the limit, so a client that subscribes again while the
// list is full still hears alreadyThere and not full.
OscSubscribers::Added OscSubscribers::add (const OscEndpoint& endpoint)
{
    if (std::find (endpoints.begin(), endpoints.end(), endpoint) != endpoints.end())
        return Added::alreadyThere;

    if (endpoints.size() >= (size_t) maxOscSubscribers)
        return Added::full;

    endpoints.push_back (endpoint);
    return Added::added;
}

// False means the endpoint was not subscribed; the others keep their order.
bool OscSubscribers::remove (const OscEndpoint& endpoint)
{
    const auto found = std::find (endpoints.begin(), endpoints.end(), endpoint);

    if (found == endpoints.end())
        return false;

    endpoints.erase (found);
    return true;
}
} // namespace orvo::core
