#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Filter list files (FilterList.h) into and out of the processor's parameters,
// for orvo-render and the desktop application.

// Reads the filter list in file and, when Orvo can make it, sets every
// parameter from it: the bands the list gives, every other band at its default
// settings and switched off, the output gain from its Preamp (0 dB without).
// Frequencies then snap to 0.5 Hz, as any value set from outside. When the file
// cannot be read or Orvo cannot make the list, nothing changes and the result
// says why ("line 4: notch filters (NO) cannot be made: ...").
juce::Result importFilterList (juce::AudioProcessor& processor, const juce::File& file);

// The current settings as a filter list: Preamp (the output gain), then one
// Filter line per band that is on, numbered by its band.
juce::String exportFilterList (const juce::AudioProcessorValueTreeState& parameters);
