// libFuzzer target for OSC packets from the network. Whatever the bytes,
// reading must not crash, read out of bounds or hit undefined behaviour; every
// message read has a printable ASCII address, and every request it makes is
// one the control layer can carry out as it stands, which it then does, on an
// engine that checks what it is given.

#include "CheckingEngine.h"
#include "OscAddressSpace.h"
#include "OscPacket.h"

#include <cmath>
#include <cstdint>

using namespace orvo::core;

namespace
{
using fuzzing::require;

const std::vector<std::string> parameterIds { "b0_gain", "b0_on", "b1_gain", "master" };
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto packet = readOscPacket (data, size);
    fuzzing::CheckingEngine engine (parameterIds.size());
    ControlModel model (engine);

    for (const auto& message : packet.messages)
    {
        require (! message.address.empty() && message.address.front() == '/');
        for (const char c : message.address)
            require (c >= 0x20 && c <= 0x7e);

        const auto result = interpretOscMessage (message.address, message.arguments, parameterIds);

        if (const auto* request = std::get_if<ControlRequest> (&result))
        {
            if (const auto* set = std::get_if<request::SetParameters> (request))
                require (std::isfinite (set->value) && ! set->parameters.empty());

            if (const auto* query = std::get_if<request::QueryParameters> (request))
                require (! query->parameters.empty());

            if (const auto* ab = std::get_if<request::SwitchAb> (request))
                require (ab->setting == settingA || ab->setting == settingB);

            model.handle (*request);
            model.commit();
        }
    }

    return 0;
}
