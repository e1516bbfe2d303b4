#pragma once

#include "control/Controller.h"
#include "ResponseGraph.h"

#include <array>
#include <optional>

namespace orvo::app
{
// What the window adds to the editor's plot, each chosen in the Options menu,
// kept in the settings file and off on a first start:
// - the input's and the output's spectrum behind the curve, on a dBFS scale of
//   its own, with peak hold;
// - the bands' nodes on the curve: a drag moves a band's frequency and gain,
//   the wheel its Q, Shift makes both finer; a drag, or a run of wheel notches,
//   is one gesture and so one undo step;
// and, while the ringing finder is armed, a mark at each ring it proposes a
// cut for, which a click applies. With none of them the plot is the editor's
// own, pixel for pixel, and takes no mouse input.
class PlotViews final : public juce::Component,
                        private tavrin::ResponseGraph::Underlay,
                        private Controller::Listener,
                        private juce::ComponentListener,
                        private juce::Timer
{
public:
    explicit PlotViews (juce::PropertySet* settingsToUse);
    ~PlotViews() override;

    void setController (Controller* controllerToUse);
    // The graph of the editor the window shows, each time the window makes one.
    void attachTo (tavrin::ResponseGraph* graphToUse);

    bool isSpectrumShown() const noexcept { return spectrumShown; }
    void showSpectrum (bool shouldShow);
    void clearPeaks();
    bool areBandsOnCurve() const noexcept { return bandsOnCurve; }
    void putBandsOnCurve (bool shouldPut);

    void paint (juce::Graphics& g) override;
    bool hitTest (int x, int y) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;

private:
    struct Node
    {
        int band;
        juce::Point<float> position;
        bool takesGain;
    };

    struct Mark
    {
        int proposal; // from 1
        juce::Rectangle<float> label;
        float x;
        juce::String text;
        bool applicable;
    };

    void paintUnderCurve (juce::Graphics& g, const tavrin::ResponseGraph::Plot& plot) override;
    void controlChanged (const core::ControlReport& change) override;
    void componentMovedOrResized (juce::Component&, bool, bool) override;
    void componentBeingDeleted (juce::Component&) override;
    // The end of a run of wheel notches.
    void timerCallback() override;

    void onFrame();
    static int spectrumPoints (const tavrin::ResponseGraph::Plot& plot);
    void showSpectra (const tavrin::ResponseGraph::Plot& plot, plugin::SpectrumAnalyser::Spectra next);
    void update();
    OrvoAudioProcessor* processor() const;
    std::vector<Node> nodes() const;
    std::optional<Node> nodeNear (juce::Point<float> point) const;
    std::vector<Mark> marks() const;
    juce::RangedAudioParameter* parameter (int band, core::Quantity quantity) const;
    void setSnapped (juce::RangedAudioParameter& parameter, float value);

    juce::PropertySet* const settings;
    Controller* controller = nullptr;
    juce::Component::SafePointer<tavrin::ResponseGraph> graph;

    bool spectrumShown = false, bandsOnCurve = false;
    std::unique_ptr<AnalysisSession::SpectrumViewer> spectrumViewer;
    // The spectra drawn, and the analysis's frame they were taken at.
    plugin::SpectrumAnalyser::Spectra shownSpectra;
    int seenFrames = -1;
    double lastSpectrumRepaintMs = 0.0;
    std::optional<OrvoAudioProcessor::ResponseInputs> nodesPaintedFor;
    core::RingingReport ringing;

    // A drag: the band, its gestures, and where the pointer would be without Shift's slowing.
    struct Drag
    {
        Node node;
        juce::Point<float> last, virtualPosition;
    };
    std::optional<Drag> drag;
    std::optional<int> wheelBand;

    juce::VBlankAttachment frames { this, [this]
    {
        onFrame();
    } };

    JUCE_DECLARE_NON_COPYABLE (PlotViews)
};
} // namespace orvo::app
