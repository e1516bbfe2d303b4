#pragma once

#include "EqDesign.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// line and the reason, and no settings are returned.
//
// Besides the list Orvo makes, reading gives the list's filters as the format
// defines them, for lists Orvo can only approach (FilterFit.h).
//
// Filter kinds, as Equalizer APO defines them (its BiQuadFilterFactory):
// - PK, PEQ, Modal: a peaking filter with Q, or with "BW Oct" (a bandwidth in
//   octaves, converted to the Q that gives the same filter at 48 kHz) -> a bell.
// - LSC, HSC: a cookbook shelf, Fc its centre (half-gain) frequency, like Orvo's.
//   LS, HS: the same, except that with a Q or a slope Fc is the corner frequency,
//   moved to the centre by Equalizer APO's rule. A slope ("LS 12dB") gives
//   S = slope / 12; without Q or slope the shelf has S 0.9.
// - HP, HPQ, LP, LPQ: second-order pass filters, Q 0.7071 unless one is given.
// - BP (Q 0.7071 unless given), NO (Q 30 unless given), AP (Q needed): the
//   cookbook's band-pass (0 dB at Fc), notch and all-pass. Room EQ Wizard's LP1
//   and HP1: first-order pass filters. Orvo has no band like these.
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
namespace orvo::core::filterlist
{
// The largest difference of a shelf or pass filter from Orvo's, at any frequency.
inline constexpr double shapeToleranceDb = 0.1;

// What Orvo makes of a list it takes differs from the list by at most this,
// apart from frequencies moved to their 0.5 Hz steps and shapes taken within
// shapeToleranceDb.
inline constexpr double exactToleranceDb = 0.02;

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

// sin^2 (w / 2) at a frequency: what Section::power takes.
double halfSineSquared (double hz, double rate);

// The cookbook's shelf slope S as the Q of the same shelf.
double shelfSlopeToQ (double gainDb, double slopeS);

// The Q of a peaking filter of this bandwidth in octaves, at bandwidthRate.
double bandwidthToQ (double octaves, double frequency);

// A filter as the format defines it, whether or not Orvo has a band like it.
struct ListFilter
{
    Shape shape = Shape::Peak;
    double fc = 1000.0;      // a shelf's centre (half-gain) frequency
    double gainDb = 0.0;     // 0 for the shapes without a gain
    double q = 0.7071;       // a shelf's slope as a Q; unused for first-order filters
    bool on = true;

    // The filter at this sample rate, designed in double precision.
    Section<double> section (double rate) const;
};

// Orvo's band as a filter of the format, its gain and Q only where its type
// takes them (bandSettingsFrom's rule, in double precision).
ListFilter filterOf (BandType type, double fc, double gainDb, double q, bool on);
ListFilter filterOf (const BandSettings& band);

// Level in dB of a section's |H|^2, limited at -200 dB.
double levelDb (double power);

// Everything a list gives, as the format defines it.
struct Filters
{
    std::vector<ListFilter> filters;   // in file order, off ones included
    double preampDb = 0.0;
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
    std::optional<FilterList> list;   // set when Orvo makes the list exactly
    Error error;                      // why not, otherwise
    std::optional<Filters> filters;   // set whenever the text is a list, made exactly or not
};

// Reads a filter list (UTF-8 or ASCII text; any line ending).
Reading read (std::string_view text);

// "Preamp: <outputGainDb> dB", then "Filter N: ON ..." (or OFF) for every band
// N that is present, in band order: PK with Q, LSC / HSC with Q 0.71, HPQ / LPQ
// with Q 0.71. Numbers are the shortest decimals that read back as the same
// float (a frequency never with exactly three decimals, which the format takes
// for digit grouping), so read (write (list)) gives those bands back unchanged.
std::string write (const FilterList& list);

// The largest difference in dB, over all frequencies, between a cookbook shelf
// (or, when pass is true, a second-order pass filter) of Q q and Orvo's of Q
// 0.71, with the same centre or corner frequency and gain. It does not depend on
// the frequency or the sample rate.
double shapeDifferenceDb (bool pass, double gainDb, double q);
} // namespace orvo::core::filterlist
