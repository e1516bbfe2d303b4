/*
 * Turns the command line into an Options value, or throws a UsageError with a message for the
 * user. A static table ties each option to its help text and to a small function that stores its
 * value, so parseOptions and helpText work from the same entries. parseOptions looks up each
 * argument, passes it the following one if the option takes a value, and collects the rest as file
 * names. Once the last argument is read, checkCombination judges the options together. No file is
 * opened here; paths are only resolved.
 */
#include "RenderOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace orvo::renderer
{
namespace
{
constexpr const char* usageText =
    R"(Usage: orvo-render [options] INPUT OUTPUT
       orvo-render [options] --list-parameters
       orvo-render [options] --response N
       orvo-render [options] --snapshot FILE.png
       orvo-render [options] --find-ringing FILE.wav

Runs Orvo's equaliser over an audio file (WAV or AIFF; 16, 24 or 32-bit
integer or 32-bit float) at the file's sample rate and writes a WAV file with
the same channel count and rate. Channels 0 and 1 are equalised; any further
channels are copied unchanged.

Options:
)";

// Begins with a line break, which separates it from the last option in the help.
constexpr const char* exitStatusText =
    R"(
Exit status: 0 on success, 1 when processing fails, 2 for bad arguments.
)";

// Accepts whole numbers between the two limits, both included, in any notation parseNumber knows:
// "1e3" is 1000, "2.5" is refused. The limits are ints, so the final conversion cannot overflow.
int parseInteger (const juce::String& option, const juce::String& text, int minimum, int maximum)
{
    const auto value = parseNumber (text);

    if (! value || *value != std::floor (*value) || *value < minimum || *value > maximum)
        throw UsageError { option + " expects a whole number from " + juce::String (minimum)
                           + " to " + juce::String (maximum) + ", got '" + text + "'" };

    return static_cast<int> (*value);
}

// One command-line option: what it is called, the value it takes (none when
// argument is null), its lines of help, and what it does to the options.
struct OptionSpec
{
    const char* name;
    const char* alias;
    // Also decides the parsing: when it is not null, parseOptions takes the next argument as the
    // value.
    const char* argument;
    juce::String help;
    // Stores the value and may throw a UsageError. The table's lambdas convert to this pointer
    // only as long as they capture nothing.
    void (*apply) (Options& options, const juce::String& name, const juce::String& value);
};

// A default as --help states it: the options' own.
juce::String defaultText (int value)
{
    return "(default " + juce::String (value) + ")";
}

// Defined ahead of the table because the help texts there are built from it during static
// initialisation, which follows the order of definition within a file.
const Options defaults;

// --help lists the options in this order.
// clang-format off
const OptionSpec optionTable[] {
    { "--set", nullptr, "ID=VALUE",
      "Set parameter ID to VALUE in its own units (dB, Hz, Q,\n"
      "choice index, 0/1), limited and snapped by its range.\n"
      "Repeatable; applied after --state or --import-filters.",
      [] (Options& o, const juce::String&, const juce::String& v) { o.settings.add (v); } },
    { "--state", nullptr, "FILE", "Load a saved state (the bytes Orvo saves) first.",
      [] (Options& o, const juce::String&, const juce::String& v) { o.stateFile = fileArgument (v); } },
    { "--save-state", nullptr, "FILE", "Write the state after all settings are applied.",
      [] (Options& o, const juce::String&, const juce::String& v) { o.saveStateFile = fileArgument (v); } },
    { "--import-filters", nullptr, "FILE",
      "Read a filter list first (Preamp: and Filter: lines,\n"
      "as Equalizer APO, Room EQ Wizard and AutoEq write\n"
      "them); it sets every parameter. Refused with the line\n"
      "and the reason, writing nothing, when Orvo cannot make\n"
      "its filters; see the README.",
      [] (Options& o, const juce::String&, const juce::String& v) { o.importFiltersFile = fileArgument (v); } },
    { "--fit", nullptr, nullptr,
      "With --import-filters: a list Orvo cannot make exactly\n"
      "(more than six filters, notches, Q beyond 12, ...) is\n"
      "approached with Orvo's six bands and output gain; how\n"
      "close is printed on the standard error, such as\n"
      "\"fitted: rms 0.41 dB, max 1.32 dB at 7.9 kHz\".",
      [] (Options& o, const juce::String&, const juce::String&) { o.fit = true; } },
    { "--fit-max", nullptr, "DB",
      "As --fit, but refuse the list, writing nothing, when\n"
      "the result's largest deviation from it exceeds DB\n"
      "(lists Orvo makes exactly included).",
      [] (Options& o, const juce::String&, const juce::String& v)
      {
          // An empty result and a negative number get the same message; 0 is a valid limit.
          const auto limit = parseNumber (v);

          if (! limit || *limit < 0.0)
              throw UsageError { "--fit-max expects a number of dB, 0 or more, got '" + v + "'" };

          // Implies --fit, so the user need not give both.
          o.fit = true;
          o.fitMaxDb = *limit;
      } },
    { "--export-filters", nullptr, "FILE",
      "Write the settings as a filter list (Preamp and one\n"
      "Filter line per band, ON or OFF) after all settings\n"
      "are applied.",
      [] (Options& o, const juce::String&, const juce::String& v) { o.exportFiltersFile = fileArgument (v); } },
    { "--block", nullptr, "N", "Processing block size in samples " + defaultText (defaults.blockSize) + ".",
      [] (Options& o, const juce::String& n, const juce::String& v) { o.blockSize = parseInteger (n, v, 1, 1 << 20); } },
    { "--bits", nullptr, "16|24|32",
      "Output sample format: 16 or 24-bit integer, or 32-bit\n"
      "float " + defaultText (defaults.bits) + ".",
      [] (Options& o, const juce::String& n, const juce::String& v)
      {
          // parseInteger narrows the value to 16 to 32 and the list below picks the three formats,
          // so 24 passes and 20 does not.
          o.bits = parseInteger (n, v, 16, 32);

          if (o.bits != 16 && o.bits != 24 && o.bits != 32)
              throw UsageError { "--bits expects 16, 24 or 32" };
      } },
    { "--list-parameters", nullptr, nullptr,
      "Print the parameters, one per line, tab-separated:\n"
      "index, identifier, name, minimum, maximum, default,\n"
      "label, text of the current value.",
      [] (Options& o, const juce::String&, const juce::String&) { o.listParameters = true; } },
    { "--response", nullptr, "N",
      "Print the response curve at N points from 20 Hz to\n"
      "20 kHz: frequency in Hz and level in dB per line.",
      [] (Options& o, const juce::String& n, const juce::String& v) { o.responsePoints = parseInteger (n, v, 1, 1 << 20); } },
    { "--rate", nullptr, "R", "Sample rate for --response " + defaultText ((int) defaults.responseRate) + ".",
      [] (Options& o, const juce::String&, const juce::String& v)
      {
          // Any positive number will do, fractions included; the default shown in the help is cut
          // to a whole number only for display.
          const auto rate = parseNumber (v);

          if (! rate || *rate <= 0.0)
              throw UsageError { "--rate expects a positive number, got '" + v + "'" };

          o.responseRate = *rate;
      } },
    { "--snapshot", nullptr, "FILE.png",
      "Draw the editor off-screen, as its window shows it,\n"
      "into a PNG image; needs no display.",
      [] (Options& o, const juce::String&, const juce::String& v) { o.snapshotFile = fileArgument (v); } },
    { "--find-ringing", nullptr, "FILE.wav",
      "Look for acoustic feedback in a recording (a sound-\n"
      "check's microphone, channels mixed) and print one line\n"
      "per ringing frequency, in the order found:\n"
      "  ring F Hz at T s: cut band N (bK) to bell F Hz G dB Q q\n"
      "(a band that is off), \"retune band N (bK) to ...\" (a\n"
      "bell already cutting near F), or \"no free band for a\n"
      "cut\"; T is when its peak first stood out. Each cut\n"
      "counts as applied for the next; the bands are those\n"
      "set by --state, --import-filters and --set. Prints\n"
      "\"no ringing found\" when there is none.",
      [] (Options& o, const juce::String&, const juce::String& v) { o.findRingingFile = fileArgument (v); } },
    { "--width", nullptr, "W", "Editor width for --snapshot " + defaultText (defaults.snapshotWidth) + ".",
      [] (Options& o, const juce::String& n, const juce::String& v)
      { o.snapshotWidth = parseInteger (n, v, OrvoAudioEditor::defaultWidth, OrvoAudioEditor::maximumWidth); } },
    { "--height", nullptr, "H", "Editor height for --snapshot " + defaultText (defaults.snapshotHeight) + ".",
      [] (Options& o, const juce::String& n, const juce::String& v)
      { o.snapshotHeight = parseInteger (n, v, OrvoAudioEditor::defaultHeight, OrvoAudioEditor::maximumHeight); } },
    { "--help", "-h", nullptr, "Show this text.",
      [] (Options& o, const juce::String&, const juce::String&) { o.help = true; } },
};
// clang-format on

const OptionSpec* findOption (const juce::String& arg)
{
    // The comparison is exact: neither abbreviations nor "--name=value" forms are recognised. A
    // null alias is skipped before it can be compared.
    for (const auto& option : optionTable)
        if (arg == option.name || (option.alias != nullptr && arg == option.alias))
            return &option;

    return nullptr;
}

// Holds the rules that involve more than one option. The tests run in order and the first one
// broken gives the message.
void checkCombination (const Options& options)
{
    // With --help the other options are not acted on, so their combination is of no interest.
    if (options.help)
        return;

    // Work that takes no INPUT and OUTPUT. --find-ringing belongs here because its recording comes
    // as the option's own value, not as a positional argument.
    const bool printsOnly = options.listParameters || options.responsePoints.has_value() || options.snapshotFile != juce::File()
                            || options.findRingingFile != juce::File();

    // Leaves just two cases for the tests below: no files, or both.
    if (options.positional.size() > 2 || options.positional.size() == 1)
        throw UsageError { "expected INPUT and OUTPUT (see --help)" };

    // --save-state and --export-filters count as work by themselves, though they are not in
    // printsOnly, since they may also accompany a render.
    if (options.positional.isEmpty() && ! printsOnly && options.saveStateFile == juce::File() && options.exportFiltersFile == juce::File())
        throw UsageError { "nothing to do: give INPUT and OUTPUT, --list-parameters, --response, --snapshot, --find-ringing, "
                           "--save-state or --export-filters (see --help)" };

    if (options.fit && options.importFiltersFile == juce::File())
        throw UsageError { "--fit and --fit-max go with --import-filters" };

    if (options.stateFile != juce::File() && options.importFiltersFile != juce::File())
        throw UsageError { "--state and --import-filters both set every parameter: give one of them" };

    if (printsOnly && ! options.positional.isEmpty())
        throw UsageError { "--list-parameters, --response, --snapshot and --find-ringing take no audio files" };
}
} // namespace

// Needs no processor: the text comes from the table alone, in the table's order.
juce::String helpText()
{
    juce::String text (usageText);

    for (const auto& option : optionTable)
    {
        // Up to 19 characters share a row with the description: "--find-ringing FILE.wav" has 23,
        // so its description begins on the row below.
        const auto head = juce::String (option.name) + (option.argument != nullptr ? juce::String (" ") + option.argument : juce::String());
        auto lines = juce::StringArray::fromLines (option.help);

        // A name too long for its column stands on a line of its own.
        if (head.length() > 19)
            lines.insert (0, {});

        // Each description row starts after 2 + 19 + 1 = 22 characters. Trimming the end removes
        // the padding left on a row that has only a name.
        for (int i = 0; i < lines.size(); ++i)
            text << ("  " + (i == 0 ? head : juce::String()).paddedRight (' ', 19) + " " + lines[i]).trimEnd() << "\n";
    }

    return text + exitStatusText;
}

// Empty unless the entire text, apart from blanks around it, is one finite number. Callers can
// therefore treat "", "12x", "nan" and "1e999" alike.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();

    if (utf8.empty())
        return {};

    char* end = nullptr;
    // Cleared because strtod sets errno on a range error but leaves an earlier value in place
    // otherwise.
    errno = 0;
    const double value = std::strtod (utf8.c_str(), &end);

    if (errno != 0 || end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
        return {};

    return value;
}

// Relative paths start from the directory the program is run in; absolute ones pass through
// unchanged.
juce::File fileArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Later options replace earlier ones of the same name, while --set collects its values. Arguments
// that match no option count as files unless they start with a dash and are longer than the dash
// alone.
Options parseOptions (const juce::StringArray& args)
{
    Options options;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        if (const auto* option = findOption (arg))
        {
            juce::String value;

            if (option->argument != nullptr)
            {
                // Reached when an option that takes a value is the last argument.
                if (i + 1 >= args.size())
                    throw UsageError { arg + " needs a value" };

                // Consumes the value, so the loop does not see it again. It is not compared with
                // the option names: "--state --help" looks for a file called "--help".
                value = args[++i];
            }

            option->apply (options, option->name, value);
        }
        else if (arg.startsWith ("-") && arg.length() > 1)
            throw UsageError { "unknown option '" + arg + "' (see --help)" };
        else
            options.positional.add (arg);
    }

    // Must wait until the loop is done: --fit may stand before the --import-filters it depends on.
    checkCombination (options);
    return options;
}
} // namespace orvo::renderer
