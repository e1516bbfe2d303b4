#pragma once

#include "FilterList.h"

#include <string>
#include <vector>

// Orvo's six bands and output gain set to come as close as they can to a filter
// list Orvo cannot make exactly: more than six filters, Q beyond Orvo's range,
// notches, shelf slopes of its own. Plain C++, no framework types, like
// FilterList; the optimiser is Eigen's Levenberg-Marquardt.
//
// Closeness is the difference of the two responses in dB at 1/24-octave points
// from 20 Hz up to 20 kHz, at 48 kHz. The settings keep to the parameters' ranges
// and steps (frequencies on their 0.5 Hz steps), and the same list always gives
// the same settings.
namespace orvo::core::filterfit
{
inline constexpr double rate = 48000.0;

// The points the responses are compared at: 20 Hz * 2^(k / 24) up to 20 kHz.
std::vector<double> frequencies();

struct Deviation
{
    double rmsDb = 0.0;
    double maxDb = 0.0;
    double maxAtHz = 0.0;   // where the largest is

    // "rms 0.41 dB, max 1.32 dB at 7.9 kHz"
    std::string describe() const;
};

// How far settings (bands that are absent count as off) are from the list's filters.
Deviation deviation (const filterlist::Filters& filters, const filterlist::FilterList& settings);

struct Fit
{
    filterlist::FilterList settings;   // all six bands
    Deviation deviation;
    std::string error;                 // why the list cannot be fitted; then nothing else is set
};

Fit fit (const filterlist::Filters& filters);

// A frequency on the frequency parameter's steps, within its range.
double onFrequencyStep (double hz);
} // namespace orvo::core::filterfit
