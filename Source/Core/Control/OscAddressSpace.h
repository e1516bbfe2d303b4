#pragma once

// Orvo's OSC address space: the control layer's requests (Control.h) made
// from a message's address and arguments alone, and the list of clients that
// receive every change. Plain C++, no framework types: the server that carries
// the packets is the front end's.

#include "Control.h"

#include <string>
#include <variant>
#include <vector>

namespace orvo::core
{
inline constexpr int maxOscSubscribers = 8;

// One argument of a message: its OSC type tag and, for the numbers ('i', 'f',
// 'd', 'h') and the truths ('T' 1, 'F' 0), its value; for a string ('s', 'S')
// of printable ASCII, its text.
struct OscArgument
{
    char type = 0;
    double value = 0.0;
    std::string text = {};
};

// What a message asks for, or why it is refused.
using OscInterpretation = std::variant<ControlRequest, std::string>;

// The addresses are "/orvo/" and a parameter's identifier, in the order of the
// parameter list; OSC 1.0 address patterns reach every parameter they match.
OscInterpretation interpretOscMessage (const std::string& address, const std::vector<OscArgument>& arguments,
                                       const std::vector<std::string>& parameterIds);

inline constexpr const char* oscPrefix = "/orvo/";

struct OscEndpoint
{
    std::string host;
    int port = 0;

    bool operator== (const OscEndpoint& other) const { return host == other.host && port == other.port; }
};

class OscSubscribers
{
public:
    enum class Added
    {
        added,
        alreadyThere,
        full
    };

    Added add (const OscEndpoint& endpoint);
    bool remove (const OscEndpoint& endpoint);

    const std::vector<OscEndpoint>& all() const noexcept { return endpoints; }

private:
    std::vector<OscEndpoint> endpoints;
};
} // namespace orvo::core
