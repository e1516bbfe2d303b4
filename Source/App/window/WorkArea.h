#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace orvo::app
{
// The desktop's work area (its screens less the panels) in physical pixels, as
// the window manager publishes it on X11; JUCE's displays leave it out there.
// None where the window manager publishes none, and on Windows, whose displays
// already have it.
std::optional<juce::Rectangle<int>> findDesktopWorkArea();
} // namespace orvo::app
