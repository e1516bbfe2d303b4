#pragma once

#include "OrvoAudioProcessor.h"
#include "tavkit/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace tavrin
{
// The combined response of all bands on a level and log-frequency grid. Every
// paint asks the processor for a fresh curve; the panel, grid, labels and title
// under it are kept as an image, since only the curve ever changes.
class ResponseGraph : public juce::Component
{
public:
    ResponseGraph();
    ~ResponseGraph() override;

    void paint (juce::Graphics& g) override;

    // Paints everything afresh, without the kept image: what paint shows, and
    // what it does at display scales whose pixels the image could not match.
    void paintAfresh (juce::Graphics& g);

    // Repaints the plot when the processor's curve is no longer the one last
    // painted; otherwise nothing is painted at all.
    void repaintIfCurveChanged();

    // Non-owning; both must outlive every paint. Without a palette nothing is
    // painted, without a processor no curve.
    OrvoAudioProcessor* processor = nullptr;
    const tavkit::Palette* palette = nullptr;

    static constexpr int numCurvePoints = 256;

private:
    bool paintScaleFromImage (juce::Graphics& g);
    void paintCurve (juce::Graphics& g);

    // Everything but the curve, inside the panel's outline, at the display's
    // physical scale; remade when the size, scale or palette changes.
    juce::Image scaleImage;
    float scaleImageScale = 0.0f;
    const tavkit::Palette* scaleImagePalette = nullptr;

    std::optional<OrvoAudioProcessor::ResponseInputs> paintedInputs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResponseGraph)
};
} // namespace tavrin
