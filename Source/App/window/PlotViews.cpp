#include "PlotViews.h"
#include "AppTexts.h"
#include "OrvoParameters.h"
#include "tavkit/Fonts.h"

#include <cmath>
#include <utility>

namespace orvo::app
{
namespace
{
constexpr const char* spectrumKey = "spectrumShown";
constexpr const char* bandsOnCurveKey = "bandsOnCurve";

// The spectrum's own scale, as the remote page draws it: a -20 dBFS sine
// stands in the plot's top quarter, a quiet room's floor above the bottom.
constexpr float spectrumTopDb = 0.0f, spectrumRangeDb = 96.0f;
constexpr int spectrumScaleStepDb = 24;
// Enough points for the analysis's resolution, few enough to draw cheaply.
constexpr float pixelsPerSpectrumPoint = 3.0f;
// A new frame of the analysis is drawn at the display's next frame, but at most
// this often (less a display frame's slack, so that every other frame of a
// 60 Hz display is taken).
constexpr double spectrumFramesPerSecond = 30.0, displayFrameSlackMs = 4.0;

constexpr float nodeRadius = 7.0f;
// How far from a node a click or the wheel still takes it.
constexpr float nodeReach = 14.0f;
constexpr float fineFactor = 0.1f;
// A run of wheel notches ends, as one undo step, when the wheel has rested this long.
constexpr int wheelRunEndMs = 400;
// One notch of a mouse's wheel (JUCE's 0.195 or so) multiplies Q by about 1.3.
constexpr float qOctavesPerWheelUnit = 2.0f;

constexpr float markLabelHeight = 14.0f;

float yOfSpectrumLevel (const tavrin::ResponseGraph::Plot& plot, float db)
{
    const auto limited = juce::jlimit (spectrumTopDb - spectrumRangeDb, spectrumTopDb, db);
    return plot.y + plot.height * (spectrumTopDb - limited) / spectrumRangeDb;
}

bool takesGain (core::BandType type)
{
    return type != core::BandType::HighPass && type != core::BandType::LowPass;
}
} // namespace

PlotViews::PlotViews (juce::PropertySet* settingsToUse)
    : settings (settingsToUse)
{
    setInterceptsMouseClicks (true, false);

    if (settings != nullptr)
    {
        spectrumShown = settings->getBoolValue (spectrumKey, false);
        bandsOnCurve = settings->getBoolValue (bandsOnCurveKey, false);
    }
}

PlotViews::~PlotViews()
{
    attachTo (nullptr);
    setController (nullptr);
}

void PlotViews::setController (Controller* controllerToUse)
{
    if (controller != nullptr)
        controller->removeListener (*this);

    spectrumViewer.reset();
    controller = controllerToUse;
    ringing = {};

    if (controller != nullptr)
    {
        controller->addListener (*this);

        if (const auto reply = controller->handle (core::request::QueryRinging {}); std::holds_alternative<core::ControlReport> (reply))
            ringing = std::get<core::ControlReport> (reply).ringing.value_or (core::RingingReport {});
    }

    update();
}

void PlotViews::attachTo (tavrin::ResponseGraph* graphToUse)
{
    if (graph != nullptr)
    {
        graph->underlay = nullptr;
        graph->removeComponentListener (this);
        graph->removeChildComponent (this);
        graph->repaint();
    }

    graph = graphToUse;

    if (graph != nullptr)
        graph->addComponentListener (this);

    update();
}

void PlotViews::showSpectrum (bool shouldShow)
{
    spectrumShown = shouldShow;

    if (settings != nullptr)
        settings->setValue (spectrumKey, spectrumShown);

    update();
}

void PlotViews::clearPeaks()
{
    if (controller != nullptr)
        controller->getAnalysis().clearPeakHold();
}

void PlotViews::putBandsOnCurve (bool shouldPut)
{
    bandsOnCurve = shouldPut;

    if (settings != nullptr)
        settings->setValue (bandsOnCurveKey, bandsOnCurve);

    update();
}

// Takes what is shown to the graph: the spectrum as its underlay, and this
// component over it only while it has something to show.
void PlotViews::update()
{
    const bool spectrum = spectrumShown && controller != nullptr && graph != nullptr;

    // A spectrum shown afresh starts from the analysis's latest frame.
    if (spectrum != (spectrumViewer != nullptr))
    {
        spectrumViewer = spectrum ? controller->getAnalysis().viewSpectrum() : nullptr;
        seenFrames = -1;
        shownSpectra = {};
    }

    if (graph == nullptr)
        return;

    graph->underlay = spectrum ? this : nullptr;
    const bool shown = spectrum || bandsOnCurve || ! marks().empty();

    if (shown && getParentComponent() != graph.getComponent())
    {
        graph->addAndMakeVisible (this);
        setBounds (graph->getLocalBounds());
    }
    else if (! shown && getParentComponent() != nullptr)
    {
        getParentComponent()->removeChildComponent (this);
    }

    graph->repaint();
}

OrvoAudioProcessor* PlotViews::processor() const
{
    return graph != nullptr ? graph->processor : nullptr;
}

void PlotViews::paintUnderCurve (juce::Graphics& g, const tavrin::ResponseGraph::Plot& plot)
{
    if (spectrumViewer == nullptr || graph->palette == nullptr)
        return;

    // What onFrame took from the analysis, so that what it repainted is what is drawn.
    const auto& spectra = shownSpectra;
    const int count = spectrumPoints (plot);

    if (spectra.input.size() != (size_t) count)
        return;

    // In the lows several points fall in one bin of the analysis and share its
    // level: the line joins the middles of such runs rather than drawing steps.
    const auto line = [&] (const std::vector<float>& levels)
    {
        const auto xAt = [&] (float point)
        {
            return plot.x + plot.width * point / (float) (count - 1);
        };

        juce::Path path;
        path.startNewSubPath (xAt (0.0f), yOfSpectrumLevel (plot, levels.front()));

        for (int start = 0; start < count;)
        {
            int end = start + 1;

            while (end < count && levels[(size_t) end] == levels[(size_t) start])
                ++end;

            path.lineTo (xAt ((float) (start + end - 1) / 2.0f), yOfSpectrumLevel (plot, levels[(size_t) start]));
            start = end;
        }

        path.lineTo (xAt ((float) (count - 1)), yOfSpectrumLevel (plot, levels.back()));
        return path;
    };

    const auto& palette = *graph->palette;

    // The input as a filled area, the output as a line over it, each peak held as a thin line.
    auto inputArea = line (spectra.input);
    inputArea.lineTo (plot.x + plot.width, plot.bottom() + 1.0f);
    inputArea.lineTo (plot.x, plot.bottom() + 1.0f);
    inputArea.closeSubPath();
    g.setColour (palette.grid.withAlpha (0.6f));
    g.fillPath (inputArea);

    g.setColour (palette.grid);
    g.strokePath (line (spectra.inputPeak), juce::PathStrokeType (1.0f));
    g.setColour (palette.textDim.withAlpha (0.45f));
    g.strokePath (line (spectra.outputPeak), juce::PathStrokeType (1.0f));
    g.setColour (palette.textDim);
    g.strokePath (line (spectra.output), juce::PathStrokeType (1.5f));
}

std::vector<PlotViews::Node> PlotViews::nodes() const
{
    std::vector<Node> found;
    auto* orvo = processor();
    const auto plot = graph != nullptr ? graph->getPlot() : std::nullopt;

    if (orvo == nullptr || ! plot)
        return found;

    const auto inputs = orvo->readResponseInputs();
    std::array<float, core::responseCurvePoints> curve {};
    OrvoAudioProcessor::computeResponse (inputs, curve.data(), core::responseCurvePoints);

    for (int band = 0; band < core::EqDesign::numBands; ++band)
    {
        const auto& bandSettings = inputs.bands[(size_t) band];

        if (! bandSettings.on)
            continue;

        const float x = plot->xOfFrequency (bandSettings.freq);
        float level = bandSettings.gain;

        // A pass filter sits on the curve, where its frequency is.
        if (! takesGain (bandSettings.type))
        {
            const float at = (x - plot->x) / plot->width * (float) (core::responseCurvePoints - 1);
            const int below = juce::jlimit (0, core::responseCurvePoints - 2, (int) at);
            level = juce::jmap (at - (float) below, curve[(size_t) below], curve[(size_t) below + 1]);
        }

        found.push_back ({ band, { x, plot->yOfLevel (level) }, takesGain (bandSettings.type) });
    }

    return found;
}

std::optional<PlotViews::Node> PlotViews::nodeNear (juce::Point<float> point) const
{
    std::optional<Node> nearest;
    float nearestDistance = nodeReach;

    for (const auto& node : nodes())
    {
        if (const auto distance = node.position.getDistanceFrom (point); distance <= nearestDistance)
        {
            nearest = node;
            nearestDistance = distance;
        }
    }

    return nearest;
}

std::vector<PlotViews::Mark> PlotViews::marks() const
{
    std::vector<Mark> found;
    const auto plot = graph != nullptr ? graph->getPlot() : std::nullopt;

    if (! ringing.armed || ! plot)
        return found;

    const auto font = tavkit::makeFont (9.0f, "Bold");
    int number = 0;
    float nextFreeY = plot->y + 2.0f;
    float lastRight = -1.0e9f;

    for (const auto& proposal : ringing.proposals)
    {
        ++number;
        const float x = plot->xOfFrequency ((float) proposal.ring.frequencyHz);
        const auto text = texts::ringMark (number, (float) proposal.ring.frequencyHz, proposal.band.has_value(), proposal.settings.gain);
        const float width = font.getStringWidthFloat (text) + 8.0f;
        const float left = juce::jlimit (plot->x, plot->x + plot->width - width, x - width / 2.0f);
        // Marks that would overlap stack downwards.
        const float y = left < lastRight ? nextFreeY : plot->y + 2.0f;
        found.push_back ({ number, { left, y, width, markLabelHeight }, x, text, proposal.band.has_value() });
        lastRight = left + width;
        nextFreeY = y + markLabelHeight + 2.0f;
    }

    return found;
}

void PlotViews::paint (juce::Graphics& g)
{
    const auto plot = graph != nullptr ? graph->getPlot() : std::nullopt;

    if (! plot || graph->palette == nullptr)
        return;

    const auto& palette = *graph->palette;

    if (spectrumShown)
    {
        // The spectrum's scale right of the plot, where the level scale is left of it.
        g.setColour (palette.textDim);
        g.setFont (tavkit::makeFont (9.0f, "Regular"));

        for (int db = (int) spectrumTopDb; db >= (int) (spectrumTopDb - spectrumRangeDb); db -= spectrumScaleStepDb)
            g.drawText (juce::String (db), juce::Rectangle<float> (plot->x + plot->width + 6.0f, yOfSpectrumLevel (*plot, (float) db) - 7.0f, 34.0f, 14.0f),
                        juce::Justification::centredLeft, false);

        g.drawText (texts::spectrumUnit, juce::Rectangle<float> (plot->x + plot->width + 6.0f, plot->y - 18.0f, 34.0f, 12.0f),
                    juce::Justification::centredLeft, false);
    }

    for (const auto& mark : marks())
    {
        g.setColour (palette.text.withAlpha (mark.applicable ? 0.7f : 0.3f));
        const float dashes[] { 3.0f, 3.0f };
        g.drawDashedLine ({ mark.x, mark.label.getBottom(), mark.x, plot->bottom() }, dashes, 2, 1.0f);
        g.setColour (mark.applicable ? palette.accent : palette.textDim);
        g.fillRoundedRectangle (mark.label, 3.0f);
        g.setColour (palette.textOnAccent);
        g.setFont (tavkit::makeFont (9.0f, "Bold"));
        g.drawText (mark.text, mark.label, juce::Justification::centred, false);
    }

    if (bandsOnCurve)
    {
        g.setFont (tavkit::makeFont (9.0f, "Bold"));

        for (const auto& node : nodes())
        {
            const auto circle = juce::Rectangle<float> (2.0f * nodeRadius, 2.0f * nodeRadius).withCentre (node.position);
            const bool dragged = drag.has_value() && drag->node.band == node.band;
            g.setColour (palette.panel);
            g.fillEllipse (circle.expanded (1.5f));
            g.setColour (dragged ? palette.textDim : palette.accent);
            g.fillEllipse (circle);
            g.setColour (palette.textOnAccent);
            g.drawText (juce::String (node.band + 1), circle, juce::Justification::centred, false);
        }
    }
}

// Only marks and, while the bands are on the curve, the plot take the mouse.
bool PlotViews::hitTest (int x, int y)
{
    const auto point = juce::Point<int> (x, y).toFloat();

    for (const auto& mark : marks())
        if (mark.applicable && mark.label.contains (point))
            return true;

    const auto plot = graph != nullptr ? graph->getPlot() : std::nullopt;
    return bandsOnCurve && plot && plot->area().expanded (nodeRadius).contains (point);
}

void PlotViews::mouseDown (const juce::MouseEvent& event)
{
    const auto point = event.position;

    for (const auto& mark : marks())
    {
        if (mark.applicable && mark.label.contains (point) && controller != nullptr)
        {
            controller->handle (core::request::ApplyCut { mark.proposal });
            return;
        }
    }

    if (! bandsOnCurve)
        return;

    const auto node = nodeNear (point);

    if (! node)
        return;

    drag = Drag { *node, point, node->position };
    parameter (node->band, core::Quantity::freq)->beginChangeGesture();

    if (node->takesGain)
        parameter (node->band, core::Quantity::gain)->beginChangeGesture();

    repaint();
}

void PlotViews::mouseDrag (const juce::MouseEvent& event)
{
    const auto plot = graph != nullptr ? graph->getPlot() : std::nullopt;

    if (! drag || ! plot)
        return;

    const float scale = event.mods.isShiftDown() ? fineFactor : 1.0f;
    drag->virtualPosition += (event.position - drag->last) * scale;
    drag->last = event.position;

    setSnapped (*parameter (drag->node.band, core::Quantity::freq), plot->frequencyAtX (drag->virtualPosition.x));

    if (drag->node.takesGain)
        setSnapped (*parameter (drag->node.band, core::Quantity::gain), plot->levelAtY (drag->virtualPosition.y));
}

void PlotViews::mouseUp (const juce::MouseEvent&)
{
    if (! drag)
        return;

    parameter (drag->node.band, core::Quantity::freq)->endChangeGesture();

    if (drag->node.takesGain)
        parameter (drag->node.band, core::Quantity::gain)->endChangeGesture();

    drag.reset();
    repaint();
}

void PlotViews::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    if (! bandsOnCurve || drag)
        return;

    // A run of notches stays with its band.
    const auto near = nodeNear (event.position);
    const auto band = wheelBand ? wheelBand : (near ? std::optional<int> (near->band) : std::nullopt);

    if (! band)
        return;

    auto* q = parameter (*band, core::Quantity::q);
    const float units = wheel.deltaY != 0.0f ? wheel.deltaY : wheel.deltaX;
    const float scale = event.mods.isShiftDown() ? fineFactor : 1.0f;

    if (! wheelBand)
    {
        wheelBand = band;
        q->beginChangeGesture();
    }

    // Up sharpens.
    const float now = q->convertFrom0to1 (q->getValue());
    setSnapped (*q, now * std::pow (2.0f, units * qOctavesPerWheelUnit * scale));
    startTimer (wheelRunEndMs);
}

void PlotViews::timerCallback()
{
    stopTimer();

    if (wheelBand)
        parameter (*std::exchange (wheelBand, std::nullopt), core::Quantity::q)->endChangeGesture();
}

juce::RangedAudioParameter* PlotViews::parameter (int band, core::Quantity quantity) const
{
    auto* parameter = plugin::rangedParameter (*processor(), core::parameterIndex (band, quantity));
    jassert (parameter != nullptr);
    return parameter;
}

void PlotViews::setSnapped (juce::RangedAudioParameter& parameter, float value)
{
    const auto& range = parameter.getNormalisableRange();
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (range.snapToLegalValue (juce::jlimit (range.start, range.end, value))));
}

int PlotViews::spectrumPoints (const tavrin::ResponseGraph::Plot& plot)
{
    return juce::jmax (2, juce::roundToInt (plot.width / pixelsPerSpectrumPoint));
}

// Repaints what the new spectra change: nothing when they are the same (a
// silent input), otherwise the plot from the highest level either of them
// reaches down to its foot, where the input's area ends.
void PlotViews::showSpectra (const tavrin::ResponseGraph::Plot& plot, plugin::SpectrumAnalyser::Spectra next)
{
    seenFrames = next.frames;
    const auto same = next.input == shownSpectra.input && next.output == shownSpectra.output && next.inputPeak == shownSpectra.inputPeak
                      && next.outputPeak == shownSpectra.outputPeak;

    if (same)
        return;

    float top = plot.bottom();

    for (const auto* spectra : { &shownSpectra, &next })
        for (const auto* levels : { &spectra->input, &spectra->output, &spectra->inputPeak, &spectra->outputPeak })
            for (const auto level : *levels)
                top = juce::jmin (top, yOfSpectrumLevel (plot, level));

    const bool whole = shownSpectra.input.size() != next.input.size();
    shownSpectra = std::move (next);
    const auto area = plot.area();
    graph->repaint (whole ? plot.clip() : area.withTop (juce::jmax (area.getY(), top - 3.0f)).getSmallestIntegerContainer().getIntersection (plot.clip()));
}

void PlotViews::onFrame()
{
    // The spectrum at each new frame of the analyser's; the nodes as the bands move.
    if (spectrumViewer != nullptr && graph != nullptr)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();

        if (const auto plot = graph->getPlot(); plot && spectrumViewer->framesAnalysed() != seenFrames
                                                && now - lastSpectrumRepaintMs >= 1000.0 / spectrumFramesPerSecond - displayFrameSlackMs)
        {
            lastSpectrumRepaintMs = now;
            showSpectra (*plot, spectrumViewer->latest (spectrumPoints (*plot), true));
        }
    }

    // The nodes stand where the bands' settings put them: compared as the editor compares its curve.
    if (auto* orvo = processor(); bandsOnCurve && orvo != nullptr)
    {
        if (const auto inputs = orvo->readResponseInputs(); inputs != nodesPaintedFor)
        {
            nodesPaintedFor = inputs;
            repaint();
        }
    }
}

void PlotViews::controlChanged (const core::ControlReport& change)
{
    if (! change.ringing)
        return;

    ringing = *change.ringing;
    update();
}

void PlotViews::componentMovedOrResized (juce::Component&, bool, bool)
{
    if (graph != nullptr && getParentComponent() == graph.getComponent())
        setBounds (graph->getLocalBounds());
}

// The window's editor goes (a reset to the default state makes another).
void PlotViews::componentBeingDeleted (juce::Component&)
{
    graph->underlay = nullptr;
    graph = nullptr;
    drag.reset();
    update();
}
} // namespace orvo::app
