#pragma once

#include "EqDesign.h"

#include <juce_core/juce_core.h>

#include <array>

// Every parameter's identifier, spelled here only. Hosts keep them in their
// sessions, saved states and OSC addresses name them: they never change.
namespace orvo::plugin::parameterIds
{
inline constexpr const char* master = "master";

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

        for (size_t i = 0; i < all.size(); ++i)
        {
            const auto prefix = "b" + juce::String ((int) i) + "_";
            all[i] = { prefix + "type", prefix + "freq", prefix + "gain", prefix + "q", prefix + "on" };
        }

        return all;
    }();

    return bands[(size_t) index];
}
} // namespace orvo::plugin::parameterIds
