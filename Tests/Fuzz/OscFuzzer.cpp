// libFuzzer target for OSC packets from the network. Whatever the bytes,
// reading must not crash, read out of bounds or hit undefined behaviour; every
// message read has a printable ASCII address, and every request it makes is
// one the server can carry out as it stands.

#include "OscAddressSpace.h"
#include "OscPacket.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

using namespace orvo::core;

namespace
{
void require (bool condition)
{
    if (! condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto packet = readOscPacket (data, size);

    for (const auto& message : packet.messages)
    {
        require (! message.address.empty() && message.address.front() == '/');
        for (const char c : message.address)
            require (c >= 0x20 && c <= 0x7e);

        const auto result = interpretOscMessage (message.address, message.arguments,
                                                 [] (const std::string& id) { return id == "b0_gain" || id == "master"; });

        if (const auto* request = std::get_if<OscRequest> (&result))
        {
            require (std::isfinite (request->value));
            require (request->kind != OscRequest::Kind::storeSnapshot || (request->snapshot >= 1 && request->snapshot <= numSnapshots));
            require (request->kind != OscRequest::Kind::recallSnapshot || (request->snapshot >= 1 && request->snapshot <= numSnapshots));
        }
    }

    return 0;
}
