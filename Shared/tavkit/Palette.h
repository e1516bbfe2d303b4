#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tavkit
{
// The editor's eight named colours; the owner fills them in.
struct Palette
{
    juce::Colour panel;
    juce::Colour border;
    juce::Colour text;
    juce::Colour textDim;
    juce::Colour accent;
    juce::Colour grid;
    juce::Colour background;
    juce::Colour textOnAccent;
};
} // namespace tavkit
