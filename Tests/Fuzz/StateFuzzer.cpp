// libFuzzer target for loading saved states. Whatever the bytes, loading must
// not crash, read out of bounds or hit undefined behaviour, every parameter
// must end up in its range and on its grid, and what is saved afterwards must
// be a PARAMETERS block that loads back to the same values. (Which blocks are
// refused is pinned by the unit tests.)

#include "OrvoAudioProcessor.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace
{
void require (bool condition)
{
    if (! condition)
        std::abort();
}

void requireSameValues (OrvoAudioProcessor& a, OrvoAudioProcessor& b)
{
    const auto& first = a.getParameters();
    const auto& second = b.getParameters();
    require (first.size() == second.size());

    for (int i = 0; i < first.size(); ++i)
        require (first[i]->getValue() == second[i]->getValue());
}
} // namespace

// The value tree state's timer needs JUCE's message manager. It is never shut
// down: at exit, static destruction order would run the shutdown after JUCE's
// own statics are gone.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    juce::initialiseJuce_GUI();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return 0;

    OrvoAudioProcessor processor;
    processor.setStateInformation (data, (int) size);

    for (auto* parameter : processor.getParameters())
    {
        auto& ranged = dynamic_cast<juce::RangedAudioParameter&> (*parameter);
        const auto plain = processor.parameters.getRawParameterValue (ranged.getParameterID())->load();
        const auto& range = ranged.getNormalisableRange();

        require (plain >= range.start && plain <= range.end);
        require (range.snapToLegalValue (plain) == plain);
    }

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto reloadedXml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    require (reloadedXml != nullptr && reloadedXml->hasTagName ("PARAMETERS"));

    OrvoAudioProcessor reloaded;
    reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
    requireSameValues (processor, reloaded);
    return 0;
}
