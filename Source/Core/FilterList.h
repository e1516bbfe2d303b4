#pragma once

#include "EqDesign.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

// Filter lists: the plain-text lists of Equalizer APO's "Preamp:" and "Filter:"
// lines, which Room EQ Wizard exports as its filter settings and AutoEq writes as
// ParametricEQ.txt:
//
//     Preamp: -4.5 dB
//     Filter 1: ON PK Fc 120 Hz Gain -3.5 dB Q 1.41
//     Filter 2: ON LSC Fc 80 Hz Gain 4.0 dB Q 0.71
//     Filter 3: OFF HSC Fc 8000 Hz Gain 2 dB
//     Filter 4: ON HP Fc 40 Hz
//
// Plain C++, no framework types, like EqDesign. Reading is all or nothing: a
// list Orvo cannot make exactly (within the tolerance below) is refused with the
// line and the reason, and nothing of it is returned.
//
// Filter kinds, as Equalizer APO defines them (its BiQuadFilterFactory):
// - PK, PEQ, Modal: a peaking filter with Q, or with "BW Oct" (a bandwidth in
//   octaves, converted to the Q that gives the same filter at 48 kHz) -> a bell.
// - LSC, HSC: a cookbook shelf, Fc its centre (half-gain) frequency, like Orvo's.
//   LS, HS: the same, except that with a Q or a slope Fc is the corner frequency,
//   moved to the centre by Equalizer APO's rule. A slope ("LS 12dB") gives
//   S = slope / 12; without Q or slope the shelf has S 0.9.
// - HP, HPQ, LP, LPQ: second-order pass filters, Q 0.7071 unless one is given.
// Orvo's shelves and pass filters always have Q 0.71; those of a list are taken
// when they differ from Orvo's shape by at most shapeToleranceDb at every
// frequency (so AutoEq's Q 0.70 shelves, Q 0.7071 pass filters and 12 dB slopes
// are taken; a 6 dB slope or HPQ Q 1.4 is refused).
//
// Band assignment: when every filter line is numbered 1 to 6 with no number
// repeated ("Filter 3:"), as Orvo writes its lists, filter N takes band N.
// Otherwise filters take the bands in file order, except that the first
// high-pass or low-pass takes band 6 (HPF / LPF), as does a sixth filter when
// there is no pass filter. OFF lines take a band switched off; REW's empty
// slots ("ON None") take none.
namespace filterlist
{
// The largest difference of a shelf or pass filter from Orvo's, at any frequency.
inline constexpr double shapeToleranceDb = 0.1;

// Bell Q for a bandwidth in octaves is the cookbook's at this rate.
inline constexpr double bandwidthRate = 48000.0;

struct FilterList
{
    // What each band takes from the list; none where the list gives it nothing.
    // Frequencies are the list's (a parameter then snaps them to 0.5 Hz); shelves
    // and pass filters have Q 0.71, pass filters gain 0.
    std::array<std::optional<BandSettings>, EqDesign::numBands> bands {};

    // The list's Preamp, Orvo's output gain; 0 dB when the list has none.
    float outputGainDb = 0.0f;
};

struct Error
{
    int line = 0;   // 1-based; 0 when the error concerns the whole text
    std::string reason;

    // "line 4: reason", or the reason alone.
    std::string describe() const;
};

struct Reading
{
    std::optional<FilterList> list;   // set when the text was read
    Error error;                      // why not, otherwise
};

// Reads a filter list (UTF-8 or ASCII text; any line ending).
Reading read (std::string_view text);

// "Preamp: <outputGainDb> dB", then "Filter N: ON ..." for every band N that is
// present and on, in band order: PK with Q, LSC / HSC with Q 0.71, HPQ / LPQ
// with Q 0.71. Numbers are the shortest decimals that read back as the same
// float (a frequency never with exactly three decimals, which the format takes
// for digit grouping), so read (write (list)) gives those bands back unchanged.
std::string write (const FilterList& list);

// The largest difference in dB, over all frequencies, between a cookbook shelf
// (or, when pass is true, a second-order pass filter) of Q q and Orvo's of Q
// 0.71, with the same centre or corner frequency and gain. It does not depend on
// the frequency or the sample rate.
double shapeDifferenceDb (bool pass, double gainDb, double q);
} // namespace filterlist
