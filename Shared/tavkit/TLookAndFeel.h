#pragma once

#include "Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tavkit
{
// LookAndFeel_V4 recoloured from a Palette, with flat arc knobs.
class TLookAndFeel : public juce::LookAndFeel_V4
{
public:
    explicit TLookAndFeel (const Palette& palette);
    ~TLookAndFeel() override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider& slider) override;
};
} // namespace tavkit
