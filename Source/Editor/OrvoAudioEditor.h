#pragma once

#include "OrvoAudioProcessor.h"
#include "tavkit/Palette.h"
#include "ResponseGraph.h"
#include "tavkit/TChoice.h"
#include "tavkit/TKnob.h"
#include "tavkit/TLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace orvo::editor
{
// One band's controls. Adds nothing to a parent: the editor makes them visible.
struct BandStrip
{
    BandStrip (juce::AudioProcessorValueTreeState& state, const orvo::plugin::parameterIds::Band& ids,
               const juce::String& displayName, juce::LookAndFeel& lookAndFeel);

    juce::Label header;
    tavkit::TChoice typeChoice;
    tavkit::TKnob freqKnob;
    tavkit::TKnob gainKnob;
    tavkit::TKnob qKnob;
    juce::ToggleButton onButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> onAttachment;
};
} // namespace orvo::editor

class OrvoAudioEditor : public juce::AudioProcessorEditor
{
public:
    explicit OrvoAudioEditor (OrvoAudioProcessor& p);
    ~OrvoAudioEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    // The heading right of the title, which holds nothing: room for a message
    // from the window around the editor.
    juce::Rectangle<int> getFreeHeadingArea() const;

    // The response graph, for a window around the editor that draws on its plot.
    tavrin::ResponseGraph& getGraph() noexcept { return graph; }

    // The editor's colours: warm paper, dark ink.
    static tavkit::Palette makePalette();

    static constexpr int defaultWidth = 1220, defaultHeight = 700;
    static constexpr int maximumWidth = 1800, maximumHeight = 1100;

private:
    OrvoAudioProcessor& audioProcessor;
    juce::AudioProcessorValueTreeState& parameters;

    // The look-and-feel outlives every component that uses it: declared first.
    tavkit::Palette palette;
    tavkit::TLookAndFeel lookAndFeel;

    juce::Label title;
    juce::Label subtitle;
    tavrin::ResponseGraph graph;
    std::array<orvo::editor::BandStrip, orvo::core::EqDesign::numBands> bands;
    tavkit::TKnob outputKnob;

    // The curve is compared at each of the display's frames, which JUCE wakes
    // for anyway: no timer of the editor's own wakes the application.
    juce::VBlankAttachment frameCheck { this, [this]
    {
        graph.repaintIfCurveChanged();
    } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvoAudioEditor)
};
