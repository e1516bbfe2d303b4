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
    // The plot inside the panel, and where frequencies and levels lie on it.
    struct Plot
    {
        float x, y, width, height;

        // Each limited to the plot's range first.
        float xOfFrequency (float f) const;
        float yOfLevel (float db) const;
        // The inverse mappings, not limited.
        float frequencyAtX (float px) const;
        float levelAtY (float py) const;

        float bottom() const { return y + height; }
        juce::Rectangle<float> area() const { return { x, y, width, height }; }
        // Grid lines and the curve are clipped to this; labels and title lie outside it.
        juce::Rectangle<int> clip() const { return area().toNearestInt(); }

        // Each label's box ends 6 px short of the plot.
        juce::Rectangle<int> levelLabelBox (int db) const { return { (int) x - 34, (int) yOfLevel ((float) db) - 7, 28, 14 }; }
        juce::Rectangle<int> frequencyLabelBox (float f) const { return { (int) xOfFrequency (f) - 18, (int) bottom() + 6, 36, 13 }; }
    };

    // What a window around the editor draws on the plot under the curve (the
    // application's spectrum), clipped to the plot.
    class Underlay
    {
    public:
        virtual ~Underlay() = default;
        virtual void paintUnderCurve (juce::Graphics& g, const Plot& plot) = 0;
    };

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
    // Non-owning, none by default: the graph alone.
    Underlay* underlay = nullptr;

    // The plot at the graph's size, or none when the graph is too small for one.
    std::optional<Plot> getPlot() const;

private:
    bool paintLetteringFromImage (juce::Graphics& g);
    void paintUnderlay (juce::Graphics& g, const Plot& plot);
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
