#include "TChoice.h"
#include "TKnob.h"

#include "Fonts.h"

namespace tavkit
{
namespace
{
juce::String helpTextOf (const juce::String& labelText, const juce::String& description)
{
    return description.isNotEmpty() ? description : labelText;
}

// Captions never take clicks, so they never steal a drag from the control.
void styleCaption (juce::Label& label, juce::LookAndFeel& lookAndFeel)
{
    label.setFont (makeFont (11.0f, "Bold"));
    label.setJustificationType (juce::Justification::centred);
    label.setInterceptsMouseClicks (false, false);
    label.setLookAndFeel (&lookAndFeel);
}
} // namespace

TKnob::TKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
              const juce::String& labelText, juce::LookAndFeel& lookAndFeelToUse, const juce::String& description)
{
    const auto help = helpTextOf (labelText, description);

    setComponentID (parameterID);
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setLookAndFeel (&lookAndFeelToUse);
    slider.setName (labelText + " " + parameterID);
    slider.setHelpText (help);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 84, 16);
    slider.setTooltip (help);
    addAndMakeVisible (slider);

    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterID, slider);

    label.setText (labelText, juce::dontSendNotification);
    styleCaption (label, lookAndFeelToUse);
    addAndMakeVisible (label);
}

TKnob::~TKnob() = default;

void TKnob::resized()
{
    auto bounds = getLocalBounds();
    label.setBounds (bounds.removeFromBottom (juce::jlimit (14, 18, getHeight() / 7)));
    slider.setBounds (bounds);
}

TChoice::TChoice (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
                  const juce::String& labelText, juce::LookAndFeel& lookAndFeelToUse, const juce::String& description)
    : label (labelText, labelText)
{
    setComponentID (parameterID);
    const auto help = helpTextOf (labelText, description);

    box.setLookAndFeel (&lookAndFeelToUse);
    box.setName (labelText + " " + parameterID);
    box.setHelpText (help);

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (state.getParameter (parameterID)))
        box.addItemList (choice->choices, 1);

    box.setJustificationType (juce::Justification::centred);
    box.setTooltip (help);
    addAndMakeVisible (box);

    // After the items exist, so the box shows the current choice from the start.
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (state, parameterID, box);

    styleCaption (label, lookAndFeelToUse);
    addAndMakeVisible (label);
}

TChoice::~TChoice() = default;

void TChoice::resized()
{
    auto bounds = getLocalBounds();
    label.setBounds (bounds.removeFromTop (14));
    box.setBounds (bounds.reduced (0, 2));
}
} // namespace tavkit
