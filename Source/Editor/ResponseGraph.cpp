#include "ResponseGraph.h"

#include "EditorTexts.h"
#include "tavkit/Fonts.h"

#include <array>
#include <cmath>

using namespace orvo::core;
using namespace orvo::plugin;

namespace tavrin
{
namespace
{
constexpr float panelCornerRadius = 9.0f;
constexpr int marginX = 44, marginY = 24, minimumPlotSize = 60;
constexpr float topDb = 12.0f, dbRange = 24.0f;
constexpr std::array<int, 9> gridLevels { -12, -9, -6, -3, 0, 3, 6, 9, 12 };
constexpr std::array<float, 10> gridFrequencies { 30.0f, 60.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f, 19000.0f };

const juce::Rectangle<float> accentBar (14.0f, 26.0f, 56.0f, 3.0f);
const juce::Rectangle<float> titleBox (14.0f, 8.0f, 300.0f, 14.0f);

// Inside this inset the panel is solid, its rounded outline included.
constexpr int solidInset = 4;

using Plot = ResponseGraph::Plot;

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

// The accent bar, the labels and the title: the costly part of a paint, and one
// that never changes while the size stays.
void paintLettering (juce::Graphics& g, const tavkit::Palette& palette, const Plot& plot)
{
    using namespace juce;

    g.setColour (palette.accent);
    g.fillRoundedRectangle (accentBar, 1.5f);

    g.setColour (palette.textDim);
    g.setFont (tavkit::makeFont (10.0f, "Regular"));

    for (const int db : gridLevels)
        g.drawText (levelLabel (db), plot.levelLabelBox (db), Justification::right, true);

    g.setFont (tavkit::makeFont (9.0f, "Regular"));

    for (const float f : gridFrequencies)
        g.drawFittedText (frequencyLabel (f), plot.frequencyLabelBox (f), Justification::centred, 1);

    g.setFont (tavkit::makeFont (10.0f, "Bold"));
    g.drawText (orvo::editor::texts::graphTitle, titleBox, Justification::centredLeft, true);
}

// Where paintLettering leaves ink.
juce::RectangleList<int> letteringAreas (const Plot& plot)
{
    juce::RectangleList<int> areas (accentBar.getSmallestIntegerContainer());
    areas.add (titleBox.getSmallestIntegerContainer());

    for (const int db : gridLevels)
        areas.add (plot.levelLabelBox (db));

    for (const float f : gridFrequencies)
        areas.add (plot.frequencyLabelBox (f));

    return areas;
}

void paintGrid (juce::Graphics& g, const tavkit::Palette& palette, const Plot& plot)
{
    // The -12 dB line falls on the first row below the rounded plot and is clipped away.
    const juce::Graphics::ScopedSaveState clipToPlot (g);
    g.reduceClipRegion (plot.clip());

    for (const int db : gridLevels)
    {
        g.setColour (db == 0 ? palette.text.withAlpha (0.55f) : palette.grid);
        g.drawHorizontalLine ((int) plot.yOfLevel ((float) db), plot.x, plot.x + plot.width);
    }

    g.setColour (palette.grid);

    for (const float f : gridFrequencies)
        g.drawVerticalLine ((int) std::round (plot.xOfFrequency (f)), plot.y, plot.bottom());
}
} // namespace

float Plot::xOfFrequency (float f) const
{
    return x + width * (std::log10 (juce::jlimit (responseLowHz, responseHighHz, f)) - responseLogLow()) / responseLogSpan();
}

float Plot::yOfLevel (float db) const
{
    return y + height * (topDb - juce::jlimit (-topDb, topDb, db)) / dbRange;
}

float Plot::frequencyAtX (float px) const
{
    return std::pow (10.0f, responseLogLow() + responseLogSpan() * (px - x) / width);
}

float Plot::levelAtY (float py) const
{
    return topDb - dbRange * (py - y) / height;
}

ResponseGraph::ResponseGraph() = default;
ResponseGraph::~ResponseGraph() = default;

// The lettering lies outside the plot and the title above it, so drawing them
// before the grid and the curve changes no pixel.
void ResponseGraph::paint (juce::Graphics& g)
{
    if (palette == nullptr)
        return;

    paintPanel (g, *palette, getLocalBounds().toFloat());

    if (const auto plot = plotWithin (getLocalBounds()))
    {
        if (! paintLetteringFromImage (g))
            paintLettering (g, *palette, *plot);

        paintGrid (g, *palette, *plot);
        paintUnderlay (g, *plot);
        paintCurve (g);
    }
}

void ResponseGraph::paintAfresh (juce::Graphics& g)
{
    if (palette == nullptr)
        return;

    paintPanel (g, *palette, getLocalBounds().toFloat());

    if (const auto plot = plotWithin (getLocalBounds()))
    {
        paintLettering (g, *palette, *plot);
        paintGrid (g, *palette, *plot);
        paintUnderlay (g, *plot);
        paintCurve (g);
    }
}

std::optional<Plot> ResponseGraph::getPlot() const
{
    return plotWithin (getLocalBounds());
}

void ResponseGraph::paintUnderlay (juce::Graphics& g, const Plot& plot)
{
    if (underlay == nullptr)
        return;

    const juce::Graphics::ScopedSaveState clipToPlot (g);
    g.reduceClipRegion (plot.clip());
    underlay->paintUnderCurve (g, plot);
}

void ResponseGraph::repaintIfCurveChanged()
{
    if (processor == nullptr || palette == nullptr)
        return;

    if (const auto plot = plotWithin (getLocalBounds()))
        if (processor->readResponseInputs() != paintedInputs)
            repaint (plot->clip());
}

bool ResponseGraph::paintLetteringFromImage (juce::Graphics& g)
{
    using namespace juce;

    const auto plot = plotWithin (getLocalBounds());
    jassert (plot.has_value());
    const auto areas = letteringAreas (*plot);
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    // The image holds the lettering on the solid panel colour, so it can stand
    // only where the panel is solid. At fractional scales its pixels would not
    // fall on the display's.
    if (! getLocalBounds().reduced (solidInset).contains (areas.getBounds()) || scale < 1.0f || scale != std::round (scale))
        return false;

    const int imageWidth = roundToInt ((float) getWidth() * scale);
    const int imageHeight = roundToInt ((float) getHeight() * scale);

    if (letteringImage.isNull() || letteringImageScale != scale || letteringImagePalette != palette
        || letteringImage.getWidth() != imageWidth || letteringImage.getHeight() != imageHeight)
    {
        letteringImage = Image (Image::RGB, imageWidth, imageHeight, false);
        Graphics imageGraphics (letteringImage);
        imageGraphics.addTransform (AffineTransform::scale (scale));
        imageGraphics.fillAll (palette->panel);
        paintLettering (imageGraphics, *palette, *plot);
        letteringImageScale = scale;
        letteringImagePalette = palette;
    }

    // Area by area: a blit costs what its source image covers, clipped or not.
    for (const auto& area : areas)
    {
        if (! g.clipRegionIntersects (area))
            continue;

        const auto piece = letteringImage.getClippedImage (area * (int) scale);
        g.drawImageTransformed (piece, AffineTransform::scale (1.0f / scale).translated (area.toFloat().getPosition()));
    }

    return true;
}

void ResponseGraph::paintCurve (juce::Graphics& g)
{
    const auto plot = plotWithin (getLocalBounds());

    if (processor == nullptr || ! plot)
        return;

    const auto inputs = processor->readResponseInputs();
    std::array<float, responseCurvePoints> levels {};
    OrvoAudioProcessor::computeResponse (inputs, levels.data(), responseCurvePoints);
    paintedInputs = inputs;

    juce::Path curve;

    for (int i = 0; i < responseCurvePoints; ++i)
    {
        const juce::Point<float> point { plot->x + plot->width * (float) i / (float) (responseCurvePoints - 1),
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
