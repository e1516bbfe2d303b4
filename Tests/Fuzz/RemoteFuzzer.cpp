// libFuzzer target for the remote page's messages from the network. Whatever
// the bytes, reading them must not crash, read out of bounds or hit undefined
// behaviour; every request made is one the control layer can carry out as it
// stands, which it then does on an engine that checks what it is given; every
// refusal goes back to the page as a JSON object.

#include "CheckingEngine.h"
#include "RemoteProtocol.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>

using namespace orvo::core;

namespace
{
using fuzzing::require;

const std::vector<std::string> parameterIds { "master", "b0_type", "b0_gain", "b0_on" };
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const auto result = interpretRemoteMessage (std::string_view (reinterpret_cast<const char*> (data), size), parameterIds);

    if (const auto* reason = std::get_if<std::string> (&result))
    {
        require (nlohmann::json::parse (writeRemoteRefusal (*reason), nullptr, false).is_object());
        return 0;
    }

    // A page's own view of the spectrum changes nothing of Orvo's.
    if (std::holds_alternative<RemoteView> (result))
        return 0;

    const auto& request = std::get<ControlRequest> (result);
    const auto isSetting = [] (int setting)
    {
        return setting == settingA || setting == settingB;
    };

    if (const auto* set = std::get_if<request::SetParameters> (&request))
        require (std::isfinite (set->value) && set->parameters.size() == 1 && set->values.empty());

    if (const auto* ab = std::get_if<request::SwitchAb> (&request))
        require (isSetting (ab->setting));

    if (const auto* copy = std::get_if<request::CopyAb> (&request))
        require (isSetting (copy->onto));

    if (const auto* cut = std::get_if<request::ApplyCut> (&request))
        require (cut->proposal >= 1);

    fuzzing::CheckingEngine engine (parameterIds.size());
    ControlModel model (engine);
    model.handle (request);
    model.commit();
    return 0;
}
