/*
 * Shows a short notice as a rounded bar with a button at its right. The text decides whether the
 * bar is seen: an empty one hides it. resized and textArea set aside the same strip, so that text
 * and button keep clear of each other.
 */
#include "DeviceNotice.h"
#include "AppTexts.h"

namespace orvo::app
{
namespace
{
constexpr int margin = 10, buttonWidth = 80;
} // namespace

DeviceNotice::DeviceNotice (std::function<void()> openSettings)
    : settingsButton (texts::settingsButton)
{
    setAlwaysOnTop (true);
    settingsButton.onClick = std::move (openSettings);
    addAndMakeVisible (settingsButton);
}

void DeviceNotice::setText (const juce::String& newText)
{
    text = newText;
    setVisible (text.isNotEmpty());
    repaint();
}

void DeviceNotice::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (juce::Colours::lightgoldenrodyellow);
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (juce::Colours::darkgoldenrod);
    g.drawRoundedRectangle (area, 6.0f, 1.0f);

    g.setColour (juce::Colours::black);
    g.setFont (13.0f);
    g.drawFittedText (text, textArea(), juce::Justification::centredLeft, 3, 0.9f);
}

void DeviceNotice::resized()
{
    // The strip is 80 + 2 * 10 = 100 wide; taking the margin off leaves the button its 80.
    settingsButton.setBounds (getLocalBounds().removeFromRight (buttonWidth + 2 * margin).reduced (margin).withSizeKeepingCentre (buttonWidth, 24));
}

juce::Rectangle<int> DeviceNotice::textArea() const
{
    return getLocalBounds().withTrimmedRight (buttonWidth + 2 * margin).reduced (margin, 4);
}
} // namespace orvo::app
