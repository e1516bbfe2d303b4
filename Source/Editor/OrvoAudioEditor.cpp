#include "OrvoAudioEditor.h"

#include "EditorTexts.h"
#include "tavkit/Fonts.h"

using namespace orvo::core;
using namespace orvo::plugin;

namespace orvo::editor
{
namespace
{
static_assert (texts::bandNames.size() == EqDesign::numBands, "every band needs its name");

// Around the panel's contents, and the heading above the graph with its title and subtitle.
constexpr int marginX = 28, marginY = 24, headingHeight = 66, headingTextWidth = 420;

// Three strips side by side in a row, 8 px apart; any remainder stays at the right.
void layoutBands (std::array<BandStrip, EqDesign::numBands>& bands, int firstIndex, juce::Rectangle<int> row)
{
    const int stripWidth = (row.getWidth() - 16) / 3;

    for (int k = 0; k < 3; ++k)
    {
        auto& strip = bands[(size_t) (firstIndex + k)];
        auto area = juce::Rectangle<int> (row.getX() + k * (stripWidth + 8), row.getY(), stripWidth, row.getHeight());

        strip.header.setBounds (area.removeFromTop (18));

        auto choiceRow = area.removeFromTop (50);
        strip.typeChoice.setBounds (choiceRow.removeFromLeft (juce::jmin (stripWidth, juce::jmax (145, 2 * stripWidth / 3))));
        strip.onButton.setBounds (choiceRow.reduced (6, 8));

        const int knobWidth = stripWidth / 3;
        strip.freqKnob.setBounds (area.removeFromLeft (knobWidth));
        strip.gainKnob.setBounds (area.removeFromLeft (knobWidth));
        strip.qKnob.setBounds (area);
    }
}
} // namespace

BandStrip::BandStrip (juce::AudioProcessorValueTreeState& state, const parameterIds::Band& ids,
                      const juce::String& displayName, juce::LookAndFeel& lookAndFeel)
    : header (displayName, displayName),
      typeChoice (state, ids.type, texts::typeCaption, lookAndFeel, texts::typeHelp),
      freqKnob (state, ids.freq, texts::frequencyCaption, lookAndFeel, texts::frequencyHelp),
      gainKnob (state, ids.gain, texts::gainCaption, lookAndFeel, texts::gainHelp),
      qKnob (state, ids.q, texts::qCaption, lookAndFeel, texts::qHelp),
      onAttachment (std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (state, ids.on, onButton))
{
    header.setJustificationType (juce::Justification::centred);
    header.setFont (tavkit::makeFont (11.0f, "Bold"));
    header.setLookAndFeel (&lookAndFeel);

    onButton.setComponentID (ids.on);
    onButton.setButtonText (texts::onButton);
    onButton.setLookAndFeel (&lookAndFeel);
    onButton.setName (displayName + " enable");
    onButton.setHelpText (texts::onHelp);
    onButton.setTooltip (texts::onHelp);
    onButton.setAccessible (true);
}
} // namespace orvo::editor

using namespace orvo::editor;

tavkit::Palette OrvoAudioEditor::makePalette()
{
    using juce::Colour;
    tavkit::Palette colours;
    colours.panel = Colour (0xFFFBF6E9);
    colours.border = Colour (0xFFDCD0B8);
    colours.text = Colour (0xFF1A1A1A);
    colours.textDim = Colour (0xFF8A8374);
    colours.accent = Colour (0xFF1A1A1A);
    colours.grid = Colour (0xFFD5C9AF);
    colours.background = Colour (0xFFF2EBD9);
    colours.textOnAccent = Colour (0xFFFBF6E9);
    return colours;
}

OrvoAudioEditor::OrvoAudioEditor (OrvoAudioProcessor& p)
    : AudioProcessorEditor (p),
      audioProcessor (p),
      parameters (p.parameters),
      palette (makePalette()),
      lookAndFeel (palette),
      // clang-format off
      bands (makePerBand ([this] (int band)
                          { return BandStrip (parameters, parameterIds::band (band), texts::bandNames[(size_t) band], lookAndFeel); })),
      // clang-format on
      outputKnob (parameters, parameterIds::master, texts::outputCaption, lookAndFeel, texts::outputHelp)
{
    setResizable (true, true);
    setResizeLimits (defaultWidth, defaultHeight, maximumWidth, maximumHeight);
    setSize (defaultWidth, defaultHeight);

    setName ("Orvo editor");
    setTitle (texts::productName);
    setDescription (texts::productDescription);
    setHelpText (texts::editorHelp);
    setAccessible (true);

    title.setLookAndFeel (&lookAndFeel);
    title.setText (texts::productName, juce::dontSendNotification);
    title.setFont (tavkit::makeFont (26.0f, "Bold"));
    title.setColour (juce::Label::textColourId, palette.text);
    title.setName ("Orvo title");

    subtitle.setLookAndFeel (&lookAndFeel);
    subtitle.setText (texts::editorSubtitle, juce::dontSendNotification);
    subtitle.setFont (tavkit::makeFont (12.0f, "Regular"));
    subtitle.setColour (juce::Label::textColourId, palette.textDim);
    subtitle.setName ("Orvo subtitle");

    graph.processor = &audioProcessor;
    graph.palette = &palette;

    addAndMakeVisible (title);
    addAndMakeVisible (subtitle);
    addAndMakeVisible (graph);
    addAndMakeVisible (outputKnob);

    for (auto& strip : bands)
        for (auto* component : std::initializer_list<juce::Component*> { &strip.header, &strip.typeChoice, &strip.freqKnob,
                                                                         &strip.gainKnob, &strip.qKnob, &strip.onButton })
            addAndMakeVisible (component);
}

OrvoAudioEditor::~OrvoAudioEditor() = default;

void OrvoAudioEditor::paint (juce::Graphics& g)
{
    g.fillAll (palette.background);

    const auto panel = getLocalBounds().toFloat().reduced (14.0f, 12.0f);
    g.setColour (palette.panel);
    g.fillRoundedRectangle (panel, 14.0f);
    g.setColour (palette.border);
    g.drawRoundedRectangle (panel, 14.0f, 1.0f);
}

juce::Rectangle<int> OrvoAudioEditor::getFreeHeadingArea() const
{
    return getLocalBounds().reduced (marginX, marginY).removeFromTop (headingHeight).withTrimmedLeft (headingTextWidth + 12);
}

void OrvoAudioEditor::resized()
{
    auto content = getLocalBounds().reduced (marginX, marginY);

    auto heading = content.removeFromTop (headingHeight);
    title.setBounds (heading.removeFromTop (34).removeFromLeft (headingTextWidth));
    subtitle.setBounds (heading.removeFromTop (20).removeFromLeft (headingTextWidth));

    const int graphHeight = juce::jlimit (150, 290, (int) ((float) content.getHeight() * 0.36f));
    graph.setBounds (content.removeFromTop (graphHeight));
    content.removeFromTop (10);

    const int rowHeight = juce::jmax (150, (content.getHeight() - 8) / 2);
    auto firstRow = content.removeFromTop (rowHeight);
    content.removeFromTop (8);
    auto secondRow = content.removeFromTop (rowHeight);

    // A 120 px column at the left of both rows: the output knob in the first, empty in the second.
    outputKnob.setBounds (firstRow.removeFromLeft (120));
    secondRow.removeFromLeft (120);

    layoutBands (bands, 0, firstRow);
    layoutBands (bands, 3, secondRow);
}
