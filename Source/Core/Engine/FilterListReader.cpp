/*
 * Turns the text of a filter list into band settings, or into the reason it cannot be made
 * exactly. Each line is split into words, collected as optional values, described as a filter in
 * double precision and then, if possible, converted to a band. A problem is thrown as a Refusal
 * and caught at one of two levels. Caught in read(), it ends the reading with neither settings nor
 * filters; caught in checkExact, it is kept as the first reason while the remaining lines are
 * still read. Bands are assigned at the very end, because a filter's place depends on the whole
 * list.
 */
#include "FilterList.h"
#include "FilterListText.h"
#include "Parameters.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <vector>

namespace orvo::core::filterlist
{
namespace
{
// A refusal of the line being read; read() adds the line number.
struct Refusal
{
    std::string reason;
};

// One "Filter" line as written, before it becomes a filter.
struct Line
{
    bool on = true;
    std::string type;                // as written
    std::optional<double> slopeDb;   // "LS 12dB"
    // Empty means the line did not give the value, which is different from 0: defaults,
    // missing-value refusals and the check for a key given twice all depend on it.
    std::optional<double> fc, gain, q, bandwidth;
    std::string fcText;              // the frequency as written, for messages
};

constexpr const char* notOrvosShape = "Orvo's bands are bells, shelves, high-pass and low-pass filters";
constexpr const char* notSecondOrder = "Orvo's pass filters and shelves are second order";

struct Kind
{
    Shape shape;
    // Also decides which texts are set: with a type, plural and whyNot are null and must not be
    // read; without one, toBand builds its refusal from both.
    std::optional<BandType> type;    // none: a kind Orvo cannot make
    const char* description;
    const char* plural;
    const char* whyNot;              // for kinds Orvo cannot make
};

// The format's kinds that no band type makes; the others come from bandTypes.
struct OtherKind
{
    const char* name;
    Kind kind;
};

const OtherKind otherKinds[] {
    { "NO", { Shape::Notch, std::nullopt, "notch filter", "notch filters", notOrvosShape } },
    { "BP", { Shape::BandPass, std::nullopt, "band-pass filter", "band-pass filters", notOrvosShape } },
    { "AP", { Shape::AllPass, std::nullopt, "all-pass filter", "all-pass filters", notOrvosShape } },
    { "HP1", { Shape::FirstOrderHighPass, std::nullopt, "first-order high-pass", "first-order filters", notSecondOrder } },
    { "LP1", { Shape::FirstOrderLowPass, std::nullopt, "first-order low-pass", "first-order filters", notSecondOrder } },
};

Kind kindOf (const std::string& type)
{
    // A row of listWords can have null entries, which are skipped. Names are compared whole, so
    // HP1 does not match HP and is found in otherKinds.
    for (const auto& traits : bandTypes)
        for (const auto* name : traits.listWords)
            if (name != nullptr && equalsIgnoringCase (type, name))
                return { traits.shape, traits.type, traits.listName, nullptr, nullptr };

    for (const auto& other : otherKinds)
        if (equalsIgnoringCase (type, other.name))
            return other.kind;

    // addFilter calls this outside checkExact, so an unknown type refuses the whole text, while a
    // known kind without a band only rules out an exact list.
    throw Refusal { "unknown filter type '" + type + "' (the format's types are PK, PEQ, Modal, LP, LPQ, HP, HPQ, "
                                                     "LS, LSC, HS, HSC, BP, NO and AP, and Room EQ Wizard's LP1 and HP1)" };
}

bool isShelf (Shape shape)
{
    return shape == Shape::LowShelf || shape == Shape::HighShelf;
}

std::string unexpected (const std::string& word)
{
    return "unexpected '" + word + "' (a filter is written ON or OFF, its type, then Fc <n> Hz, Gain <n> dB, Q <n> or BW Oct <n>)";
}

// Reads "<number> <unit>" (the unit may be missing when unit is null) at words[i].
double readValue (const std::vector<std::string>& words, size_t& i, const std::string& key, const char* unit, bool frequency)
{
    // On return i is past the value and its unit, at the next key. Reaching the end of the line
    // here means the key was its last word.
    if (i >= words.size())
        throw Refusal { key + " needs a value" };

    const auto& word = words[i++];
    const auto value = parseNumber (word, frequency);

    if (! value)
        throw Refusal { key + " expects a number, got '" + word + "'" };

    if (unit == nullptr)
        return *value;

    if (i < words.size() && equalsIgnoringCase (words[i], unit))
    {
        ++i;
        return *value;
    }

    // Reached only when the word after the number is not Hz. Fc 1.2 kHz is refused with the
    // suggestion Fc 1200 Hz rather than converted.
    if (frequency && i < words.size() && equalsIgnoringCase (words[i], "kHz"))
        throw Refusal { "frequencies are written in Hz in this format (Fc " + formatNumber (*value * 1000.0) + " Hz)" };

    throw Refusal { key + " needs its unit: " + key + " " + word + " " + unit };
}

// The words after ON or OFF and the type: an optional shelf slope, then Fc, Gain, Q and BW Oct in any order.
void readParameters (const std::vector<std::string>& words, size_t i, Line& line)
{
    // A slope counts only directly after the type, as a number followed by the word dB. Otherwise
    // nothing is consumed here and the loop takes the same word as a key.
    if (i + 1 < words.size() && parseNumber (words[i], false) && equalsIgnoringCase (words[i + 1], "dB"))
    {
        line.slopeDb = parseNumber (words[i], false);
        i += 2;
    }

    while (i < words.size())
    {
        const auto key = words[i++];
        // Pointing at the member lets the check for a repeated key and the assignment below serve
        // all four values. Adding a key means setting field, and unit if it has one; a null unit
        // means that the number stands alone.
        std::optional<double> Line::* field = nullptr;
        const char* unit = nullptr;

        if (equalsIgnoringCase (key, "Fc"))
        {
            field = &Line::fc;
            unit = "Hz";
            // Taken before readValue moves i on. With nothing after Fc the text is empty, and
            // readValue then refuses the line.
            line.fcText = i < words.size() ? words[i] : std::string();
        }
        else if (equalsIgnoringCase (key, "Gain"))
        {
            field = &Line::gain;
            unit = "dB";
        }
        else if (equalsIgnoringCase (key, "Q"))
        {
            field = &Line::q;
        }
        else if (equalsIgnoringCase (key, "BW") && i < words.size() && equalsIgnoringCase (words[i], "Oct"))
        {
            field = &Line::bandwidth;
            // The key is two words, so Oct is skipped here to leave i at the number. BW without
            // Oct falls through to the unexpected-word refusal.
            ++i;
        }
        else if (equalsIgnoringCase (key, "Order") && i < words.size() && words[i] == "1")
            throw Refusal { "first-order filters (Order 1) cannot be made: Orvo's filters are second order" };
        else
            throw Refusal { unexpected (key) };

        if ((line.*field).has_value())
            throw Refusal { key + " is given twice" };

        // Only Fc is read as a frequency, which turns on digit grouping in parseNumber and the kHz
        // hint in readValue.
        line.*field = readValue (words, i, field == &Line::bandwidth ? "BW Oct" : key, unit, field == &Line::fc);
    }
}

// One "Filter" line's text after the colon; none for an empty slot ("ON None").
std::optional<Line> readFilterLine (std::string_view text)
{
    const auto w = words (text);

    if (w.empty() || ! (equalsIgnoringCase (w[0], "ON") || equalsIgnoringCase (w[0], "OFF")))
        throw Refusal { "a filter starts with ON or OFF" + (w.empty() ? std::string() : ", not '" + w[0] + "'") };

    if (w.size() < 2)
        throw Refusal { "the filter type is missing after " + w[0] };

    // Tested before the parameters are read, so whatever follows None is ignored, and OFF None is
    // an empty slot too.
    if (equalsIgnoringCase (w[1], "None"))
        return std::nullopt;

    Line line;
    line.on = equalsIgnoringCase (w[0], "ON");
    line.type = w[1];
    readParameters (w, 2, line);
    return line;
}

// "Gain 20 dB is outside Orvo's band gain range, -18 to +18 dB": the bounds
// come from the parameters' own ranges.
std::string outsideRange (const std::string& what, const char* rangeName, const ParameterRange& range, const char* unit)
{
    // The plus sign appears only when the range goes below zero: -18 to +18 for gains, but plain
    // numbers for a range that starts at or above 0. The unit passed in carries its own leading
    // space.
    const auto bound = [signedBounds = range.minimum < 0.0] (double value)
    {
        return (signedBounds && value > 0.0 ? "+" : "") + formatNumber (value);
    };

    return what + " is outside Orvo's " + rangeName + " range, " + bound (range.minimum) + " to " + bound (range.maximum) + unit;
}

void checkFrequency (double hz, const std::string& what)
{
    if (hz < frequencyRangeHz.minimum || hz > frequencyRangeHz.maximum)
        throw Refusal { outsideRange (what, "frequency", frequencyRangeHz, " Hz") };
}

void checkGain (double db)
{
    // Only the maximum is compared, with the gain's magnitude, so this relies on the range being
    // symmetric about 0.
    if (std::abs (db) > bandGainRangeDb.maximum)
        throw Refusal { outsideRange ("Gain " + formatNumber (db) + " dB", "band gain", bandGainRangeDb, " dB") };
}

// "Fc 1.250 Hz (read as 1250 Hz)" when digit grouping changed the reading.
std::string fcWords (const Line& line)
{
    // The text is parsed again without digit grouping and compared with the value in use: 1.250
    // gives 1.25 against 1250, so the message adds the reading. A text that does not parse without
    // grouping compares as different too. line.fc must be set.
    const bool grouped = parseNumber (line.fcText, false) != line.fc;
    return "Fc " + line.fcText + " Hz" + (grouped ? " (read as " + formatNumber (*line.fc) + " Hz)" : std::string());
}

void checkShape (const Kind& kind, bool pass, double gainDb, double q, const std::string& shape)
{
    const auto difference = shapeDifferenceDb (pass, gainDb, q);

    // The small margin keeps rounding from refusing a shape that lies right at the tolerance. The
    // 0.1 dB in the message is fixed text, so it has to be changed together with shapeToleranceDb.
    if (difference > shapeToleranceDb + 1.0e-9)
        throw Refusal { "a " + std::string (kind.description) + " with " + shape + " differs from Orvo's (Q 0.71) by up to "
                        + formatNumber (difference) + " dB; Orvo takes " + (pass ? "pass filters" : "shelves")
                        + " that differ from its own by at most 0.1 dB" };
}

// The Q of a line's peaking filter, band-pass, notch or all-pass: its Q, or its
// bandwidth converted at 48 kHz; def when it gives neither (0: it must give one).
double qOf (const Line& line, const Kind& kind, double def)
{
    if (line.q && line.bandwidth)
        throw Refusal { "Q and BW Oct are both given; give one" };

    // A def of 0 marks Q as required: bells and all-passes pass 0, notches 30, and pass and
    // band-pass filters the 0.7071 already in the filter.
    if (! line.q && ! line.bandwidth && def <= 0.0)
        throw Refusal { "a " + std::string (kind.description) + " needs Q <n> or BW Oct <n>" };

    if (line.bandwidth && *line.bandwidth <= 0.0)
        throw Refusal { "BW Oct must be above 0" };

    if (line.q && *line.q <= 0.0)
        throw Refusal { "Q must be above 0" };

    // The bandwidth conversion needs the frequency, so line.fc must already be set and above 0;
    // describe checks both before it calls this.
    return line.q ? *line.q : line.bandwidth ? bandwidthToQ (*line.bandwidth, *line.fc)
                                             : def;
}

// Equalizer APO's shelf: S from a slope in dB (12 dB is S 1), or 0.9 without Q or slope.
double shelfSlope (const Line& line)
{
    // The gain must be present; describe refuses a shelf without one first.
    const double A = amplitudeOf (*line.gain);
    // The Q branch solves the cookbook's 1/Q^2 = (A + 1/A)(1/S - 1) + 2 for S. At 0 dB, where A is
    // 1, Q 0.5 gives 1 / ((4 - 2) / 2 + 1) = 0.5. Since A + 1/A is at least 2 and 1/Q^2 is above
    // 0, the denominator stays positive for every Q above 0, so S does too.
    return line.slopeDb ? *line.slopeDb / 12.0
           : line.q     ? 1.0 / ((1.0 / (*line.q * *line.q) - 2.0) / (A + 1.0 / A) + 1.0)
                        : 0.9;
}

// LS and HS with a Q or a slope give the corner frequency; Equalizer APO moves it to the centre.
bool givesCorner (const Line& line)
{
    // The last letter tells the names apart: LSC and HSC end in C and always give the centre. LS
    // and HS without Q or slope give the centre as well.
    return std::toupper ((unsigned char) line.type.back()) != 'C' && (line.q || line.slopeDb);
}

// The filter a line gives, as the format defines it; refuses what the format
// itself does not allow, whatever Orvo can make.
ListFilter describe (const Line& line, const Kind& kind)
{
    // The checks run from general to specific, and the code after them dereferences the optionals
    // without testing again. A refusal from here ends the whole reading, so only what makes the
    // line itself meaningless belongs here; Orvo's own limits belong in toBand.
    if (! line.fc)
        throw Refusal { "a " + std::string (kind.description) + " needs Fc <n> Hz" };

    if (*line.fc <= 0.0)
        throw Refusal { "Fc must be above 0 Hz" };

    if (line.slopeDb && ! isShelf (kind.shape))
        throw Refusal { isPassShape (kind.shape) ? "a slope is for shelves; a " + std::string (kind.description) + " is second order, 12 dB per octave"
                                                 : "a slope is for shelves, not for a " + std::string (kind.description) };

    // Starts with gain 0 and Q 0.7071. The cases below overwrite only what their shape takes, so a
    // gain written on a notch or a pass filter is never copied.
    ListFilter filter { kind.shape, *line.fc, 0.0, 1.0 / std::sqrt (2.0), line.on };

    switch (kind.shape)
    {
        case Shape::Peak:
            if (! line.gain)
                throw Refusal { "a peaking filter needs Gain <n> dB" };

            filter.gainDb = *line.gain;
            filter.q = qOf (line, kind, 0.0);
            break;

        case Shape::LowShelf:
        case Shape::HighShelf:
        {
            if (! line.gain)
                throw Refusal { "a shelf needs Gain <n> dB" };

            if (line.bandwidth)
                throw Refusal { "BW Oct is for peaking filters; a shelf takes Q or a slope" };

            if (line.q && line.slopeDb)
                throw Refusal { "Q and a slope are both given; give one" };

            if ((line.q && *line.q <= 0.0) || (line.slopeDb && *line.slopeDb <= 0.0))
                throw Refusal { "a shelf's Q or slope must be above 0" };

            // Worked out even when Q is given, because the shift from corner to centre below needs
            // S in either case.
            const double slopeS = shelfSlope (line);
            filter.gainDb = *line.gain;
            filter.q = line.q ? *line.q : shelfSlopeToQ (*line.gain, slopeS);

            // Only a written slope can get here, so slopeDb can be dereferenced: a given Q was
            // checked above, and S 0.9 makes 1/Q^2 larger than 2, which gives a positive Q.
            if (filter.q <= 0.0)
                throw Refusal { "a slope of " + formatNumber (*line.slopeDb) + " dB is too steep for a shelf of " + formatNumber (*line.gain) + " dB" };

            // The shift grows with the size of the gain, boost or cut, and shrinks with the slope.
            // For 8 dB at 12 dB slope (S 1) the factor is 10^0.1, about 1.259: an LS corner of 80
            // Hz becomes a centre of 100.7 Hz, and an HS corner of 8000 Hz becomes about 6355 Hz.
            const double factor = givesCorner (line) ? std::pow (10.0, std::abs (*line.gain) / 80.0 / slopeS) : 1.0;
            filter.fc = kind.shape == Shape::LowShelf ? *line.fc * factor : *line.fc / factor;
            break;
        }

        case Shape::HighPass:
        case Shape::LowPass:
            if (line.bandwidth)
                throw Refusal { "BW Oct is for peaking filters; a " + std::string (kind.description) + " takes Q" };

            filter.q = qOf (line, kind, filter.q);
            break;

        case Shape::BandPass:
            filter.q = qOf (line, kind, filter.q);
            break;

        case Shape::Notch:
            filter.q = qOf (line, kind, 30.0);
            break;

        case Shape::AllPass:
            filter.q = qOf (line, kind, 0.0);
            break;

        case Shape::FirstOrderHighPass:
        case Shape::FirstOrderLowPass:
            if (line.q || line.bandwidth)
                throw Refusal { "a first-order filter takes no Q" };

            break;
    }

    // The gain of the shapes without one is ignored, as Equalizer APO ignores it.
    return filter;
}

// The band Orvo makes of a filter, within shapeToleranceDb; refuses what it cannot make.
BandSettings toBand (const Line& line, const Kind& kind, const ListFilter& filter)
{
    // Runs inside checkExact, after the filter has been stored, so a notch, for example, still
    // appears in the reading's filters although the list has no exact settings.
    if (! kind.type)
        throw Refusal { std::string (kind.plural) + " (" + line.type + ") cannot be made: " + kind.whyNot };

    if (traitsOf (*kind.type).takesQ)
    {
        checkFrequency (filter.fc, fcWords (line));
        checkGain (filter.gainDb);

        // describe has made sure that a bell has either Q or a bandwidth, so without Q the
        // bandwidth can be dereferenced. The range check applies to the converted Q, and the
        // message shows both values.
        const auto what = line.q ? "Q " + formatNumber (filter.q, 3)
                                 : "BW Oct " + formatNumber (*line.bandwidth, 4) + " (Q " + formatNumber (filter.q, 3) + " at 48 kHz)";

        if (filter.q < qRange.minimum || filter.q > qRange.maximum)
            throw Refusal { outsideRange (what, "Q", qRange, "") };
    }
    else if (isPassFilter (*kind.type))
    {
        // The order of the checks decides which reason the user sees when several apply, since the
        // first refusal is the one kept.
        checkShape (kind, true, 0.0, filter.q, line.q ? "Q " + formatNumber (filter.q, 3) : std::string ("no Q (the format's Q 0.7071)"));
        checkFrequency (filter.fc, fcWords (line));
    }
    else
    {
        // The gain is checked before the shape because a shelf's difference from Orvo's depends on
        // its gain.
        checkGain (filter.gainDb);
        checkShape (kind, false, filter.gainDb, filter.q,
                    line.q         ? "Q " + formatNumber (filter.q, 3)
                    : line.slopeDb ? "slope " + formatNumber (*line.slopeDb) + " dB"
                                   : "no Q or slope (the format's slope S 0.9, Q " + formatNumber (filter.q, 3) + " here)");
        // The centre has to lie in the range, not the corner, so an LS line whose Fc is within
        // range can still be refused. The message then names both frequencies.
        checkFrequency (filter.fc, givesCorner (line) ? "the shelf's centre frequency, " + formatNumber (filter.fc) + " Hz (" + fcWords (line)
                                                            + " is its corner),"
                                                      : fcWords (line));
    }

    // Narrowed to float only after every check has run in double precision. A shelf taken at Q
    // 0.70 ends up with Orvo's own 0.71, not with the list's Q.
    return bandSettingsFrom (*kind.type, (float) filter.fc, (float) filter.gainDb, (float) filter.q, line.on);
}

double readPreamp (std::string_view text)
{
    const auto w = words (text);
    const auto value = w.empty() ? std::nullopt : parseNumber (w[0], false);

    // The unit may be left out, but a second word other than dB, or a third word, refuses the
    // line.
    if (! value || w.size() > 2 || (w.size() == 2 && ! equalsIgnoringCase (w[1], "dB")))
        throw Refusal { "Preamp is written as Preamp: <n> dB" };

    return *value;
}

// A band of Orvo's taken from a line.
struct Taken
{
    int line;
    // Empty for a plain "Filter:" line; a single one of these makes assignBands fall back to file
    // order.
    std::optional<int> number;
    BandSettings settings;
};

// "Filter", "Filter 3", "Filter  12": the number, or none; false when command is no filter command.
bool readFilterCommand (std::string_view command, std::optional<int>& number)
{
    if (command.size() < 6 || ! equalsIgnoringCase (command.substr (0, 6), "Filter"))
        return false;

    const auto rest = trim (command.substr (6));

    if (rest.empty())
        return true;

    // At most six digits keeps the value within int, so std::stoi cannot throw. "Filters" leaves
    // "s" and is no filter command, while "Filter3" is accepted without a space.
    if (rest.size() > 6 || ! std::all_of (rest.begin(), rest.end(), [] (char c)
    {
        return std::isdigit ((unsigned char) c);
    }))
        return false;

    number = std::stoi (std::string (rest));
    return true;
}

// Expects at most six filters, which addFilter ensures; with more, the band index in the
// file-order loop could run past the array.
FilterList assignBands (const std::vector<Taken>& filters, float preamp)
{
    FilterList list;
    list.outputGainDb = preamp;

    std::map<int, int> numbers;

    for (const auto& f : filters)
        if (f.number && *f.number >= 1 && *f.number <= EqDesign::numBands)
            ++numbers[*f.number];

    // Only the number of distinct valid numbers matters, not the counts in the map. It equals the
    // number of filters exactly when each has its own number from 1 to 6: filters numbered 1, 2, 2
    // give 2 against 3 and go by file order. A list with only a Preamp matches as 0 and 0 and
    // returns with no bands set.
    if (numbers.size() == filters.size())
    {
        for (const auto& f : filters)
            list.bands[(size_t) *f.number - 1] = f.settings;

        return list;
    }

    const auto firstPass = std::find_if (filters.begin(), filters.end(), [] (const Taken& f)
    {
        return isPassFilter (f.settings.type);
    });
    // An end iterator means that no filter is sent to band 6. A pass filter counts even when it is
    // switched off, since only its type is tested.
    const auto sixth = firstPass != filters.end()             ? firstPass
                       : filters.size() == EqDesign::numBands ? filters.end() - 1
                                                              : filters.end();
    size_t band = 0;

    // The counter advances only for filters that do not take band 6, so a bell, a high-pass and a
    // bell get bands 1, 6 and 2. A second pass filter is placed in order like a bell.
    for (auto f = filters.begin(); f != filters.end(); ++f)
        list.bands[f == sixth ? EqDesign::numBands - 1 : band++] = f->settings;

    return list;
}

// The text before the first colon, trimmed; none when the line has no colon.
std::optional<std::string_view> commandOf (std::string_view line, std::string_view& parameters)
{
    const auto colon = line.find (':');

    if (colon == std::string_view::npos)
        return std::nullopt;

    // Both results are views into the caller's text and valid only as long as it is. Without a
    // colon, parameters is left as it was.
    parameters = line.substr (colon + 1);
    return trim (line.substr (0, colon));
}

// The lines of Room EQ Wizard's header that name what follows a colon.
constexpr const char* roomEqHeaderLines[] { "Dated", "Notes", "Equaliser" };

bool isRoomEqHeader (std::string_view line)
{
    std::string_view parameters;
    const auto command = commandOf (line, parameters);

    return equalsIgnoringCase (line, "Filter Settings file") || equalsIgnoringCase (line.substr (0, 9), "Room EQ V")
           || (command && std::any_of (std::begin (roomEqHeaderLines), std::end (roomEqHeaderLines), [&] (const char* key)
    {
        return equalsIgnoringCase (*command, key);
    }));
}

constexpr const char* notAListLine = "this is not a line of a filter list: Orvo reads Preamp: and Filter: lines, "
                                     "and # comments (put # in front of a title or a note)";

// Reads a list line by line; each line adds to it, is skipped, or is refused.
// What Orvo cannot make exactly does not stop the reading: the first such line
// is kept as the reason.
class ListReader
{
public:
    Filters filters;
    // Complete only while notExact is empty: after the first refusal there, no further bands are
    // added.
    std::vector<Taken> taken;
    std::optional<Error> notExact;
    bool hasPreamp = false;

    void readLine (std::string_view line, int lineNumber)
    {
        if (line.empty() || line.front() == '#')
            return;

        // Room EQ Wizard's export starts with a header of free text up to its first
        // filter; a copy of it may start at any of the header's own lines.
        if (! started)
            inHeader = isRoomEqHeader (line);

        // Set after the header test, so only the first line that is neither empty nor a comment
        // can open a header. Blank and comment lines return earlier and may come before it.
        started = true;
        std::string_view parameters;
        const auto command = commandOf (line, parameters);
        std::optional<int> number;
        const bool isFilter = command && readFilterCommand (*command, number);
        const bool isPreamp = command && equalsIgnoringCase (*command, "Preamp");

        // Its Preamp, when it has one, follows the header like a filter.
        if (inHeader && ! isFilter && ! isPreamp)
            return;

        // The header ends at the first Filter or Preamp line and cannot resume; free text after
        // that is refused.
        inHeader = false;

        if (isFilter)
            addFilter (parameters, lineNumber, number);
        else if (isPreamp)
            setPreamp (parameters, lineNumber);
        else if (command && ! command->empty() && command->find (' ') == std::string_view::npos)
            throw Refusal { "'" + std::string (*command) + ":' is not part of a filter list: Orvo reads Preamp: and Filter: lines, and # comments" };
        else
            throw Refusal { notAListLine };
    }

private:
    bool inHeader = false, started = false;

    template <typename Check>
    void checkExact (int lineNumber, Check&& check)
    {
        // Once a reason is kept, later checks are skipped altogether, so the reported line is the
        // first one that stands in the way.
        if (notExact)
            return;

        try
        {
            check();
        }
        catch (const Refusal& refusal)
        {
            notExact = Error { lineNumber, refusal.reason };
        }
    }

    void addFilter (std::string_view parameters, int lineNumber, std::optional<int> number)
    {
        const auto line = readFilterLine (parameters);

        if (! line)
            return;

        // The reference extends the life of the returned Kind to the end of the function, and the
        // lambda below uses it.
        const auto& kind = kindOf (line->type);
        const auto filter = describe (*line, kind);
        // Stored before the exactness check, so the filters include those Orvo has no band for.
        filters.filters.push_back (filter);

        checkExact (lineNumber, [&]
        {
            // Switched-off filters count towards the six as well, since they take a band; empty
            // slots have returned above.
            if (taken.size() == EqDesign::numBands)
                throw Refusal { "a seventh filter: Orvo has six bands" };

            // toBand runs before push_back, so a refusal leaves taken unchanged.
            taken.push_back ({ lineNumber, number, toBand (*line, kind, filter) });
        });
    }

    void setPreamp (std::string_view parameters, int lineNumber)
    {
        // Outside checkExact, so a second Preamp, or one that cannot be parsed, refuses the whole
        // text. A value out of range only rules out the exact list.
        if (hasPreamp)
            throw Refusal { "a second Preamp line: Orvo has one output gain" };

        hasPreamp = true;
        filters.preampDb = readPreamp (parameters);

        checkExact (lineNumber, [&]
        {
            // Compares the magnitude with the maximum alone, which again relies on a symmetric
            // range.
            if (std::abs (filters.preampDb) > outputGainRangeDb.maximum)
                throw Refusal { outsideRange ("Preamp " + formatNumber (filters.preampDb) + " dB", "output gain", outputGainRangeDb, " dB") };
        });
    }
};
} // namespace

std::string Error::describe() const
{
    return line > 0 ? "line " + std::to_string (line) + ": " + reason : reason;
}

Reading read (std::string_view text)
{
    const auto lines = splitLines (text);

    if (std::all_of (lines.begin(), lines.end(), [] (std::string_view l)
    {
        return trim (l).empty();
    }))
        return { std::nullopt, { 0, "the file is empty" }, std::nullopt };

    ListReader reader;

    for (size_t i = 0; i < lines.size(); ++i)
    {
        try
        {
            // Every line is passed on, blank ones included, so the index plus 1 is the line number
            // in the user's file.
            reader.readLine (trim (lines[i]), (int) i + 1);
        }
        catch (const Refusal& refusal)
        {
            return { std::nullopt, { (int) i + 1, refusal.reason }, std::nullopt };
        }
    }

    // Catches texts with nothing but comments, a header or empty slots. A Preamp alone is a valid
    // list, even at 0 dB.
    if (reader.filters.filters.empty() && ! reader.hasPreamp)
        return { std::nullopt, { 0, "the file has no filter and no Preamp" }, std::nullopt };

    // The filters are returned without a list, which is the input filterfit::fit takes to approach
    // it.
    if (reader.notExact)
        return { std::nullopt, *reader.notExact, reader.filters };

    // With no reason kept, taken holds every filter that was read, at most six, as assignBands
    // needs, and the preamp has passed its range check.
    return { assignBands (reader.taken, (float) reader.filters.preampDb), {}, reader.filters };
}
} // namespace orvo::core::filterlist
