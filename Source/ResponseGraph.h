#pragma once

#include "tavkit/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

class OrvoAudioProcessor;

namespace tavrin
{
// The combined response of all bands on a level and log-frequency grid. Keeps
// no state: every paint asks the processor for a fresh curve.
class ResponseGraph : public juce::Component
{
public:
    ResponseGraph();
    ~ResponseGraph() override;

    void paint (juce::Graphics& g) override;

    // Non-owning; both must outlive every paint. Without a palette nothing is
    // painted, without a processor no curve.
    OrvoAudioProcessor* processor = nullptr;
    const tavkit::Palette* palette = nullptr;

    static constexpr int numCurvePoints = 256;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResponseGraph)
};
} // namespace tavrin
