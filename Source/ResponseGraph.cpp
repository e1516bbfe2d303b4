#include "ResponseGraph.h"

#include "tavkit/Fonts.h"
#include "OrvoAudioProcessor.h"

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
};

juce::String levelLabel (int db)
{
    return db > 0 ? "+" + juce::String (db) : juce::String (db);
}

juce::String frequencyLabel (float f)
{
    return f < 1000.0f ? juce::String (juce::roundToInt (f)) + " Hz"
                       : juce::String (f / 1000.0f, 1) + "k";
}
} // namespace

ResponseGraph::ResponseGraph() = default;
ResponseGraph::~ResponseGraph() = default;

void ResponseGraph::paint (juce::Graphics& g)
{
    using namespace juce;

    if (palette == nullptr)
        return;

    const auto bounds = getLocalBounds().toFloat();
    g.setColour (palette->panel);
    g.fillRoundedRectangle (bounds, panelCornerRadius);
    g.setColour (palette->border);
    g.drawRoundedRectangle (bounds, panelCornerRadius, 1.0f);

    const int plotWidth = jmax (getWidth() - 2 * marginX, 0);
    const int plotHeight = jmax (getHeight() - 2 * marginY, 0);

    if (plotWidth < minimumPlotSize || plotHeight < minimumPlotSize)
        return;

    const Plot plot { bounds.getX() + (float) marginX, bounds.getY() + (float) marginY, (float) plotWidth, (float) plotHeight };

    g.setColour (palette->accent);
    g.fillRoundedRectangle (Rectangle<float> (14.0f, 26.0f, 56.0f, 3.0f), 1.5f);

    // Labels sit outside the plot and are drawn without its clip.
    g.setColour (palette->textDim);
    g.setFont (tavkit::makeFont (10.0f, "Regular"));

    for (int db = -12; db <= 12; db += 3)
        g.drawText (levelLabel (db), Rectangle<int> ((int) plot.x - 34, (int) plot.yOfLevel ((float) db) - 7, 28, 14),
                    Justification::right, true);

    g.setFont (tavkit::makeFont (9.0f, "Regular"));

    for (const float f : gridFrequencies)
        g.drawFittedText (frequencyLabel (f), Rectangle<int> ((int) plot.xOfFrequency (f) - 18, (int) plot.bottom() + 6, 36, 13),
                          Justification::centred, 1);

    {
        // The -12 dB line falls on the first row below the rounded plot and is clipped
        // away; a curve beyond +-12 dB runs along the edges, half its stroke clipped.
        const Graphics::ScopedSaveState clipToPlot (g);
        g.reduceClipRegion (Rectangle<float> (plot.x, plot.y, plot.width, plot.height).toNearestInt());

        for (int db = -12; db <= 12; db += 3)
        {
            g.setColour (db == 0 ? palette->text.withAlpha (0.55f) : palette->grid);
            g.drawHorizontalLine ((int) plot.yOfLevel ((float) db), plot.x, plot.x + plot.width);
        }

        g.setColour (palette->grid);

        for (const float f : gridFrequencies)
            g.drawVerticalLine ((int) std::round (plot.xOfFrequency (f)), plot.y, plot.bottom());

        if (processor != nullptr)
        {
            std::array<float, numCurvePoints> levels {};
            processor->computeResponse (levels.data(), numCurvePoints);

            Path curve;

            for (int i = 0; i < numCurvePoints; ++i)
            {
                const Point<float> point { plot.x + plot.width * (float) i / (float) (numCurvePoints - 1),
                                           plot.yOfLevel (levels[(size_t) i]) };

                if (i == 0)
                    curve.startNewSubPath (point);
                else
                    curve.lineTo (point);
            }

            g.setColour (palette->accent);
            g.strokePath (curve, PathStrokeType (2.0f, PathStrokeType::curved, PathStrokeType::rounded));
        }
    }

    g.setColour (palette->textDim);
    g.setFont (tavkit::makeFont (10.0f, "Bold"));
    g.drawText ("Orvo  -  respuesta en frecuencia", Rectangle<float> (14.0f, 8.0f, 300.0f, 14.0f),
                Justification::centredLeft, true);
}
} // namespace tavrin
