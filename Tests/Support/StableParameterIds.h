#pragma once

#include <juce_core/juce_core.h>

namespace testing_support
{
// The 31 parameter identifiers in the processor's order, spelled out apart
// from the product: hosts keep them in their sessions, so they never change.
inline juce::StringArray parameterIds()
{
    juce::StringArray ids { "master" };
    for (int band = 0; band < 6; ++band)
        for (auto* suffix : { "type", "freq", "gain", "q", "on" })
            ids.add ("b" + juce::String (band) + "_" + suffix);
    return ids;
}
} // namespace testing_support
