#include "ResponseGraph.h"

#include "tavkit/Fonts.h"

#include <array>
#include <cmath>

namespace tavrin
{
namespace
{
constexpr float panelCornerRadius = 9.0f;
constexpr int marginX = 44, marginY = 24, minimumPlotSize = 60;
constexpr float topDb = 12.0f, dbRange = 24.0f;
constexpr std::array<float, 10> gridFrequencies { 30.0f, 60.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f, 19000.0f };

// Inside this inset the panel is solid, its rounded outline included: the kept
// image covers only that part, so no edge pixel is ever blended twice.
constexpr int solidInset = 4;

const juce::Rectangle<float> titleBox (14.0f, 8.0f, 300.0f, 14.0f);

struct Plot
{
    float x, y, width, height;

    float xOfFrequency (float f) const
    {
        const float lo = std::log10 (20.0f);
        const float span = std::log10 (20000.0f) - lo;
        return x + width * (std::log10 (juce::jlimit (20.0f, 20000.0f, f)) - lo) / span;
    }

    float yOfLevel (float db) const
    {
        return y + height * (topDb - juce::jlimit (-topDb, topDb, db)) / dbRange;
    }

    float bottom() const { return y + height; }

    // Grid lines and the curve are clipped to this; labels and title lie outside it.
    juce::Rectangle<int> clip() const { return juce::Rectangle<float> (x, y, width, height).toNearestInt(); }
};

// The plot inside a graph of these bounds, or nothing when it would be too small.
std::optional<Plot> plotWithin (juce::Rectangle<int> bounds)
{
    const int plotWidth = juce::jmax (bounds.getWidth() - 2 * marginX, 0);
    const int plotHeight = juce::jmax (bounds.getHeight() - 2 * marginY, 0);

    if (plotWidth < minimumPlotSize || plotHeight < minimumPlotSize)
        return std::nullopt;

    return Plot { (float) (bounds.getX() + marginX), (float) (bounds.getY() + marginY), (float) plotWidth, (float) plotHeight };
}

juce::String levelLabel (int db)
{
    return db > 0 ? "+" + juce::String (db) : juce::String (db);
}

juce::String frequencyLabel (float f)
{
    return f < 1000.0f ? juce::String (juce::roundToInt (f)) + " Hz"
                       : juce::String (f / 1000.0f, 1) + "k";
}

void paintPanel (juce::Graphics& g, const tavkit::Palette& palette, juce::Rectangle<float> bounds)
{
    g.setColour (palette.panel);
    g.fillRoundedRectangle (bounds, panelCornerRadius);
    g.setColour (palette.border);
    g.drawRoundedRectangle (bounds, panelCornerRadius, 1.0f);
}

// Accent bar, labels, grid lines and title: everything on the panel but the curve.
void paintScale (juce::Graphics& g, const tavkit::Palette& palette, const Plot& plot)
{
    using namespace juce;

    g.setColour (palette.accent);
    g.fillRoundedRectangle (Rectangle<float> (14.0f, 26.0f, 56.0f, 3.0f), 1.5f);

    // Labels sit outside the plot and are drawn without its clip.
    g.setColour (palette.textDim);
    g.setFont (tavkit::makeFont (10.0f, "Regular"));

    for (int db = -12; db <= 12; db += 3)
        g.drawText (levelLabel (db), Rectangle<int> ((int) plot.x - 34, (int) plot.yOfLevel ((float) db) - 7, 28, 14),
                    Justification::right, true);

    g.setFont (tavkit::makeFont (9.0f, "Regular"));

    for (const float f : gridFrequencies)
        g.drawFittedText (frequencyLabel (f), Rectangle<int> ((int) plot.xOfFrequency (f) - 18, (int) plot.bottom() + 6, 36, 13),
                          Justification::centred, 1);

    {
        // The -12 dB line falls on the first row below the rounded plot and is clipped away.
        const Graphics::ScopedSaveState clipToPlot (g);
        g.reduceClipRegion (plot.clip());

        for (int db = -12; db <= 12; db += 3)
        {
            g.setColour (db == 0 ? palette.text.withAlpha (0.55f) : palette.grid);
            g.drawHorizontalLine ((int) plot.yOfLevel ((float) db), plot.x, plot.x + plot.width);
        }

        g.setColour (palette.grid);

        for (const float f : gridFrequencies)
            g.drawVerticalLine ((int) std::round (plot.xOfFrequency (f)), plot.y, plot.bottom());
    }

    // The curve stays inside the plot, so drawing the title before it changes no pixel.
    g.setColour (palette.textDim);
    g.setFont (tavkit::makeFont (10.0f, "Bold"));
    g.drawText ("Orvo  -  respuesta en frecuencia", titleBox, Justification::centredLeft, true);
}
} // namespace

ResponseGraph::ResponseGraph() = default;
ResponseGraph::~ResponseGraph() = default;

void ResponseGraph::paint (juce::Graphics& g)
{
    if (! paintScaleFromImage (g))
    {
        paintAfresh (g);
        return;
    }

    paintCurve (g);
}

void ResponseGraph::paintAfresh (juce::Graphics& g)
{
    if (palette == nullptr)
        return;

    paintPanel (g, *palette, getLocalBounds().toFloat());

    if (const auto plot = plotWithin (getLocalBounds()))
    {
        paintScale (g, *palette, *plot);
        paintCurve (g);
    }
}

void ResponseGraph::repaintIfCurveChanged()
{
    if (processor == nullptr || palette == nullptr)
        return;

    if (const auto plot = plotWithin (getLocalBounds()))
        if (processor->readResponseInputs() != paintedInputs)
            repaint (plot->clip());
}

bool ResponseGraph::paintScaleFromImage (juce::Graphics& g)
{
    using namespace juce;

    const auto plot = plotWithin (getLocalBounds());
    const auto solid = getLocalBounds().reduced (solidInset);
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    // At fractional scales the image's pixels would not fall on the display's;
    // in a graph too narrow for its title, the title reaches the outline.
    if (palette == nullptr || ! plot || scale < 1.0f || scale != std::round (scale) || ! solid.toFloat().contains (titleBox))
        return false;

    const int imageWidth = roundToInt ((float) getWidth() * scale);
    const int imageHeight = roundToInt ((float) getHeight() * scale);

    if (scaleImage.isNull() || scaleImageScale != scale || scaleImagePalette != palette
        || scaleImage.getWidth() != imageWidth || scaleImage.getHeight() != imageHeight)
    {
        scaleImage = Image (Image::ARGB, imageWidth, imageHeight, false);
        Graphics imageGraphics (scaleImage);
        imageGraphics.addTransform (AffineTransform::scale (scale));
        imageGraphics.fillAll (palette->panel);
        paintScale (imageGraphics, *palette, *plot);
        scaleImageScale = scale;
        scaleImagePalette = palette;
    }

    {
        const Graphics::ScopedSaveState outline (g);
        g.excludeClipRegion (solid);
        paintPanel (g, *palette, getLocalBounds().toFloat());
    }

    const Graphics::ScopedSaveState inside (g);
    g.reduceClipRegion (solid);
    g.drawImageTransformed (scaleImage, AffineTransform::scale (1.0f / scale));
    return true;
}

void ResponseGraph::paintCurve (juce::Graphics& g)
{
    const auto plot = plotWithin (getLocalBounds());

    if (processor == nullptr || palette == nullptr || ! plot)
        return;

    const auto inputs = processor->readResponseInputs();
    std::array<float, numCurvePoints> levels {};
    OrvoAudioProcessor::computeResponse (inputs, levels.data(), numCurvePoints);
    paintedInputs = inputs;

    juce::Path curve;

    for (int i = 0; i < numCurvePoints; ++i)
    {
        const juce::Point<float> point { plot->x + plot->width * (float) i / (float) (numCurvePoints - 1),
                                         plot->yOfLevel (levels[(size_t) i]) };

        if (i == 0)
            curve.startNewSubPath (point);
        else
            curve.lineTo (point);
    }

    // A curve beyond +-12 dB runs along the plot's edges, half its stroke clipped.
    const juce::Graphics::ScopedSaveState clipToPlot (g);
    g.reduceClipRegion (plot->clip());
    g.setColour (palette->accent);
    g.strokePath (curve, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace tavrin
