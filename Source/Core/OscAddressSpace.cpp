/*
 * Works out what an OSC message asks for, and keeps a bounded list of distinct subscribers.
 * Interpreting a message carries nothing out: the result is either a request or a text saying why
 * the message was refused. Fixed commands and snapshot addresses are matched before parameter
 * names, so they take precedence over a parameter of the same name.
 */
#include "OscAddressSpace.h"

#include <algorithm>
#include <cmath>

namespace orvo::core
{
namespace
{
constexpr const char* prefix = "/orvo/";
constexpr const char* snapshotPrefix = "snapshot/";

// Only the int32 and float32 tags count; other numeric types are refused.
bool isNumber (const OscArgument& argument)
{
    return argument.type == 'i' || argument.type == 'f';
}

// Written like an OSC type tag string: a float and a string give ",fs", no arguments a lone comma.
std::string describe (const std::vector<OscArgument>& arguments)
{
    std::string types (",");
    for (const auto& argument : arguments)
        types += argument.type;
    return types;
}

OscInterpretation snapshotRequest (OscRequest::Kind kind, const std::string& address, const std::vector<OscArgument>& arguments)
{
    if (arguments.size() != 1 || ! isNumber (arguments[0]))
        return address + " expects one number, got " + describe (arguments);

    const auto index = arguments[0].value;

    // The range test is negated so that NaN, which fails every comparison, is refused too. Passing
    // both tests makes the cast to int below exact: 2.5 is refused, 3.0 becomes 3.
    if (! (index >= 1.0 && index <= numSnapshots) || index != std::floor (index))
        return address + " expects a snapshot from 1 to " + std::to_string (numSnapshots);

    OscRequest request;
    request.kind = kind;
    request.snapshot = static_cast<int> (index);
    return request;
}
} // namespace

OscInterpretation interpretOscMessage (const std::string& address, const std::vector<OscArgument>& arguments,
                                       const std::function<bool (const std::string&)>& isParameter)
{
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    if (address.rfind (prefix, 0) != 0)
        return "unknown address " + address;

    const auto name = address.substr (std::string (prefix).size());
    OscRequest request;

    if (name == "dump" || name == "subscribe" || name == "unsubscribe")
    {
        if (! arguments.empty())
            return address + " takes no arguments, got " + describe (arguments);

        request.kind = name == "dump" ? OscRequest::Kind::dump
                     : name == "subscribe" ? OscRequest::Kind::subscribe
                                           : OscRequest::Kind::unsubscribe;
        return request;
    }

    if (name.rfind (snapshotPrefix, 0) == 0)
    {
        const auto action = name.substr (std::string (snapshotPrefix).size());

        if (action == "store")
            return snapshotRequest (OscRequest::Kind::storeSnapshot, address, arguments);

        if (action == "recall")
            return snapshotRequest (OscRequest::Kind::recallSnapshot, address, arguments);

        // An unknown action ends here, so a parameter whose name starts with the snapshot prefix
        // cannot be reached.
        return "unknown address " + address;
    }

    // The caller's test gets the name without the leading prefix, and the request carries it in
    // that form.
    if (! isParameter (name))
        return "unknown address " + address;

    request.parameterId = name;

    // The argument count alone separates reading from writing: none asks for the value, one number
    // sets it.
    if (arguments.empty())
    {
        request.kind = OscRequest::Kind::queryParameter;
        return request;
    }

    if (arguments.size() != 1 || ! isNumber (arguments[0]))
        return address + " expects one number or none, got " + describe (arguments);

    if (! std::isfinite (arguments[0].value))
        return address + " got a value that is not finite";

    request.kind = OscRequest::Kind::setParameter;
    // The value is passed on as sent, with no limiting to the parameter's range here.
    request.value = static_cast<float> (arguments[0].value);

    // A double beyond a float's range would become infinite.
    if (! std::isfinite (request.value))
        return address + " got a value that is not finite";

    return request;
}

OscSubscribers::Added OscSubscribers::add (const OscEndpoint& endpoint)
{
    // Looked up before the limit is checked, so an endpoint already on a full list is told it is
    // there, not that the list is full.
    if (std::find (endpoints.begin(), endpoints.end(), endpoint) != endpoints.end())
        return Added::alreadyThere;

    if (endpoints.size() >= (size_t) maxOscSubscribers)
        return Added::full;

    endpoints.push_back (endpoint);
    return Added::added;
}

// Returns false, leaving the list as it was, when the endpoint was not subscribed; otherwise its
// place becomes free for another.
bool OscSubscribers::remove (const OscEndpoint& endpoint)
{
    const auto found = std::find (endpoints.begin(), endpoints.end(), endpoint);

    if (found == endpoints.end())
        return false;

    endpoints.erase (found);
    return true;
}
} // namespace orvo::core
