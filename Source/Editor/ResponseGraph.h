#pragma once

#include "OrvoAudioProcessor.h"
#include "tavkit/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace tavrin
{
// The combined response of all bands on a level and log-frequency grid. Every
// paint asks the processor for a fresh curve; the labels and title, which cost
// most to draw and never change, are kept as an image.
class ResponseGraph : public juce::Component
{
public:
    ResponseGraph();
    ~ResponseGraph() override;

    void paint (juce::Graphics& g) override;

    // Paints everything afresh, without the kept image: the same pixels as
    // paint, and what paint does at scales the image's pixels could not match.
    void paintAfresh (juce::Graphics& g);

    // Repaints the plot when the processor's curve is no longer the one last
    // painted; otherwise nothing is painted at all.
    void repaintIfCurveChanged();

    // Non-owning; both must outlive every paint. Without a palette nothing is
    // painted, without a processor no curve.
    OrvoAudioProcessor* processor = nullptr;
    const tavkit::Palette* palette = nullptr;

private:
    bool paintLetteringFromImage (juce::Graphics& g);
    void paintCurve (juce::Graphics& g);

    // The lettering on the panel colour at the display's physical scale; remade
    // when the size, scale or palette changes.
    juce::Image letteringImage;
    float letteringImageScale = 0.0f;
    const tavkit::Palette* letteringImagePalette = nullptr;

    std::optional<OrvoAudioProcessor::ResponseInputs> paintedInputs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResponseGraph)
};
} // namespace tavrin
