#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tavkit
{
// The default sans-serif face at a height and style ("Regular", "Bold"):
// FontOptions (height).withStyle (style) where JUCE has it.
inline juce::Font makeFont (float height, const juce::String& style)
{
   #if JUCE_MAJOR_VERSION >= 8
    return juce::FontOptions (height).withStyle (style);
   #else
    return juce::Font (juce::Font::getDefaultSansSerifFontName(), style, height);
   #endif
}
} // namespace tavkit
