#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace orvo::app
{
// Where a part of the application writes a line for whoever reads its log:
// the terminal, or the headless mode's output.
using Log = std::function<void (const juce::String&)>;
} // namespace orvo::app
