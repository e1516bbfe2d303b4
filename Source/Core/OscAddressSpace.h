#pragma once

// Orvo's OSC address space, decided from a message's address and arguments
// alone, and the list of clients that receive every change. Plain C++, no
// framework types: the server that carries the packets is the front end's.

#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace orvo::core
{
inline constexpr int numSnapshots = 8;
inline constexpr int maxOscSubscribers = 8;

// One argument of a message: its OSC type tag and, for 'i' and 'f', its value.
struct OscArgument
{
    char type = 0;
    double value = 0.0;
};

struct OscRequest
{
    enum class Kind { setParameter, queryParameter, dump, subscribe, unsubscribe, storeSnapshot, recallSnapshot };

    Kind kind = Kind::dump;
    std::string parameterId; // setParameter, queryParameter
    float value = 0.0f;      // setParameter
    int snapshot = 0;        // storeSnapshot, recallSnapshot: 1 to numSnapshots
};

// What a message asks for, or why it is refused.
using OscInterpretation = std::variant<OscRequest, std::string>;

OscInterpretation interpretOscMessage (const std::string& address, const std::vector<OscArgument>& arguments,
                                       const std::function<bool (const std::string& parameterId)>& isParameter);

struct OscEndpoint
{
    std::string host;
    int port = 0;

    bool operator== (const OscEndpoint& other) const { return host == other.host && port == other.port; }
};

class OscSubscribers
{
public:
    enum class Added { added, alreadyThere, full };

    Added add (const OscEndpoint& endpoint);
    bool remove (const OscEndpoint& endpoint);

    const std::vector<OscEndpoint>& all() const noexcept { return endpoints; }

private:
    std::vector<OscEndpoint> endpoints;
};
} // namespace orvo::core
