#pragma once

#include "FilterFit.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace orvo::plugin
{
// Filter list files (FilterList.h) into and out of the processor's parameters,
// for orvo-render and the desktop application.

// What a filter list file gives the processor.
struct FilterListImport
{
    juce::String error;                              // why Orvo cannot make the list exactly ("line 4: notch
                                                     // filters (NO) cannot be made: ..."), empty when it can
    bool fittable = false;                           // fitting would take the list
    std::optional<core::filterlist::FilterList> settings;  // the list's own, or a fit of it; none when neither
    bool fitted = false;

    // How far the settings, as the parameters hold them, are from the list.
    core::filterfit::Deviation deviation;
};

// Reads the filter list in file: its settings when Orvo makes it exactly, or,
// with fit, a fit of a list Orvo cannot make exactly.
FilterListImport readFilterList (const juce::File& file, bool fit);

// Sets every parameter: the bands the list gives, every other band at its
// default settings and switched off, the output gain from its Preamp (0 dB
// without). Frequencies then snap to their 0.5 Hz steps, as any value set from outside.
void applyFilterList (juce::AudioProcessor& processor, const core::filterlist::FilterList& settings);

// Reads and applies a list Orvo makes exactly; when the file cannot be read or
// Orvo cannot make the list exactly, nothing changes and the result says why.
juce::Result importFilterList (juce::AudioProcessor& processor, const juce::File& file);

// The current settings as a filter list: Preamp (the output gain), then one
// Filter line per band, ON or OFF, numbered by its band.
juce::String exportFilterList (const juce::AudioProcessorValueTreeState& parameters);
} // namespace orvo::plugin
