#pragma once

#include "Parameters.h"

#include <juce_core/juce_core.h>

#include <array>

// The parameters' identifiers as JUCE's parameters and attachments take them,
// from the engine's one description of each parameter.
namespace orvo::plugin::parameterIds
{
inline const juce::String master { core::parameterId (-1, core::Quantity::master) };

// One band's parameters, "b<index>_type" to "b<index>_on".
struct Band
{
    juce::String type, freq, gain, q, on;
};

// index from 0 to EqDesign::numBands - 1.
inline const Band& band (int index)
{
    static const auto bands = []
    {
        std::array<Band, core::EqDesign::numBands> all;

        for (int i = 0; i < (int) all.size(); ++i)
        {
            const auto id = [i] (core::Quantity quantity)
            {
                return juce::String (core::parameterId (i, quantity));
            };
            all[(size_t) i] = { id (core::Quantity::type), id (core::Quantity::freq), id (core::Quantity::gain), id (core::Quantity::q),
                                id (core::Quantity::on) };
        }

        return all;
    }();

    return bands[(size_t) index];
}
} // namespace orvo::plugin::parameterIds
