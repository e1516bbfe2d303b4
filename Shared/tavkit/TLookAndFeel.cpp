#include "TLookAndFeel.h"

namespace tavkit
{
TLookAndFeel::TLookAndFeel (const Palette& palette)
{
    using namespace juce;

    setColour (Slider::rotarySliderFillColourId, palette.accent);
    setColour (Slider::rotarySliderOutlineColourId, palette.grid);
    setColour (Slider::textBoxTextColourId, palette.text);
    setColour (Slider::textBoxBackgroundColourId, palette.background);
    setColour (Slider::textBoxOutlineColourId, palette.border);
    setColour (ComboBox::backgroundColourId, palette.background);
    setColour (ComboBox::outlineColourId, palette.border);
    setColour (ComboBox::textColourId, palette.text);
    setColour (ComboBox::arrowColourId, palette.textDim);
    setColour (PopupMenu::backgroundColourId, palette.background);
    setColour (PopupMenu::textColourId, palette.text);
    setColour (PopupMenu::highlightedBackgroundColourId, palette.accent);
    setColour (PopupMenu::highlightedTextColourId, palette.textOnAccent);
    setColour (ToggleButton::textColourId, palette.text);
    setColour (ToggleButton::tickColourId, palette.accent);
    setColour (Label::textColourId, palette.textDim);
}

TLookAndFeel::~TLookAndFeel() = default;

void TLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                     float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                     juce::Slider& slider)
{
    using namespace juce;

    const float radius = 0.34f * (float) jmin (width, height);
    const float cx = (float) x + 0.5f * (float) width;
    const float cy = (float) y + 0.5f * (float) height;
    const float toAngle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    // The alpha replaces the colours' own, so a disabled knob always reads as faded.
    const float alpha = slider.isEnabled() ? 1.0f : 0.35f;
    const PathStrokeType stroke (2.5f, PathStrokeType::curved, PathStrokeType::rounded);

    Path track;
    track.addCentredArc (cx, cy, radius, radius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (slider.findColour (Slider::rotarySliderOutlineColourId).withAlpha (alpha));
    g.strokePath (track, stroke);

    Path value;
    value.addCentredArc (cx, cy, radius, radius, 0.0f, rotaryStartAngle, toAngle, true);
    const auto fill = slider.findColour (Slider::rotarySliderFillColourId).withAlpha (alpha);
    g.setColour (fill);
    g.strokePath (value, stroke);

    const float pointerX = cx + 0.72f * radius * std::sin (toAngle);
    const float pointerY = cy - 0.72f * radius * std::cos (toAngle);
    g.setColour (fill);
    g.fillEllipse (pointerX - 2.5f, pointerY - 2.5f, 5.0f, 5.0f);
}
} // namespace tavkit
