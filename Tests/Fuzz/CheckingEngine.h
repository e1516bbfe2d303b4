#pragma once

// What the fuzz targets of surfaces share: an engine under control that checks
// every request the control layer carries out on it, and aborts (which the
// fuzzer reports) when one is not as the layer promises.

#include "Control.h"

#include <cmath>
#include <cstdlib>

namespace fuzzing
{
inline void require (bool condition)
{
    if (! condition)
        std::abort();
}

struct CheckingEngine final : orvo::core::ControlTarget
{
    explicit CheckingEngine (size_t numParameters) : live (numParameters, 0.0f) {}

    orvo::core::ParameterValues values() const override { return live; }

    void setValues (const std::vector<orvo::core::ParameterValue>& values) override
    {
        for (const auto& [parameter, value] : values)
        {
            require (parameter >= 0 && parameter < (int) live.size() && std::isfinite (value));
            live[(size_t) parameter] = value;
        }
    }

    void setBypassed (bool) override {}
    void storeSnapshot (int number) override { require (number >= 1 && number <= orvo::core::numSnapshots); }
    bool recallSnapshot (int number) override
    {
        require (number >= 1 && number <= orvo::core::numSnapshots);
        return false;
    }

    orvo::core::ParameterValues live;
};
} // namespace fuzzing
