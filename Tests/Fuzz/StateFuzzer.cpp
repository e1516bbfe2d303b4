// libFuzzer target for loading saved states. Whatever the bytes, loading must
// not crash or read out of bounds, every parameter must end up in its range and
// on its grid, a block that is not a PARAMETERS document must change nothing,
// and what is saved afterwards must load back to the same values.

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

juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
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

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    if (size > (std::size_t) std::numeric_limits<int>::max())
        return 0;

    OrvoAudioProcessor processor;
    const auto before = stateOf (processor);
    processor.setStateInformation (data, (int) size);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, (int) size);
    if (xml == nullptr || ! xml->hasTagName ("PARAMETERS"))
    {
        require (stateOf (processor) == before);
        return 0;
    }

    for (auto* parameter : processor.getParameters())
    {
        auto& ranged = dynamic_cast<juce::RangedAudioParameter&> (*parameter);
        const auto plain = processor.parameters.getRawParameterValue (ranged.getParameterID())->load();
        const auto& range = ranged.getNormalisableRange();

        require (plain >= range.start && plain <= range.end);
        require (range.snapToLegalValue (plain) == plain);
    }

    const auto saved = stateOf (processor);
    const auto reloadedXml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    require (reloadedXml != nullptr && reloadedXml->hasTagName ("PARAMETERS"));

    OrvoAudioProcessor reloaded;
    reloaded.setStateInformation (saved.getData(), (int) saved.getSize());
    requireSameValues (processor, reloaded);
    return 0;
}
