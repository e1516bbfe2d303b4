#pragma once

// What orvo-render does with its options: sets the processor up, then renders,
// prints and saves.

#include "OrvoAudioProcessor.h"
#include "RenderOptions.h"

namespace orvo::renderer
{
// A run that fails: exit status 1.
struct RunError
{
    juce::String message;
};

// Imported filters, a loaded state, then each --set, in this order.
void applySettings (juce::AudioProcessor& processor, const Options& options);

// Everything the options ask to print, render or save.
void writeOutputs (OrvoAudioProcessor& processor, const Options& options);
} // namespace orvo::renderer
