#pragma once

// Reading and writing OSC 1.0 packets (a message, or a bundle of them). Plain
// C++: the reader checks every length against the packet before it reads,
// takes only printable ASCII for addresses, and never turns other bytes into
// text, so no packet can make it read or write out of bounds.

#include "OscAddressSpace.h"

#include <cstddef>
#include <string>
#include <vector>

namespace orvo::core
{
struct OscMessage
{
    std::string address;
    std::vector<OscArgument> arguments; // values only for numbers and truths, text only for ASCII strings
};

struct OscPacket
{
    std::vector<OscMessage> messages;  // in the order they are to be applied, nested bundles included
    std::vector<std::string> problems; // one for each message or bundle element that could not be read
};

OscPacket readOscPacket (const unsigned char* data, size_t size);

// A message with one float, or one 32-bit integer, argument.
std::vector<unsigned char> writeOscMessage (const std::string& address, float value);
std::vector<unsigned char> writeOscMessage (const std::string& address, int value);
// A message with these 'i' and 'f' arguments.
std::vector<unsigned char> writeOscMessage (const std::string& address, const std::vector<OscArgument>& arguments);
} // namespace orvo::core
