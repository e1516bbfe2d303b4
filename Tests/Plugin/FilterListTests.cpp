/*
 * Tests that filter lists in the text format of Equalizer APO, AutoEq and Room EQ Wizard are read,
 * refused, fitted and written correctly. The yardstick is a second model of the format,
 * referenceDb(), which turns one filter into a level in dB at one frequency; levels are added up
 * over a list and compared with what the processor's parameters give after an import. Two tables
 * of sample texts, one accepted and one refused, drive many of the tests, and the damage test
 * takes its seeds from the accepted one. Lists from real tools are also read by a small separate
 * parser and compared with a separate fit.
 */
#include "FilterList.h"
#include "FilterListFile.h"
#include "OrvoAudioProcessor.h"
#include "Cookbook.h"
#include "ScratchDir.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <sstream>

using namespace orvo::core;
using namespace orvo::plugin;

namespace
{
// ---- An independent reading of the format: the filters as Equalizer APO builds
// them (its BiQuad and BiQuadFilter), evaluated in double precision.

struct Reference
{
    // Which of q, octaves and slopeS is above zero decides how referenceDb() finds the filter's
    // width: a slope comes first, then octaves, then Q. At least one has to be set, because the
    // last case divides by q.
    BandType shape;
    double fc, gainDb = 0.0;
    double q = 0.0;           // Q; 0 when a bandwidth or a shelf slope is given instead
    double octaves = 0.0;     // "BW Oct"
    double slopeS = 0.0;      // shelf slope S (12 dB is 1; 0.9 when the line gives neither Q nor slope)
    bool corner = false;      // LS / HS with a Q or a slope: Fc is the corner frequency
};

Reference peak (double fc, double gain, double q) { return { BandType::Bell, fc, gain, q }; }
Reference peakBandwidth (double fc, double gain, double octaves) { return { BandType::Bell, fc, gain, 0.0, octaves }; }
// Pass q as 0 when the slope is what the line gives. With corner true, referenceDb() moves fc to
// the shelf's centre first; with corner false, fc is taken as the centre already.
Reference shelf (BandType s, double fc, double gain, double q, double slopeS = 0.0, bool corner = false) { return { s, fc, gain, q, 0.0, slopeS, corner }; }
// The default Q of 0.7071 is what the format gives HP and LP lines, which carry no Q. HPQ and LPQ
// lines pass their own.
Reference passFilter (BandType s, double fc, double q = 1.0 / std::sqrt (2.0)) { return { s, fc, 0.0, q }; }

// Level in dB of one filter at f for sample rate fs. Filters in series multiply, so callers add
// these levels to get the response of a whole list. A Preamp is not part of it and has to be added
// apart.
double referenceDb (const Reference& r, double f, double fs)
{
    const double pi = 3.14159265358979323846;
    // The cookbook's A is the square root of the linear gain, hence 40 and not 20: 12 dB gives
    // about 1.995, whose square is the factor of 3.98 that 12 dB stands for.
    const double A = std::pow (10.0, r.gainDb / 40.0);
    double fc = r.fc;

    // This has to come before w0, which must be worked out from the centre frequency.
    if (r.corner)
    {
        // The cookbook's relation 1/Q^2 = (A + 1/A)(1/S - 1) + 2, solved for S. With Q at 0.7071
        // the bracket becomes 1 and S is 1 whatever the gain.
        const double s = r.slopeS > 0.0 ? r.slopeS : 1.0 / ((1.0 / (r.q * r.q) - 2.0) / (A + 1.0 / A) + 1.0);
        // The shift uses the size of the gain, so a cut and a boost move the same way. For "LS
        // 12dB Fc 1000 Hz Gain 3 dB", S is 1 and the factor is 10^(3/80) = 1.0902, which puts the
        // centre at 1090 Hz, the value the table of accepted files expects.
        const double factor = std::pow (10.0, std::abs (r.gainDb) / 80.0 / s);
        // The centre of a low shelf lies above its corner and that of a high shelf below it, so
        // the same factor multiplies in one case and divides in the other.
        fc = r.shape == BandType::LowShelf ? fc * factor : fc / factor;
    }

    const double w0 = 2.0 * pi * fc / fs, sw = std::sin (w0);
    // The w0 / sw term widens a bandwidth in octaves to allow for the bilinear transform, so the
    // equal Q depends slightly on frequency and sample rate. At 250 Hz and 48 kHz, half an octave
    // gives 1 / (2 sinh (0.17332)) = 2.8705, the Q the table expects for that line.
    const double alpha = r.slopeS > 0.0    ? sw / 2.0 * std::sqrt ((A + 1.0 / A) * (1.0 / r.slopeS - 1.0) + 2.0)
                         : r.octaves > 0.0 ? sw * std::sinh (std::log (2.0) / 2.0 * r.octaves * w0 / sw)
                                           : sw / (2.0 * r.q);
    return testing_support::cookbookSection (r.shape, w0, A, alpha).responseDb (f, fs);
}

// ---- The table of files.

struct Band
{
    // Counted from zero. When the numbers run within 1 to 6 without a repeat, "Filter 4" expects
    // index 3. Without usable numbers, bands fill in file order from 0, except that the first pass
    // filter goes to index 5; a second pass filter takes the next free band like any other filter.
    int index;
    BandType type;
    // What the parameters should hold, not what the line says. Shelves and pass filters expect
    // 0.71 whatever Q the line gives, since a shape within the tolerance is taken at Orvo's own Q.
    // A corner frequency appears here as the centre, and gain is 0 for pass filters.
    float freq, gain, q;
    // A filter that is off still takes a band and keeps its settings; it just has no entry in
    // onFilters.
    bool on = true;
};

// One text that has to import, with two separate expectations: the parameter values (master and
// bands) and the sound (onFilters within boundDb). An entry can satisfy one and fail the other,
// for instance when a centre frequency is converted wrongly but written into bands the same way.
struct Accepted
{
    const char* name;
    std::string text;
    // Expected value of the "master" parameter. It is 0 for a text without a Preamp line, because
    // the import then sets the output gain back to 0 dB.
    float master;
    std::vector<Band> bands;          // every other band: default settings, off
    // Their order is free, since the tests just add their levels. Here the Q is the list's own,
    // such as 0.70, not the 0.71 that bands expects.
    std::vector<Reference> onFilters;  // the list's filters that are on, as the format defines them
    double boundDb;                    // 0.02 dB when Orvo makes every filter exactly; more when a
                                       // shelf or pass filter is taken within the shape tolerance
};

constexpr double exact = 0.02;
// The bound is for the sum over the whole list, not for each filter. It follows the reader's own
// tolerance, so raising that constant would loosen these tests too; the refusal that quotes "at
// most 0.1 dB" is what pins its value.
constexpr double withinShape = 0.02 + filterlist::shapeToleranceDb;

// Expects plain \n line ends. A text that already had \r\n would come out with \r\r\n.
std::string crlf (std::string text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string ("\r\n") : std::string (1, c);
    return out;
}

std::string utf16le (const std::string& ascii)
{
    // The byte order mark for little-endian UTF-16, on which the reader can recognise the
    // encoding.
    std::string out = "\xff\xfe";
    // A zero high byte after each character is right for ASCII only. The braces matter: they make
    // a string of two characters, while parentheses would take c as a count and give that many
    // zero bytes.
    for (char c : ascii)
        out += std::string { c, '\0' };
    return out;
}

// The unused slots Room EQ Wizard lists as "None", up to and including 20, with one-digit numbers
// padded to two columns. rewSlots (5) gives 16 lines, from "Filter  5" to "Filter 20".
std::string rewSlots (int from)
{
    std::string text;
    for (int i = from; i <= 20; ++i)
        text += "Filter " + std::string (i < 10 ? " " : "") + std::to_string (i) + ": ON  None\n";
    return text;
}

// Built once and shared by the tests below, so an entry added here is also checked for its values,
// its response, the fitting option and as a seed for the damage test. Several entries rest on the
// rule that a frequency with exactly three decimals is grouped thousands: "1.250 Hz" is 1250 Hz,
// while "41.50 Hz" stays 41.5 Hz. A shelf without Q stands in onFilters with slope S 0.9.
const std::vector<Accepted>& acceptedFiles()
{
    // clang-format off
    static const std::vector<Accepted> files {
        { "the issue's example, Windows line endings",
          crlf ("Preamp: -4.5 dB\n"
                "Filter 1: ON PK Fc 120 Hz Gain -3.5 dB Q 1.41\n"
                "Filter 2: ON LSC Fc 80 Hz Gain 4.0 dB Q 0.71\n"
                "Filter 3: OFF HSC Fc 8000 Hz Gain 2 dB\n"
                "Filter 4: ON HP Fc 40 Hz\n"
                "# a comment\n"),
          -4.5f,
          { { 0, BandType::Bell, 120, -3.5f, 1.41f }, { 1, BandType::LowShelf, 80, 4, 0.71f },
            { 2, BandType::HighShelf, 8000, 2, 0.71f, false }, { 3, BandType::HighPass, 40, 0, 0.71f } },
          { peak (120, -3.5, 1.41), shelf (BandType::LowShelf, 80, 4, 0.71), passFilter (BandType::HighPass, 40) },
          withinShape },

        { "AutoEq ParametricEQ.txt: six filters, shelves at Q 0.70",
          "Preamp: -6.1 dB\n"
          "Filter 1: ON LSC Fc 105 Hz Gain -4.2 dB Q 0.70\n"
          "Filter 2: ON PK Fc 143 Hz Gain -5.2 dB Q 1.10\n"
          "Filter 3: ON PK Fc 2289 Hz Gain 6.1 dB Q 1.57\n"
          "Filter 4: ON PK Fc 5186 Hz Gain -3.4 dB Q 3.30\n"
          "Filter 5: ON PK Fc 8817 Hz Gain 2.9 dB Q 4.36\n"
          "Filter 6: ON HSC Fc 10000 Hz Gain -1.0 dB Q 0.70\n",
          -6.1f,
          { { 0, BandType::LowShelf, 105, -4.2f, 0.71f }, { 1, BandType::Bell, 143, -5.2f, 1.1f }, { 2, BandType::Bell, 2289, 6.1f, 1.57f },
            { 3, BandType::Bell, 5186, -3.4f, 3.3f }, { 4, BandType::Bell, 8817, 2.9f, 4.36f }, { 5, BandType::HighShelf, 10000, -1, 0.71f } },
          { shelf (BandType::LowShelf, 105, -4.2, 0.70), peak (143, -5.2, 1.10), peak (2289, 6.1, 1.57), peak (5186, -3.4, 3.30),
            peak (8817, 2.9, 4.36), shelf (BandType::HighShelf, 10000, -1.0, 0.70) },
          withinShape },

        { "Room EQ Wizard export: header, padded columns, empty slots, 1.250 as 1250 Hz, CRLF",
          crlf ("Filter Settings file\n\nRoom EQ V5.20.13\nDated: 14-Mar-2024 21:07:45\n\nNotes:Main L+R, mic at FOH\n\n"
                "Equaliser: Generic\nAverage 1\n"
                "Filter  1: ON  PK       Fc   41.50 Hz  Gain -11.30 dB  Q  5.200\n"
                "Filter  2: ON  PK       Fc   63.00 Hz  Gain  -6.10 dB  Q  3.100\n"
                "Filter  3: ON  PK       Fc   112.5 Hz  Gain  -4.00 dB  Q  2.400\n"
                "Filter  4: ON  PK       Fc   1.250 Hz  Gain   2.50 dB  Q  1.000\n"
                + rewSlots (5)),
          0.0f,
          { { 0, BandType::Bell, 41.5f, -11.3f, 5.2f }, { 1, BandType::Bell, 63, -6.1f, 3.1f },
            { 2, BandType::Bell, 112.5f, -4, 2.4f }, { 3, BandType::Bell, 1250, 2.5f, 1 } },
          { peak (41.5, -11.3, 5.2), peak (63, -6.1, 3.1), peak (112.5, -4, 2.4), peak (1250, 2.5, 1) },
          exact },

        { "Room EQ Wizard in a language with decimal commas",
          "Filter  1: ON  PK       Fc    50,0 Hz  Gain -10,0 dB  Q  2,50\n"
          "Filter  2: ON  PK       Fc   2.500 Hz  Gain   3,5 dB  Q  1,41\n"
          "Filter  3: ON  HS       Fc   14400 Hz  Gain   1,7 dB\n",
          0.0f,
          { { 0, BandType::Bell, 50, -10, 2.5f }, { 1, BandType::Bell, 2500, 3.5f, 1.41f }, { 2, BandType::HighShelf, 14400, 1.7f, 0.71f } },
          { peak (50, -10, 2.5), peak (2500, 3.5, 1.41), shelf (BandType::HighShelf, 14400, 1.7, 0.0, 0.9) },
          withinShape },

        { "Equalizer APO config: unnumbered lines, two pass filters, BW Oct, LS with a slope, tabs, db",
          "# PA, front of house\n"
          "Preamp: -3 db\n"
          "Filter: ON HP Fc 35 Hz\n"
          "Filter:\tON PEQ Fc 250 Hz Gain -2.5 dB BW Oct 0.5\n"
          "Filter: ON LS 12dB Fc 1000 Hz Gain 3 dB\n"
          "Filter: ON LPQ Fc 16000 Hz Q 0.71\n"
          "Filter: OFF PK Fc 3150 Hz Gain 2 dB Q 4\n",
          -3.0f,
          { { 5, BandType::HighPass, 35, 0, 0.71f }, { 0, BandType::Bell, 250, -2.5f, 2.8705f },
            { 1, BandType::LowShelf, 1090, 3, 0.71f }, { 2, BandType::LowPass, 16000, 0, 0.71f }, { 3, BandType::Bell, 3150, 2, 4, false } },
          { passFilter (BandType::HighPass, 35), peakBandwidth (250, -2.5, 0.5), shelf (BandType::LowShelf, 1000, 3, 0.0, 1.0, true),
            passFilter (BandType::LowPass, 16000, 0.71) },
          withinShape },

        { "six unnumbered peaks: the sixth takes the HPF / LPF band",
          "Filter: ON PK Fc 100 Hz Gain 1 dB Q 1\nFilter: ON PK Fc 200 Hz Gain 2 dB Q 1\nFilter: ON PK Fc 400 Hz Gain 3 dB Q 1\n"
          "Filter: ON PK Fc 800 Hz Gain -1 dB Q 1\nFilter: ON PK Fc 1600 Hz Gain -2 dB Q 1\nFilter: ON PK Fc 3200 Hz Gain -3 dB Q 1\n",
          0.0f,
          { { 0, BandType::Bell, 100, 1, 1 }, { 1, BandType::Bell, 200, 2, 1 }, { 2, BandType::Bell, 400, 3, 1 },
            { 3, BandType::Bell, 800, -1, 1 }, { 4, BandType::Bell, 1600, -2, 1 }, { 5, BandType::Bell, 3200, -3, 1 } },
          { peak (100, 1, 1), peak (200, 2, 1), peak (400, 3, 1), peak (800, -1, 1), peak (1600, -2, 1), peak (3200, -3, 1) },
          exact },

        { "numbers beyond six and a repeated number: bands in file order, the pass filter to HPF / LPF",
          "Filter  1: ON  None\nFilter  2: ON  None\n"
          "Filter  3: ON  LP       Fc   18000 Hz\n"
          "Filter  8: ON  PK       Fc   440.0 Hz  Gain  -2.00 dB  Q  8.000\n"
          "Filter  8: ON  PK       Fc   880.0 Hz  Gain   1.50 dB  Q  0.500\n"
          "Filter 12: ON  HSC      Fc   6000 Hz  Gain  -6.00 dB  Q  0.7071\n",
          0.0f,
          { { 5, BandType::LowPass, 18000, 0, 0.71f }, { 0, BandType::Bell, 440, -2, 8 }, { 1, BandType::Bell, 880, 1.5f, 0.5f },
            { 2, BandType::HighShelf, 6000, -6, 0.71f } },
          { passFilter (BandType::LowPass, 18000), peak (440, -2, 8), peak (880, 1.5, 0.5), shelf (BandType::HighShelf, 6000, -6, 0.7071) },
          withinShape },

        { "Preamp alone, with a UTF-8 byte order mark and a decimal comma",
          "\xef\xbb\xbfPreamp: -4,5 dB\n", -4.5f, {}, {}, exact },

        { "UTF-16 from Notepad, lower case, units written together",
          utf16le ("filter 1: on pk fc 100hz gain -3db q 1\r\nPREAMP: 2 DB\r\n"),
          2.0f, { { 0, BandType::Bell, 100, -3, 1 } }, { peak (100, -3, 1) }, exact },

        { "Room EQ Wizard in French: thousands grouped by a no-break space or a narrow one (UTF-8)",
          "Filter  1: ON  PK       Fc   1\xc2\xa0" "275 Hz  Gain  -3,50 dB  Q  2,000\n"
          "Filter  2: ON  PK       Fc   12\xe2\x80\xaf" "500 Hz  Gain   1,20 dB  Q  4,000\n",
          0.0f,
          { { 0, BandType::Bell, 1275, -3.5f, 2 }, { 1, BandType::Bell, 12500, 1.2f, 4 } },
          { peak (1275, -3.5, 2), peak (12500, 1.2, 4) },
          exact },

        { "Room EQ Wizard in French, written in a Windows code page (a lone 0xA0)",
          "Filter  1: ON  PK       Fc   2\xa0" "050 Hz  Gain  -6,00 dB  Q  1,500\n",
          0.0f, { { 0, BandType::Bell, 2050, -6, 1.5f } }, { peak (2050, -6, 1.5) }, exact },

        { "Room EQ Wizard's header from its Dated line on, with its Preamp before the filters",
          "Dated: 30-06-2020 14:20:12\n\nNotes:Adam S2V filters\n\nEqualiser: Generic\nAdam S2V Studio LW.tx\n"
          "Preamp:\t-0.8 dB\n"
          "Filter  1: ON  PK       Fc     340 Hz  Gain   0.8 dB  Q 10.000\n",
          -0.8f, { { 0, BandType::Bell, 340, 0.8f, 10 } }, { peak (340, 0.8, 10) }, exact },

        { "exact shelves and pass filters as Orvo writes them",
          "Preamp: 0 dB\nFilter 1: ON LSC Fc 250 Hz Gain 6 dB Q 0.71\nFilter 5: ON HSC Fc 9000 Hz Gain -18 dB Q 0.71\n"
          "Filter 6: ON HPQ Fc 80 Hz Q 0.71\nFilter 4: ON LPQ Fc 12000 Hz Q 0.71\n",
          0.0f,
          { { 0, BandType::LowShelf, 250, 6, 0.71f }, { 4, BandType::HighShelf, 9000, -18, 0.71f },
            { 5, BandType::HighPass, 80, 0, 0.71f }, { 3, BandType::LowPass, 12000, 0, 0.71f } },
          { shelf (BandType::LowShelf, 250, 6, 0.71), shelf (BandType::HighShelf, 9000, -18, 0.71), passFilter (BandType::HighPass, 80, 0.71),
            passFilter (BandType::LowPass, 12000, 0.71) },
          exact },
    };
    // clang-format on

    return files;
}

struct Refused
{
    const char* name;
    std::string text;
    int line;              // 0: the whole file
    // Looked for inside the message, so the wording around it may change freely.
    const char* reason;    // part of the message
};

// Some figures in the reasons can be checked by hand. A high-pass differs most around its corner,
// where its level is 20 log10 (Q): 20 log10 (1.14 / 0.71) = 4.11 dB. A bandwidth of 0.05 octave is
// a Q of 1 / (2 sinh (0.01733)) = 28.85. The low shelf at 18000 Hz with -12 dB has its centre a
// factor of about 1.41 higher, near 25.4 kHz, so it is refused although its Fc is in range.
const std::vector<Refused>& refusedFiles()
{
    static const std::vector<Refused> files {
        { "a notch", "Preamp: -2 dB\nFilter 2: ON NO Fc 50 Hz\n", 2, "notch filters (NO) cannot be made" },
        { "an all-pass", "Filter 1: ON AP Fc 1000 Hz Q 0.7\n", 1, "all-pass filters (AP) cannot be made" },
        { "a band-pass", "Filter 1: ON BP Fc 1000 Hz Q 2\n", 1, "band-pass filters (BP) cannot be made" },
        { "a first-order low-pass (REW's LP1)", "Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\nFilter 2: ON LP1 Fc 8000 Hz\n", 2, "first-order filters (LP1)" },
        { "an off notch is still a band Orvo cannot make", "Filter 1: OFF NO Fc 50 Hz\n", 1, "notch" },
        { "a 6 dB shelf slope", "Filter 1: ON LS 6dB Fc 100 Hz Gain 6 dB\n", 1, "a low shelf with slope 6 dB differs from Orvo's (Q 0.71) by up to 0.92 dB" },
        { "a shelf of Q 0.5", "Filter 1: ON LSC Fc 100 Hz Gain 9 dB Q 0.5\n", 1, "at most 0.1 dB" },
        { "a shelf without Q at 8 dB (S 0.9)", "Filter 1: ON HSC Fc 8000 Hz Gain 8 dB\n", 1, "the format's slope S 0.9" },
        { "a resonant high-pass", "# Yamaha HS7 APO EQ Score 96000Hz\nPreamp: -2.1 dB\nFilter 1: ON HPQ Fc 43.6 Hz Q 1.14\n", 3,
          "a high-pass with Q 1.14 differs from Orvo's (Q 0.71) by up to 4.11 dB" },
        { "seven filters (a fixed-band list)",
          "Preamp: -5.8 dB\nFilter 1: ON PK Fc 31 Hz Gain -4.3 dB Q 1.41\nFilter 2: ON PK Fc 62 Hz Gain -1.8 dB Q 1.41\n"
          "Filter 3: ON PK Fc 125 Hz Gain 1 dB Q 1.41\nFilter 4: ON PK Fc 250 Hz Gain 1 dB Q 1.41\nFilter 5: ON PK Fc 500 Hz Gain 1 dB Q 1.41\n"
          "Filter 6: ON PK Fc 1000 Hz Gain 1 dB Q 1.41\nFilter 7: ON PK Fc 2000 Hz Gain 1 dB Q 1.41\n",
          8, "a seventh filter: Orvo has six bands" },
        { "a frequency above Orvo's", "Filter 1: ON PK Fc 19500 Hz Gain 1 dB Q 1\n", 1, "Fc 19500 Hz is outside Orvo's frequency range, 20 to 19000 Hz" },
        { "a frequency below Orvo's", "Filter 1: ON HP Fc 15 Hz\n", 1, "Fc 15 Hz is outside Orvo's frequency range" },
        { "a shelf whose centre is above Orvo's range", "Filter 1: ON LS Fc 18000 Hz Gain -12 dB Q 0.71\n", 1,
          "the shelf's centre frequency, 25" },
        { "a gain beyond 18 dB", "Filter 1: ON PK Fc 1000 Hz Gain -20 dB Q 1\n", 1, "Gain -20 dB is outside Orvo's band gain range, -18 to +18 dB" },
        { "a Q beyond 12", "Filter 13: ON PK Fc 2310 Hz Gain 1.4 dB Q 18.000\n", 1, "Q 18 is outside Orvo's Q range, 0.1 to 12" },
        { "a bandwidth too narrow", "Filter 1: ON PEQ Fc 100 Hz Gain 1 dB BW Oct 0.05\n", 1, "BW Oct 0.05 (Q 28.85" },
        { "a Preamp beyond 24 dB", "Preamp: -30 dB\nFilter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\n", 1, "Preamp -30 dB is outside Orvo's output gain range" },
        { "a second Preamp", "Preamp: -3 dB\nPreamp: -2 dB\n", 2, "a second Preamp line" },
        { "an empty file", "", 0, "the file is empty" },
        { "blank lines only", "\r\n  \r\n", 0, "the file is empty" },
        { "comments and empty slots only", "# nothing yet\nFilter 1: ON None\n", 0, "the file has no filter and no Preamp" },
        { "a title without #", "Yamaha HS7 APO EQ Score 96000Hz\nFilter 1: ON PK Fc 1000 Hz Gain 1 dB Q 1\n", 1, "put # in front of a title" },
        { "an Equalizer APO channel section", "Channel: L\nFilter 1: ON PK Fc 1000 Hz Gain 1 dB Q 1\n", 1, "'Channel:' is not part of a filter list" },
        { "a graphic equaliser", "GraphicEQ: 25 -2; 40 4; 63 5.8\n", 1, "'GraphicEQ:' is not part of a filter list" },
        { "a JSON preset", "{\n  \"preamp\": -3.0\n}\n", 1, "this is not a line of a filter list" },
        { "a frequency without its unit", "Filter 1: ON PK Fc 120 Gain -3 dB Q 1\n", 1, "Fc needs its unit: Fc 120 Hz" },
        { "a frequency in kHz", "Filter 1: ON PK Fc 1.2 kHz Gain -3 dB Q 1\n", 1, "frequencies are written in Hz in this format (Fc 1200 Hz)" },
        { "a peak without Q", "Filter 1: ON PK Fc 1000 Hz Gain 3 dB\n", 1, "a peaking filter needs Q <n> or BW Oct <n>" },
        { "a peak with Q and BW", "Filter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1 BW Oct 1\n", 1, "Q and BW Oct are both given" },
        { "no ON or OFF", "Filter 1: PK Fc 1000 Hz Gain 3 dB Q 1\n", 1, "a filter starts with ON or OFF, not 'PK'" },
        { "an unknown type", "Filter 1: ON XYZ Fc 1000 Hz\n", 1, "unknown filter type 'XYZ'" },
        { "a broken number", "Filter 1: ON PK Fc 1000 Hz Gain -3..5 dB Q 1\n", 1, "Gain expects a number, got '-3..5'" },
        { "a word out of place", "Filter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1 loud\n", 1, "unexpected 'loud'" },
        { "a Q given twice", "Filter 1: ON PK Fc 1000 Hz Gain 3 dB Q 1 Q 2\n", 1, "Q is given twice" },
    };

    return files;
}

float plain (const OrvoAudioProcessor& p, const juce::String& id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// The processor's state by parameter ID, in plain units such as Hz and dB. Being an ordered map,
// it can be compared as a whole, which is how the tests show that a refusal changed nothing.
std::map<juce::String, float> allValues (const OrvoAudioProcessor& p)
{
    std::map<juce::String, float> values;
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values[ranged->getParameterID()] = ranged->convertFrom0to1 (ranged->getValue());
    return values;
}

// Taken from a new processor rather than written out here, so the expectations follow when a
// default changes.
std::map<juce::String, float> defaultValues()
{
    OrvoAudioProcessor fresh;
    return allValues (fresh);
}

// The parameter values a list should give: every band at its default and off, then the list's.
std::map<juce::String, float> expectedValues (const Accepted& file)
{
    // Starting from the defaults makes the expectation complete: bands the list does not mention
    // are checked as well, and have to be back at their defaults.
    auto values = defaultValues();
    values["master"] = file.master;

    for (const auto& b : file.bands)
    {
        const auto& ids = parameterIds::band (b.index);
        // The type parameter holds the enumerator's number as a float, so the order of BandType is
        // part of what is checked.
        values[ids.type] = (float) static_cast<int> (b.type);
        values[ids.freq] = b.freq;
        values[ids.gain] = b.gain;
        values[ids.q] = b.q;
        values[ids.on] = b.on ? 1.0f : 0.0f;
    }

    return values;
}

class FilterListFileTest : public ::testing::Test
{
protected:
    const testing_support::ScratchDir scratch { "orvo-filter-lists" };
    // Refers into scratch, which therefore has to be declared before it and lives just as long as
    // the fixture.
    const juce::File& dir = scratch.dir;

    // Writes the bytes as they are, with no conversion of line ends or encoding, so UTF-16 and
    // lone 0xA0 bytes reach the importer unchanged. With the default name each call replaces the
    // file of the one before; give a name when two files are needed at once.
    juce::File write (const std::string& text, const char* name = "list.txt") const
    {
        const auto file = dir.getChildFile (name);
        // Deleting and creating leaves an empty file, which is the whole job for an empty text.
        file.deleteFile();
        file.create();

        // replaceWithData() would delete an empty file rather than write it.
        if (! text.empty())
            file.replaceWithData (text.data(), text.size());

        return file;
    }
};
} // namespace

TEST_F (FilterListFileTest, RealFilesGiveTheirSettings)
{
    for (const auto& file : acceptedFiles())
    {
        SCOPED_TRACE (file.name);
        OrvoAudioProcessor processor;
        // Lists that leave this band free have to put it back to its default, so values left over
        // from before the import would show here.
        setPlainValue (processor, "b4_on", 1.0f);   // something for the import to replace
        setPlainValue (processor, "b4_freq", 3000.0f);

        const auto result = importFilterList (processor, write (file.text));
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

        const auto expected = expectedValues (file);
        // The wider bound is for numbers the table rounds, such as the Q of 2.8705 worked out from
        // a bandwidth. The test on the last letter also takes in the frequencies, whose IDs end in
        // "freq".
        for (const auto& [id, value] : allValues (processor))
            EXPECT_NEAR (value, expected.at (id), id.endsWith ("q") ? 1.0e-4 : 1.0e-5) << id;
    }
}

TEST_F (FilterListFileTest, TheImportedSettingsAreTheListsFilters)
{
    // Orvo's settings as the import leaves them (the parameter values), designed
    // by the cookbook in double precision, against the list's filters as the
    // format defines them: within 0.02 dB from 20 Hz to 20 kHz at 48 kHz where
    // Orvo makes the filters exactly, frequencies snapped to 0.5 Hz included.
    for (const auto& file : acceptedFiles())
    {
        SCOPED_TRACE (file.name);
        OrvoAudioProcessor processor;
        ASSERT_TRUE (importFilterList (processor, write (file.text)).wasOk());

        // The Q is the parameter's and corner stays false, so both sides go through the same
        // referenceDb() and differ just in the numbers the import produced.
        std::vector<Reference> orvo;
        for (int i = 0; i < EqDesign::numBands; ++i)
            if (const auto s = readBandSettings (processor.parameters, i); s.on)
                orvo.push_back ({ static_cast<BandType> (s.type), s.freq, s.gain, s.q });

        double worst = 0.0;
        // 2001 points evenly spaced in log frequency: k = 0 is 20 Hz, k = 1000 is 632 Hz and k =
        // 2000 is 20 kHz.
        for (int k = 0; k <= 2000; ++k)
        {
            const double f = 20.0 * std::pow (1000.0, k / 2000.0);
            // The Preamp is left out on both sides; RealFilesGiveTheirSettings checks it as the
            // value of "master". For a Preamp alone both sums are 0.
            double theirs = 0.0, ours = 0.0;
            for (const auto& r : file.onFilters)
                theirs += referenceDb (r, f, 48000.0);
            for (const auto& r : orvo)
                ours += referenceDb (r, f, 48000.0);
            worst = std::max (worst, std::abs (ours - theirs));
        }

        EXPECT_LE (worst, file.boundDb);
    }
}

TEST_F (FilterListFileTest, TheResponseIsTheListsWithinItsStatedBound)
{
    // computeResponse itself, single precision as specified, against the list's
    // filters in double precision. Its own rounding adds, for sharp bells at low
    // frequencies (REW's Q 5 at 41.5 Hz), up to 0.04 dB from 50 to 100 Hz and
    // 0.15 dB below 50 Hz, where a pass filter's skirt is deep; above 100 Hz about
    // 0.01 dB.
    const auto singlePrecision = [] (double f)
    {
        // Added to the file's own bound. A list with the exact bound may differ by 0.22 dB at 41.5
        // Hz, by 0.05 dB at 60 Hz and by 0.02 dB from 100 Hz up.
        return f < 50.0 ? 0.2 : f < 100.0 ? 0.03
                                          : 0.0;
    };

    for (const auto& file : acceptedFiles())
    {
        SCOPED_TRACE (file.name);
        OrvoAudioProcessor processor;
        ASSERT_TRUE (importFilterList (processor, write (file.text)).wasOk());

        constexpr int points = 512;
        std::vector<float> levels (points);
        processor.computeResponse (levels.data(), points);
        double worst[3] {};

        for (int k = 0; k < points; ++k)
        {
            const double f = responseFrequency (k, points);
            // No Preamp is added, though several lists have one: the response is expected to show
            // the bands without the output gain.
            double expected = 0.0;
            for (const auto& r : file.onFilters)
                expected += referenceDb (r, f, 48000.0);

            const double difference = std::abs (levels[(size_t) k] - expected);
            EXPECT_LE (difference, file.boundDb + singlePrecision (f)) << f << " Hz";
            // A reference into worst, so the next statement updates the entry for this frequency's
            // range. The limits match those of singlePrecision.
            auto& range = worst[f < 50.0 ? 0 : f < 100.0 ? 1
                                                         : 2];
            range = std::max (range, difference);
        }

        std::cout << "  " << file.name << ": largest difference " << worst[0] << " dB below 50 Hz, "
                  << worst[1] << " dB to 100 Hz, " << worst[2] << " dB above\n";
    }
}

TEST_F (FilterListFileTest, RefusalsNameTheLineAndTheReasonAndChangeNothing)
{
    // One processor serves all the refusals, set away from its defaults. An import that reset the
    // bands before finding the fault would be caught, which a processor at its defaults could not
    // show.
    OrvoAudioProcessor processor;
    setPlainValue (processor, "master", -7.0f);
    setPlainValue (processor, "b2_on", 1.0f);
    setPlainValue (processor, "b2_gain", 5.0f);
    const auto before = allValues (processor);

    for (const auto& file : refusedFiles())
    {
        SCOPED_TRACE (file.name);
        // The reader is asked first for its line and reason, then the importer, whose message has
        // to be exactly the reader's describe(). That way the user is told what the reader found.
        const auto reading = filterlist::read (file.text);
        ASSERT_FALSE (reading.list.has_value());
        EXPECT_EQ (reading.error.line, file.line) << reading.error.reason;
        EXPECT_NE (reading.error.reason.find (file.reason), std::string::npos) << reading.error.reason;

        const auto result = importFilterList (processor, write (file.text));
        ASSERT_TRUE (result.failed());
        EXPECT_EQ (result.getErrorMessage().toStdString(), reading.error.describe());
        // Exact equality is right for these floats, because a refused import must not write a
        // parameter at all.
        EXPECT_EQ (allValues (processor), before);
    }
}

TEST_F (FilterListFileTest, FilesThatCannotBeReadAreRefused)
{
    OrvoAudioProcessor processor;
    const auto before = allValues (processor);

    juce::MemoryBlock wav;
    // The length is given because the text contains zero bytes: 4 for RIFF, 4 for the size and 8
    // for WAVE and fmt make 16. Taken as a C string it would end after the fifth byte.
    wav.append ("RIFF\x24\0\0\0WAVEfmt ", 16);
    dir.getChildFile ("sound.wav").replaceWithData (wav.getData(), wav.getSize());

    // The huge file is 2 MiB of '#', one long comment. Without a limit on size it would be refused
    // as having no filter, so the reason shows that the size was what stopped it. It needs its own
    // name so as not to share a file with other cases.
    const std::pair<juce::File, const char*> cases[] {
        { dir.getChildFile ("missing.txt"), "the file cannot be read" },
        { dir, "the file cannot be read" },
        { dir.getChildFile ("sound.wav"), "this is not a text file" },
        { write (std::string (2 << 20, '#'), "huge.txt"), "too large" },
    };

    for (const auto& [file, reason] : cases)
    {
        const auto result = importFilterList (processor, file);
        ASSERT_TRUE (result.failed()) << file.getFullPathName();
        EXPECT_TRUE (result.getErrorMessage().contains (reason)) << result.getErrorMessage();
        EXPECT_EQ (allValues (processor), before);
    }
}

TEST (FilterList, ShapeToleranceHoldsForTheDigitalFilters)
{
    // The tolerance is computed on the analog prototypes; the digital filters at
    // 44.1 and 48 kHz differ from Orvo's by the same amount (the bilinear
    // transform maps the whole frequency axis), checked here on a fine grid.
    struct Case
    {
        BandType shape;
        double gain, q;
        bool accepted;
    };
    // The cases sit on both sides of the 0.1 dB tolerance. For pass filters the difference is
    // close to 20 log10 (Q / 0.71): 0.06 dB at Q 0.715, but 0.25 dB at Q 0.69. For shelves it also
    // depends on the gain, which is why Q 0.6703 passes at 3 dB and the almost equal 0.6697 fails
    // at 4 dB.
    const Case cases[] {
        { BandType::LowShelf, 18.0, 0.70, true },
        { BandType::HighShelf, -18.0, 0.7071, true },
        { BandType::LowShelf, 6.0, 0.68, false },
        { BandType::HighShelf, 12.0, 0.72, true },
        { BandType::HighPass, 0.0, 0.7071, true },
        { BandType::LowPass, 0.0, 0.715, true },
        { BandType::HighPass, 0.0, 0.69, false },
        { BandType::LowShelf, 3.0, 0.6703, true },
        { BandType::LowShelf, 4.0, 0.6697, false },
    };

    for (const auto& c : cases)
    {
        const bool pass = c.shape == BandType::HighPass || c.shape == BandType::LowPass;
        const double claimed = filterlist::shapeDifferenceDb (pass, c.gain, c.q);
        // Checks the decision here and the number below. A wrong formula could still sort these
        // cases correctly, but would not match the measured difference.
        EXPECT_EQ (claimed <= filterlist::shapeToleranceDb, c.accepted) << c.gain << " " << c.q << ": " << claimed;

        for (double fs : { 44100.0, 48000.0 })
        {
            double largest = 0.0;
            for (int i = 0; i <= 4000; ++i)
            {
                const double f = 20.0 * std::pow (1000.0, i / 4000.0);
                // 0.71f widened to double is the Q a band really holds, slightly less than 0.71.
                // Both filters share frequency and gain, so the Q alone makes the difference.
                const Reference file { c.shape, 1000.0, c.gain, c.q }, orvo { c.shape, 1000.0, c.gain, (double) 0.71f };
                largest = std::max (largest, std::abs (referenceDb (file, f, fs) - referenceDb (orvo, f, fs)));
            }

            EXPECT_NEAR (largest, claimed, 0.002) << fs;
        }
    }
}

TEST (FilterList, WritesOneLinePerBand)
{
    filterlist::FilterList list;
    list.outputGainDb = -4.5f;
    list.bands[0] = BandSettings { BandType::LowShelf, 120.0f, 2.5f, 0.71f, true };
    list.bands[1] = BandSettings { BandType::Bell, 350.0f, -4.0f, 1.4f, true };
    list.bands[2] = BandSettings { BandType::Bell, 3200.0f, 3.0f, 0.9f, false };
    // bands[3] is left empty. Its line is left out but its number is not reused, so "Filter 5"
    // still leads back to index 4 when the text is read.
    list.bands[4] = BandSettings { BandType::HighShelf, 10000.0f, 2.0f, 0.71f, true };
    list.bands[5] = BandSettings { BandType::HighPass, 80.5f, 0.0f, 0.71f, true };

    EXPECT_EQ (filterlist::write (list),
               "Preamp: -4.5 dB\n"
               "Filter 1: ON LSC Fc 120 Hz Gain 2.5 dB Q 0.71\n"
               "Filter 2: ON PK Fc 350 Hz Gain -4 dB Q 1.4\n"
               "Filter 3: OFF PK Fc 3200 Hz Gain 3 dB Q 0.9\n"
               "Filter 5: ON HSC Fc 10000 Hz Gain 2 dB Q 0.71\n"
               "Filter 6: ON HPQ Fc 80.5 Hz Q 0.71\n");

    // A frequency with three decimals would read as thousands ("1.250" is 1250 Hz).
    list.bands = {};
    // The band after this one has a frequency that needs three decimals. It is written with a
    // fourth, 5048.3550, so that the point is read as a decimal point.
    list.bands[3] = BandSettings { BandType::LowPass, 19000.0f, 0.0f, 0.71f, true };
    list.bands[4] = BandSettings { BandType::HighShelf, 5048.355f, -6.0f, 0.71f, true };
    list.outputGainDb = 0.0f;
    EXPECT_EQ (filterlist::write (list), "Preamp: 0 dB\nFilter 4: ON LPQ Fc 19000 Hz Q 0.71\n"
                                         "Filter 5: ON HSC Fc 5048.3550 Hz Gain -6 dB Q 0.71\n");
}

namespace
{
// A value of the parameter's range: its ends, the floats next to them, values
// close inside them, or any, each as often.
float randomValue (juce::Random& random, const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    // The eighth power crowds values towards 0: a draw of 0.5 becomes 0.0039. Cases 4 and 5 use it
    // to come close to the start and the end of the range without landing on them each time.
    const auto close = std::pow (random.nextFloat(), 8.0f);

    switch (random.nextInt (7))
    {
        case 0:  return range.start;
        case 1:  return range.end;
        case 2:  return std::nextafter (range.start, range.end);
        case 3:  return std::nextafter (range.end, range.start);
        case 4:  return range.convertFrom0to1 (close);
        case 5:  return range.convertFrom0to1 (1.0f - close);
        default: return range.convertFrom0to1 (random.nextFloat());
    }
}

// The values a filter list can carry: all but a gain or Q that the band's type does not take.
std::map<juce::String, float> carriedValues (const OrvoAudioProcessor& p)
{
    // Gain and Q are dropped according to each processor's own band type. This cannot hide a wrong
    // type, because the type itself stays in the map and would differ.
    auto values = allValues (p);

    for (int band = 0; band < EqDesign::numBands; ++band)
    {
        const auto& ids = parameterIds::band (band);
        const auto& traits = traitsOf (static_cast<BandType> ((int) values.at (ids.type)));

        if (! traits.takesGain)
            values.erase (ids.gain);
        if (! traits.takesQ)
            values.erase (ids.q);
    }

    return values;
}
} // namespace

TEST (FilterList, ExportThenImportGivesTheSameParameterValuesAndResponse)
{
    // Every parameter at random, the ranges' ends weighted in; bands on and off alike.
    OrvoAudioProcessor original, imported;
    // A fixed seed, so a failure comes back on the next run with the same values.
    juce::Random random (16);
    std::array<float, 256> before {}, after {};

    for (int round = 0; round < 10000; ++round)
    {
        // Values go through the normalised range as they would from a host, so what is exported is
        // what the parameter holds after that round trip, not the number drawn.
        for (auto* parameter : original.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                ranged->setValueNotifyingHost (ranged->convertTo0to1 (randomValue (random, *ranged)));

        const auto text = exportFilterList (original.parameters);
        const auto reading = filterlist::read (text.toStdString());
        ASSERT_TRUE (reading.list.has_value()) << reading.error.describe() << "\n"
                                               << text;
        applyFilterList (imported, *reading.list);

        // Compared without a tolerance, as are the response and the second export. The text
        // therefore has to hold enough digits to give back the very same float, and writing has to
        // settle after one pass.
        ASSERT_EQ (carriedValues (imported), carriedValues (original)) << text;
        original.computeResponse (before.data(), (int) before.size());
        imported.computeResponse (after.data(), (int) after.size());
        ASSERT_EQ (after, before) << text;
        ASSERT_EQ (exportFilterList (imported.parameters), text);
    }
}

TEST_F (FilterListFileTest, ExportedNumbersAreTheShortestThatGiveTheSameValues)
{
    // Parameters hold their values through a normalisation (-2.2 dB becomes
    // -2.1999989); the list says what was set.
    OrvoAudioProcessor processor;
    // clang-format off
    for (const auto& [id, value] : { std::pair { "master", -6.3f }, { "b0_type", 0.0f }, { "b0_on", 1.0f }, { "b0_freq", 42.65f }, { "b0_gain", -2.2f },
                                     { "b0_q", 0.52f }, { "b1_type", 1.0f }, { "b1_freq", 1234.5f }, { "b1_gain", 17.9f } })
        setPlainValue (processor, id, value);
    // clang-format on

    const auto text = exportFilterList (processor.parameters);
    // The frequency set as 42.65 comes out as 42.5 because frequencies snap to steps of 0.5 Hz.
    // Only the start is compared, since the lines of the other bands follow.
    EXPECT_TRUE (text.startsWith ("Preamp: -6.3 dB\n"
                                  "Filter 1: ON PK Fc 42.5 Hz Gain -2.2 dB Q 0.52\n"
                                  "Filter 2: OFF LSC Fc 1234.5 Hz Gain 17.9 dB Q 0.71\n"))
        << text;

    OrvoAudioProcessor imported;
    ASSERT_TRUE (importFilterList (imported, write (text.toStdString())).wasOk());
    // The whole state can be compared here, unlike in the random test: gains and Qs that a list
    // cannot carry are still at their defaults in both processors.
    EXPECT_EQ (allValues (imported), allValues (processor));
}

TEST (FilterList, DamagedFilesAreReadOrRefusedWithAReason)
{
    // Real files with bytes changed, inserted or removed: every one is either
    // refused with a reason or read into settings within Orvo's ranges that
    // write and read back unchanged.
    juce::Random random (1616);
    std::vector<std::string> seeds;
    for (const auto& file : acceptedFiles())
        seeds.push_back (file.text);

    // Mostly characters the format uses, so that damaged lines often stay close to valid ones and
    // get deep into the parser. The last two bytes form one UTF-8 character but are drawn singly,
    // which gives broken UTF-8 as well.
    const std::string alphabet = "0123456789.,-+ eE:#\r\nONOFFPKLSCHPQBWOctHzdBGainFcPreampFilterNone\t\xc3\xa9";

    for (int round = 0; round < 5000; ++round)
    {
        auto text = seeds[(size_t) random.nextInt ((int) seeds.size())];

        // Makes 1 to 4 edits: the counter is lowered before the test, so a start of 1 runs once.
        // The loop also stops when the text has become empty, because a position cannot be drawn
        // from nothing.
        for (int edits = 1 + random.nextInt (4); --edits >= 0 && ! text.empty();)
        {
            const auto at = (size_t) random.nextInt ((int) text.size());
            // A single byte is changed, not a character. In the UTF-16 seed an insertion or
            // removal shifts the pairing of the bytes after it.
            const auto c = alphabet[(size_t) random.nextInt ((int) alphabet.size())];

            switch (random.nextInt (3))
            {
                case 0:  text[at] = c; break;
                case 1:  text.insert (at, 1, c); break;
                default: text.erase (at, 1); break;
            }
        }

        const auto reading = filterlist::read (text);

        // Refusing is a valid outcome for a damaged text, as long as a reason is given. Which
        // reason is right is left to the table of refusals.
        if (! reading.list)
        {
            EXPECT_FALSE (reading.error.reason.empty()) << text;
            continue;
        }

        for (const auto& band : reading.list->bands)
        {
            // An empty entry is a band the list does not use.
            if (! band)
                continue;

            EXPECT_TRUE (band->freq >= 20.0f && band->freq <= 19000.0f) << text;
            EXPECT_TRUE (std::abs (band->gain) <= 18.0f) << text;
            EXPECT_TRUE (band->q >= 0.1f && band->q <= 12.0f) << text;
        }

        // Whatever was accepted has to be something the writer can express and the reader accepts
        // again, with the same output gain and the same bands.
        const auto again = filterlist::read (filterlist::write (*reading.list));
        ASSERT_TRUE (again.list.has_value()) << again.error.describe() << "\n"
                                             << text;
        EXPECT_EQ (again.list->outputGainDb, reading.list->outputGainDb);

        // Only bands that are on are compared. The comparison is between optionals, so a band that
        // disappeared on the way counts as a difference too.
        for (size_t i = 0; i < reading.list->bands.size(); ++i)
            if (const auto& band = reading.list->bands[i]; band && band->on)
                EXPECT_TRUE (again.list->bands[i] == band) << text;
    }
}

namespace
{
// ---- Real lists as their tools wrote them (Tests/FilterLists/README.md names
// their sources), read here the plain way the format's documentation gives them.

const juce::File realListsDir { ORVO_FILTER_LISTS_DIR };

struct ReadPlainly
{
    std::vector<Reference> filters;   // the ones that are on
    double preampDb = 0.0;
};

// Preamp: <n> dB, and Filter <n>: ON <type> Fc <n> Hz [Gain <n> dB] [Q <n>];
// enough for the lists below, which use PK, LS, LSC, HS and HSC.
ReadPlainly readPlainly (const juce::File& file)
{
    // Kept apart from the reader under test on purpose; sharing code with it would let both make
    // the same mistake. A list added below has to keep to these filter types, since other names
    // end up in the shelf branches at the bottom.
    ReadPlainly result;
    std::istringstream lines (file.loadFileAsString().toStdString());

    // A \r left at the end of a line does no harm: the stream treats it as white space, and
    // std::stod stops at the first character after the number.
    for (std::string line; std::getline (lines, line);)
    {
        const auto colon = line.find (':');

        if (line.rfind ("Preamp:", 0) == 0)
            result.preampDb = std::stod (line.substr (colon + 1));

        // Asking for a colon passes over headings such as "Filter Settings file", which start with
        // the same word.
        if (line.rfind ("Filter", 0) != 0 || colon == std::string::npos)
            continue;

        std::istringstream words (line.substr (colon + 1));
        std::string state, type, key;
        words >> state >> type;
        double fc = 0.0, gain = 0.0, q = 0.0, value = 0.0;
        std::string unit;

        // Reads pairs of a name and a number, and ends at the first that does not fit, so a line
        // with "None" leaves all values at 0. Keys other than Fc and Gain are stored as Q. Numbers
        // are taken as they stand: "1.250" would be 1.25 here, not thousands.
        while (words >> key >> value)
        {
            if (key == "Fc" || key == "Gain")
                words >> unit;

            (key == "Fc" ? fc : key == "Gain" ? gain
                                              : q) = value;
        }

        if (state != "ON" || type == "None")
            continue;

        // Used for shelves alone; for a peak the result is not looked at.
        const bool low = type[0] == 'L';
        const auto shape = low ? BandType::LowShelf : BandType::HighShelf;

        if (type == "PK")
            result.filters.push_back (peak (fc, gain, q));
        else if (type == "LSC" || type == "HSC")
            result.filters.push_back (shelf (shape, fc, gain, q));
        else if (q > 0.0)
            result.filters.push_back (shelf (shape, fc, gain, q, 0.0, true));   // LS, HS: Fc is the corner
        else
            result.filters.push_back (shelf (shape, fc, gain, 0.0, 0.9));       // no Q: slope S 0.9, Fc the centre
    }

    return result;
}

// The points the format's lists are compared at: 1/24 octave from 20 Hz to 20 kHz, at 48 kHz.
std::vector<double> comparisonPoints()
{
    // This gives 240 points, the last near 19.9 kHz. Even spacing in octaves gives each octave the
    // same weight in the RMS figures.
    std::vector<double> hz;
    for (int k = 0; 20.0 * std::pow (2.0, k / 24.0) <= 20000.0; ++k)
        hz.push_back (20.0 * std::pow (2.0, k / 24.0));
    return hz;
}

// gainDb is the list's Preamp or Orvo's output gain. It adds to the level at all frequencies
// alike, so a fit can trade it against the bands.
double levelOf (const std::vector<Reference>& filters, double gainDb, double f)
{
    double level = gainDb;
    for (const auto& r : filters)
        level += referenceDb (r, f, 48000.0);
    return level;
}

struct Figures
{
    double rms = 0.0, max = 0.0;
};

Figures compare (const std::vector<Reference>& orvo, double masterDb, const ReadPlainly& list)
{
    Figures figures;
    const auto points = comparisonPoints();

    for (const auto f : points)
    {
        const double d = std::abs (levelOf (orvo, masterDb, f) - levelOf (list.filters, list.preampDb, f));
        // Each square is divided by the number of points as it is added, so the sum is already the
        // mean and only the root is left to take. A difference of 1 dB at half of the points gives
        // an RMS of 0.71 dB and a maximum of 1 dB.
        figures.rms += d * d / (double) points.size();
        figures.max = std::max (figures.max, d);
    }

    figures.rms = std::sqrt (figures.rms);
    return figures;
}

// Orvo's settings as the parameters hold them, as the format's filters.
std::vector<Reference> orvoFilters (const OrvoAudioProcessor& processor)
{
    std::vector<Reference> orvo;
    for (int i = 0; i < EqDesign::numBands; ++i)
        if (const auto s = readBandSettings (processor.parameters, i); s.on)
            orvo.push_back ({ static_cast<BandType> (s.type), s.freq, s.gain, s.q });
    return orvo;
}

// A fit made another way: six bells and an output gain by plain Gauss-Newton
// steps (halved until they help) from two starts, each value limited to Orvo's
// range after every step. Its RMS difference in dB.
double referenceFitRms (const ReadPlainly& list)
{
    const auto points = comparisonPoints();
    // Computed once, as residuals() runs about twenty times in each iteration.
    std::vector<double> target;
    for (const auto f : points)
        target.push_back (levelOf (list.filters, list.preampDb, f));

    // x: per bell log f, gain, log Q; then the output gain.
    const auto residuals = [&] (const Eigen::VectorXd& x)
    {
        // Frequency and Q are searched as logarithms, which keeps them above zero after any step
        // and makes a step a ratio, equally large at 50 Hz and at 5 kHz. There are 6 x 3 + 1 = 19
        // unknowns, with the output gain at x[18].
        std::vector<Reference> bells;
        for (int b = 0; b < 6; ++b)
            bells.push_back (peak (std::exp (x[3 * b]), x[3 * b + 1], std::exp (x[3 * b + 2])));

        Eigen::VectorXd r ((Eigen::Index) points.size());
        for (size_t k = 0; k < points.size(); ++k)
            r[(Eigen::Index) k] = levelOf (bells, x[18], points[k]) - target[k];
        return r;
    };

    const auto limit = [] (Eigen::VectorXd& x)
    {
        // These are the ranges of Orvo's parameters. They have to be the same for both fits, or
        // the comparison of their RMS figures would not be fair.
        for (int b = 0; b < 6; ++b)
        {
            x[3 * b] = std::clamp (x[3 * b], std::log (20.0), std::log (19000.0));
            x[3 * b + 1] = std::clamp (x[3 * b + 1], -18.0, 18.0);
            x[3 * b + 2] = std::clamp (x[3 * b + 2], std::log (0.1), std::log (12.0));
        }
        x[18] = std::clamp (x[18], -24.0, 24.0);
    };

    // Starts: the list's six strongest peaks; six bells spread evenly, at the list's level there.
    std::vector<Eigen::VectorXd> starts (2, Eigen::VectorXd::Zero (19));
    auto byGain = list.filters;
    // The size of the gain counts, so deep cuts rank with high boosts. Filters of equal size stay
    // in file order, which keeps the result repeatable.
    std::stable_sort (byGain.begin(), byGain.end(), [] (const Reference& a, const Reference& b)
    {
        return std::abs (a.gainDb) > std::abs (b.gainDb);
    });

    for (int b = 0; b < 6; ++b)
    {
        // Wraps around when the list has fewer than six filters that are on; it needs at least
        // one.
        const auto& r = byGain[(size_t) b % byGain.size()];
        // A shelf without Q holds 0 there, whose logarithm is not finite, so it starts from 0.71.
        starts[0].segment (3 * b, 3) << std::log (r.fc), r.gainDb, std::log (r.q > 0.0 ? r.q : 0.71);
        // Steps of 1.6 octaves: 40, 121, 368, 1114, 3378 and 10240 Hz. The last 0.0 of each bell
        // is log Q, so these start at Q 1.
        const double f = 40.0 * std::pow (2.0, b * 1.6);
        starts[1].segment (3 * b, 3) << std::log (f), levelOf (list.filters, list.preampDb, f), 0.0;
    }

    double best = std::numeric_limits<double>::max();

    for (auto x : starts)
    {
        // A list may hold values outside Orvo's ranges, such as an Fc of 22050 Hz or a Q of 30, so
        // the start is limited before its residuals are taken.
        limit (x);
        auto r = residuals (x);

        for (int iteration = 0; iteration < 40; ++iteration)
        {
            // Column j holds how much the difference at each point changes per unit of unknown j,
            // found by moving that unknown a little and computing the whole response again.
            Eigen::MatrixXd jacobian (r.size(), x.size());
            for (Eigen::Index j = 0; j < x.size(); ++j)
            {
                auto moved = x;
                moved[j] += 1.0e-6;
                jacobian.col (j) = (residuals (moved) - r) / 1.0e-6;
            }

            // The least-squares step for the linearised problem. Column pivoting matters because
            // columns can be zero or nearly dependent: a bell at 0 dB has no effect, so neither
            // its frequency nor its Q changes the response.
            const Eigen::VectorXd step = jacobian.colPivHouseholderQr().solve (-r);
            bool better = false;

            // Tries the full step and then halves it, down to 1/512. Each try is limited to the
            // ranges before it is judged, so a step counts only for what remains of it inside
            // them.
            for (double scale = 1.0; scale > 1.0e-3 && ! better; scale /= 2.0)
            {
                Eigen::VectorXd next = x + scale * step;
                limit (next);
                const auto nextR = residuals (next);

                // The assignment is meant: it keeps the result of the comparison, which ends this
                // loop and decides below whether to go on.
                if ((better = nextR.squaredNorm() < r.squaredNorm()))
                {
                    x = next;
                    r = nextR;
                }
            }

            // Even the shortest step does not help, so another iteration would compute the same
            // step again.
            if (! better)
                break;
        }

        // The better of the two starts counts, since each can end in a different local minimum.
        best = std::min (best, std::sqrt (r.squaredNorm() / (double) r.size()));
    }

    return best;
}

// One real list with two kinds of expectation: what the plain parser should find in it (filters,
// preampDb), and where and why an exact import has to stop (line, reason).
struct RealList
{
    const char* file;
    size_t filters;       // that are on
    double preampDb;
    int line;             // the first line Orvo cannot make exactly
    const char* reason;
};

// Every one holds more than Orvo makes exactly; worked out from the lists and
// the format's ranges, not from what Orvo read.
const RealList realLists[] {
    { "autoeq-crinacle-airpods-pro.txt", 10, -6.0, 8, "a seventh filter" },
    { "autoeq-crinacle-hd600.txt", 10, 0.0, 5, "Q 0.04 is outside Orvo's Q range" },
    { "autoeq-innerfidelity-k376.txt", 10, -7.3, 8, "a seventh filter" },
    { "autoeq-oratory1990-hd650.txt", 10, 0.0, 5, "Fc 22050 Hz is outside Orvo's frequency range" },
    { "autoeq-oratory1990-hd800s.txt", 10, -6.2, 8, "a seventh filter" },
    { "autoeq-rtings-k371.txt", 10, 0.0, 7, "a seventh filter" },
    { "autoeq-rtings-piston-fit.txt", 10, 0.0, 7, "a seventh filter" },
    { "rew-hifiberry-doc.txt", 13, 0.0, 16, "a seventh filter" },
    { "rew-spinorama-adam-s2v.txt", 20, -0.8, 12, "Q 15 is outside Orvo's Q range" },
    { "rew-spinorama-adam-t5v.txt", 20, 0.0, 12, "Q 19 is outside Orvo's Q range" },
    { "rew-spinorama-atc-scm19.txt", 20, -2.1, 14, "Q 30 is outside Orvo's Q range" },
};
} // namespace

TEST (FilterList, RealListsAreReadAsTheFormatDefinesThem)
{
    for (const auto& real : realLists)
    {
        SCOPED_TRACE (real.file);
        const auto file = realListsDir.getChildFile (real.file);
        const auto reading = filterlist::read (file.loadFileAsString().toStdString());

        // The reader gives two results. list is missing because Orvo cannot make these filters
        // exactly, while filters still holds what the text says, which is what a fit starts from.
        EXPECT_FALSE (reading.list.has_value());
        EXPECT_EQ (reading.error.line, real.line) << reading.error.reason;
        EXPECT_NE (reading.error.reason.find (real.reason), std::string::npos) << reading.error.reason;
        ASSERT_TRUE (reading.filters.has_value());

        const auto plainly = readPlainly (file);
        // Checks the plain parser itself, and catches a list that could not be loaded, which would
        // come back as an empty string.
        ASSERT_EQ (plainly.filters.size(), real.filters);
        EXPECT_EQ (plainly.preampDb, real.preampDb);

        // The reader's filters, designed by the reader, against the plain reading designed by the cookbook here.
        for (const auto f : comparisonPoints())
        {
            // power() takes sin^2 (w / 2) with w = 2 pi f / fs, hence the sine of pi f / fs
            // squared. Filters that are off are skipped, as in the plain reading.
            double theirs = reading.filters->preampDb;
            for (const auto& filter : reading.filters->filters)
                if (filter.on)
                    theirs += filterlist::levelDb (filter.section (48000.0).power (std::pow (std::sin (M_PI * f / 48000.0), 2.0)));
            // The bound leaves room for rounding in double precision and nothing more, so a
            // different rule for corner frequencies or missing Qs would show at once.
            EXPECT_NEAR (theirs, levelOf (plainly.filters, plainly.preampDb, f), 1.0e-6) << f << " Hz";
        }
    }

    // Lines that are not the format's, refused as before: a title without #.
    const auto titled = filterlist::read (realListsDir.getChildFile ("spinorama-adam-a5x-autoeq.txt").loadFileAsString().toStdString());
    // A line that is not part of the format leaves filters empty too, so such a file has nothing
    // to fit. That sets it apart from the lists above, which are only beyond Orvo's means.
    EXPECT_FALSE (titled.filters.has_value());
    EXPECT_EQ (titled.error.line, 1);
}

TEST (FilterList, RealListsAreFittedAsCloseAsAReferenceFitAndSayHowClose)
{
    std::cout << "  list: Orvo's rms / max (the reference fit's rms), time\n";

    for (const auto& real : realLists)
    {
        SCOPED_TRACE (real.file);
        const auto file = realListsDir.getChildFile (real.file);

        // The time is printed for information and not tested, as it depends on the machine.
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto fitted = readFilterList (file, true);
        const auto took = juce::Time::getMillisecondCounterHiRes() - started;
        ASSERT_TRUE (fitted.settings.has_value()) << fitted.error;
        EXPECT_TRUE (fitted.fitted);

        OrvoAudioProcessor processor;
        // The settings go through a processor first, so the figures describe the values the
        // parameters really hold, rounding and snapping included.
        applyFilterList (processor, *fitted.settings);
        const auto plainly = readPlainly (file);
        const auto figures = compare (orvoFilters (processor), processor.parameters.getRawParameterValue ("master")->load(), plainly);
        // The deviation told to the user has to agree with one worked out here from the plain
        // reading, to 0.01 dB.
        EXPECT_NEAR (fitted.deviation.rmsDb, figures.rms, 0.01);
        EXPECT_NEAR (fitted.deviation.maxDb, figures.max, 0.01);

        const double reference = referenceFitRms (plainly);
        // Allows 10 % more than the reference fit: where that reaches 0.50 dB, Orvo may have up to
        // 0.55 dB. Doing better than the reference passes as well.
        EXPECT_LE (figures.rms, 1.1 * reference);

        std::cout << "  " << real.file << ": " << fitted.deviation.describe() << " (" << reference << " dB), " << took << " ms\n";
    }
}

TEST_F (FilterListFileTest, ListsTakenExactlyAreTakenSoWhenFittingIsAllowed)
{
    // Allowing a fit must not change a list that can be taken as it is. Bands and output gain are
    // compared without a tolerance, so even a fit that came very close would fail here.
    for (const auto& accepted : acceptedFiles())
    {
        SCOPED_TRACE (accepted.name);
        const auto file = write (accepted.text);
        const auto exactly = readFilterList (file, false);
        const auto fitting = readFilterList (file, true);
        ASSERT_TRUE (exactly.settings.has_value());
        EXPECT_FALSE (fitting.fitted);
        EXPECT_TRUE (fitting.settings->bands == exactly.settings->bands);
        EXPECT_EQ (fitting.settings->outputGainDb, exactly.settings->outputGainDb);
    }
}
