// orvo-render: runs the equaliser's own processor over audio files, prints its
// parameters or its response curve.

#include "FilterListFile.h"
#include "OrvoAudioEditor.h"
#include "OrvoAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>
#include <unistd.h>
#include <vector>

namespace
{
// Opens the help that helpText puts together. The text ends right after "Options:", so the lines
// made from optionTable follow directly beneath it.
constexpr const char* usageText =
R"(Usage: orvo-render [options] INPUT OUTPUT
       orvo-render [options] --list-parameters
       orvo-render [options] --response N
       orvo-render [options] --snapshot FILE.png

Runs Orvo's equaliser over an audio file (WAV or AIFF; 16, 24 or 32-bit
integer or 32-bit float) at the file's sample rate and writes a WAV file with
the same channel count and rate. Channels 0 and 1 are equalised; any further
channels are copied unchanged.

Options:
)";

// The line break straight after the opening parenthesis is part of the text: it sets a blank line
// between the last option and this paragraph. The statuses named here are the ones main returns,
// so change both together.
constexpr const char* exitStatusText =
R"(
Exit status: 0 on success, 1 when processing fails, 2 for bad arguments.
)";

// A fault in the arguments: main prints the message and returns 2. Parsing throws it, and so does
// applySetting, because whether a parameter exists can only be asked once there is a processor.
struct UsageError
{
    juce::String message;
};

// A fault met while working, such as an unreadable file, a refused filter list or a failed write:
// main prints the message and returns 1.
struct RunError
{
    juce::String message;
};

// Filled by parseOptions and only read afterwards. A file left as juce::File() means the option
// was not given, which is what the comparisons with juce::File() test; the optional members are
// empty for the same reason.
struct Options
{
    // The raw ID=VALUE texts in command-line order. They are taken apart in applySetting, so a
    // malformed one is reported only after any state or filter list has been loaded.
    juce::StringArray settings;
    juce::File stateFile, saveStateFile;
    juce::File importFiltersFile, exportFiltersFile;
    bool fit = false;
    // Largest deviation accepted from a filter list; empty means no limit. --fit-max sets it
    // together with fit.
    std::optional<double> fitMaxDb;
    int blockSize = 512;
    int bits = 32;
    bool listParameters = false;
    std::optional<int> responsePoints;
    double responseRate = 48000.0;
    juce::File snapshotFile;
    // The default sizes are also the smallest that --width and --height accept.
    int snapshotWidth = OrvoAudioEditor::defaultWidth;
    int snapshotHeight = OrvoAudioEditor::defaultHeight;
    // Arguments that are not options, in order: INPUT, then OUTPUT. Unless help is asked for,
    // checkCombination lets through none or exactly two.
    juce::StringArray positional;
    bool help = false;
};

// Reads the whole text as one finite number, or returns empty. Blanks around it are trimmed; empty
// text, trailing characters, out-of-range values and "inf" or "nan" are all refused, so callers
// have a single failure to test.
std::optional<double> parseNumber (const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();

    if (utf8.empty())
        return {};

    char* end = nullptr;
    // strtod reports a value out of range through errno but does not clear it on success, so an
    // old error would make a good number look bad.
    errno = 0;
    const double value = std::strtod (utf8.c_str(), &end);

    // The end pointer must reach the end of the text: for "3dB" it stops after one character of
    // three, and the text is refused. "inf" is read to its end without an error, so it takes the
    // isfinite test to turn it away.
    if (errno != 0 || end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
        return {};

    return value;
}

// Both limits are inclusive. The text goes through parseNumber, so "512.0" and "1e3" count as
// whole numbers while "512.5" does not. The option's name is passed in only for the message.
int parseInteger (const juce::String& option, const juce::String& text, int minimum, int maximum)
{
    const auto value = parseNumber (text);

    if (! value || *value != std::floor (*value) || *value < minimum || *value > maximum)
        throw UsageError { option + " expects a whole number from " + juce::String (minimum)
                           + " to " + juce::String (maximum) + ", got '" + text + "'" };

    // The value is whole and lies between two ints by now, so the conversion loses nothing.
    return static_cast<int> (*value);
}

// Takes a relative path from the current directory; an absolute path is kept as it is. juce::File
// works with full paths, so a bare name has to be resolved first.
juce::File fileArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// One command-line option: what it is called, the value it takes (none when
// argument is null), its lines of help, and what it does to the options.
struct OptionSpec
{
    const char* name;
    // A second spelling, or null when there is none; findOption tests for null before comparing.
    const char* alias;
    const char* argument;
    juce::String help;
    // A plain function pointer, so the lambdas in the table cannot capture anything and work on
    // the options they are handed. The name is there for error messages; value is empty for an
    // option without an argument.
    void (*apply) (Options& options, const juce::String& name, const juce::String& value);
};

// A default as --help states it: the options' own.
juce::String defaultText (int value)
{
    return "(default " + juce::String (value) + ")";
}

// Must stay above optionTable: objects in one source file are initialised in order of definition,
// and the table's help texts read these values while they are built.
const Options defaults;

// --help lists the options in this order.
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
          // Zero is allowed and refuses a list with any deviation above it. Negative limits are
          // turned away, as no list could meet them.
          const auto limit = parseNumber (v);

          if (! limit || *limit < 0.0)
              throw UsageError { "--fit-max expects a number of dB, 0 or more, got '" + v + "'" };

          // Turning fit on here makes --fit-max enough by itself, and lets checkCombination test
          // fit alone for both options.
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
          // Two steps: text that is no whole number from 16 to 32 fails in parseInteger, while 20,
          // say, gets past it and is refused by the test below.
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
          // Unlike the whole-number options, a fractional rate is accepted; zero and negative
          // rates are not.
          const auto rate = parseNumber (v);

          if (! rate || *rate <= 0.0)
              throw UsageError { "--rate expects a positive number, got '" + v + "'" };

          o.responseRate = *rate;
      } },
    { "--snapshot", nullptr, "FILE.png",
      "Draw the editor off-screen, as its window shows it,\n"
      "into a PNG image; needs no display.",
      [] (Options& o, const juce::String&, const juce::String& v) { o.snapshotFile = fileArgument (v); } },
    { "--width", nullptr, "W", "Editor width for --snapshot " + defaultText (defaults.snapshotWidth) + ".",
      [] (Options& o, const juce::String& n, const juce::String& v)
      { o.snapshotWidth = parseInteger (n, v, OrvoAudioEditor::defaultWidth, OrvoAudioEditor::maximumWidth); } },
    { "--height", nullptr, "H", "Editor height for --snapshot " + defaultText (defaults.snapshotHeight) + ".",
      [] (Options& o, const juce::String& n, const juce::String& v)
      { o.snapshotHeight = parseInteger (n, v, OrvoAudioEditor::defaultHeight, OrvoAudioEditor::maximumHeight); } },
    { "--help", "-h", nullptr, "Show this text.",
      [] (Options& o, const juce::String&, const juce::String&) { o.help = true; } },
};

// Compares whole arguments, so "--block=512" does not match --block and ends up as an unknown
// option. The pointer leads into the static table and must not be deleted.
const OptionSpec* findOption (const juce::String& arg)
{
    for (const auto& option : optionTable)
        if (arg == option.name || (option.alias != nullptr && arg == option.alias))
            return &option;

    return nullptr;
}

// Builds the text from optionTable, so an entry added there shows up in the help and in parsing at
// once.
juce::String helpText()
{
    juce::String text (usageText);

    for (const auto& option : optionTable)
    {
        // The option with its argument, such as "--block N" with 9 characters. "--import-filters
        // FILE" has 21, more than the column's 19, so an empty first help line is inserted and its
        // description starts one row lower.
        const auto head = juce::String (option.name) + (option.argument != nullptr ? juce::String (" ") + option.argument : juce::String());
        auto lines = juce::StringArray::fromLines (option.help);

        // A name too long for its column stands on a line of its own.
        if (head.length() > 19)
            lines.insert (0, {});

        // Two blanks, 19 for the name and one more put the description after 22 characters on each
        // row. Only the first row carries the name; trimEnd drops the padding where the
        // description is empty.
        for (int i = 0; i < lines.size(); ++i)
            text << ("  " + (i == 0 ? head : juce::String()).paddedRight (' ', 19) + " " + lines[i]).trimEnd() << "\n";
    }

    return text + exitStatusText;
}

// Checks what no single option can know. It runs after the last argument has been read, so the
// order of the options on the command line does not matter here.
void checkCombination (const Options& options)
{
    // Asking for help overrides a bad combination, but not an unknown option or a bad value: those
    // throw while the arguments are still being read.
    if (options.help)
        return;

    // True for work that needs no audio files. Saving a state and exporting filters are left out
    // since they may go along with a render.
    const bool printsOnly = options.listParameters || options.responsePoints.has_value() || options.snapshotFile != juce::File();

    // One file is as wrong as three; none at all is left for the next test to judge.
    if (options.positional.size() > 2 || options.positional.size() == 1)
        throw UsageError { "expected INPUT and OUTPUT (see --help)" };

    // Saving or exporting is enough to do without audio, so --state with --export-filters can turn
    // a saved state into a filter list.
    if (options.positional.isEmpty() && ! printsOnly && options.saveStateFile == juce::File() && options.exportFiltersFile == juce::File())
        throw UsageError { "nothing to do: give INPUT and OUTPUT, --list-parameters, --response, --snapshot, --save-state "
                           "or --export-filters (see --help)" };

    // Also catches --fit-max, which turns fit on.
    if (options.fit && options.importFiltersFile == juce::File())
        throw UsageError { "--fit and --fit-max go with --import-filters" };

    if (options.stateFile != juce::File() && options.importFiltersFile != juce::File())
        throw UsageError { "--state and --import-filters both set every parameter: give one of them" };

    if (printsOnly && ! options.positional.isEmpty())
        throw UsageError { "--list-parameters, --response and --snapshot take no audio files" };
}

// Walks the arguments once. A repeated option replaces its earlier value, except --set, which adds
// to a list. A lone "-" is taken as a file name, as only longer arguments starting with a dash are
// treated as options.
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
                if (i + 1 >= args.size())
                    throw UsageError { arg + " needs a value" };

                // Takes the next argument whatever it looks like, so a value may start with a
                // dash, as in "--fit-max -1", which is then refused by its own check. Advancing i
                // keeps the loop from reading the value again as an argument.
                value = args[++i];
            }

            // Passes the table's name for the option, so an alias is reported under the long form.
            option->apply (options, option->name, value);
        }
        else if (arg.startsWith ("-") && arg.length() > 1)
            throw UsageError { "unknown option '" + arg + "' (see --help)" };
        else
            options.positional.add (arg);
    }

    checkCombination (options);
    return options;
}

// Splits at the first "=", so in "a=3=4" the value is "3=4", which parseNumber refuses. Bad input
// is a UsageError even though the processor exists by now: the fault is still in the command line.
void applySetting (juce::AudioProcessor& processor, const juce::String& setting)
{
    const auto identifier = setting.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto valueText = setting.fromFirstOccurrenceOf ("=", false, false);

    // Without an "=" the identifier would be the whole text, so its presence is tested separately
    // from an empty identifier.
    if (! setting.contains ("=") || identifier.isEmpty())
        throw UsageError { "--set expects ID=VALUE, got '" + setting + "'" };

    const auto value = parseNumber (valueText);

    if (! value)
        throw UsageError { "--set " + identifier + " expects a number, got '" + valueText + "'" };

    // A false result is reported as an unknown identifier. The number is narrowed to float, the
    // type JUCE parameters use.
    if (! setPlainValue (processor, identifier, static_cast<float> (*value)))
        throw UsageError { "unknown parameter '" + identifier + "' (see --list-parameters)" };
}

// Writes target through a temporary file beside it, moved over it only when
// complete, so a failed write never leaves a partial file behind.
void writeThroughTemporary (const juce::File& target, const juce::String& failure,
                            const std::function<bool (const juce::File& temporary)>& write)
{
    // Picks an unused name in the target's own folder and deletes the file, if it is still there,
    // on leaving the function, also when write throws.
    const juce::TemporaryFile temporary (target);

    // The order matters: the target is replaced only after write has returned true. If either step
    // fails, the caller's message is thrown.
    if (! write (temporary.getFile()) || ! temporary.overwriteTargetFileWithTemporary())
        throw RunError { failure };
}

// For content that is already complete in memory. The lambda may capture by reference because it
// is called before this function returns.
void writeThroughTemporary (const juce::File& target, const juce::String& failure, const void* data, size_t size)
{
    writeThroughTemporary (target, failure, [&] (const juce::File& temporary) { return temporary.replaceWithData (data, size); });
}

// Reads the whole file before touching the processor, so an unreadable file leaves the parameters
// as they were.
void loadState (juce::AudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock block;

    if (! file.existsAsFile() || ! file.loadFileAsData (block))
        throw RunError { "cannot read state file '" + file.getFullPathName() + "'" };

    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

// Collects the state as it is at the time of the call, which writeOutputs places after any render.
void saveState (juce::AudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    writeThroughTemporary (file, "cannot write state file '" + file.getFullPathName() + "'", block.getData(), block.getSize());
}

// Both refusals come before applyFilterList, so a refused list changes no parameter and, as the
// error ends the run, no output is written.
void importFilters (juce::AudioProcessor& processor, const Options& options)
{
    const auto& file = options.importFiltersFile;
    const auto list = readFilterList (file, options.fit);
    const auto failure = "cannot import filter list '" + file.getFullPathName() + "': ";

    // No settings means the list was refused; the hint about --fit is added only when the reader
    // marks the list as fittable.
    if (! list.settings)
        throw RunError { failure + list.error + (list.fittable ? "; --fit approaches it with Orvo's bands" : "") };

    const auto figures = juce::String (list.deviation.describe());

    // Applies to fitted and unfitted lists alike; only the wording differs. With a limit of 1 a
    // deviation of 1.32 is refused, while one equal to the limit passes.
    if (options.fitMaxDb && list.deviation.maxDb > *options.fitMaxDb)
        throw RunError { failure + (list.fitted ? "the fit comes to " : "as Orvo's bands make it, ") + figures
                         + ", beyond --fit-max " + juce::String (*options.fitMaxDb) + " dB" };

    applyFilterList (processor, *list.settings);

    // These notes go to the standard error, which leaves the standard output to the parameter list
    // and the response curve. An unfitted list is mentioned only when it deviates by more than the
    // exact tolerance.
    if (list.fitted)
        std::cerr << "fitted: " << figures << '\n';
    else if (list.deviation.maxDb > filterlist::exactToleranceDb)
        std::cerr << "taken as Orvo's bands make it: " << figures << '\n';
}

void exportFilters (OrvoAudioProcessor& processor, const juce::File& file)
{
    // Held as a local string because the write below uses a pointer to its bytes.
    const auto text = exportFilterList (processor.parameters).toStdString();
    writeThroughTemporary (file, "cannot write filter list '" + file.getFullPathName() + "'", text.data(), text.size());
}

// Runs after applySettings, so the last column shows the values the other options have set. The
// default is stored on the 0 to 1 scale and converted, to be in the same units as minimum and
// maximum.
void listParameters (juce::AudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        jassert (ranged != nullptr);
        const auto& range = ranged->getNormalisableRange();

        std::cout << parameter->getParameterIndex() << '\t'
                  << ranged->getParameterID() << '\t'
                  << ranged->getName (1024) << '\t'
                  << range.start << '\t'
                  << range.end << '\t'
                  << ranged->convertFrom0to1 (ranged->getDefaultValue()) << '\t'
                  << ranged->getLabel() << '\t'
                  << ranged->getCurrentValueAsText() << '\n';
    }
}

// The processor is prepared first so that the curve is computed for the requested rate. No audio
// is processed here; the block size is just something prepareToPlay has to be given.
void printResponse (OrvoAudioProcessor& processor, int points, double rate)
{
    processor.prepareToPlay (rate, 512);

    // One level per point. The same count goes to computeResponse and responseFrequency, so that
    // level k belongs to frequency k; --response admits no count below 1.
    std::vector<float> levels ((size_t) points);
    processor.computeResponse (levels.data(), points);

    for (int k = 0; k < points; ++k)
        std::cout << juce::String (responseFrequency (k, points), 2) << '\t'
                  << juce::String (levels[(size_t) k], 4) << '\n';
}

// The caller owns the editor createEditor returns, and the editor must go before its processor,
// which the local unique_ptr ensures. The image is encoded in memory first, so a failed encoding
// leaves the target file alone.
void writeSnapshot (juce::AudioProcessor& processor, const Options& options)
{
    const std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    editor->setSize (options.snapshotWidth, options.snapshotHeight);
    // At a scale of 1 the image has as many pixels as the editor's width and height, whatever
    // screen there may be.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    juce::MemoryOutputStream png;
    juce::PNGImageFormat format;

    if (! format.writeImageToStream (image, png))
        throw RunError { "cannot encode the snapshot" };

    writeThroughTemporary (options.snapshotFile, "cannot write snapshot '" + options.snapshotFile.getFullPathName() + "'",
                           png.getData(), png.getDataSize());
}

// Shows the percentage on one line of the terminal, rewritten in place. It stays silent when the
// standard error is redirected, and for an empty input, whose total of zero could not be divided
// by.
class Progress
{
public:
    explicit Progress (juce::int64 totalSamples)
        : total (totalSamples), enabled (isatty (STDERR_FILENO) != 0 && totalSamples > 0) {}

    // Ends the progress line if one was drawn. An error thrown during processing passes through
    // here before main prints it, so the message starts on a fresh line.
    ~Progress()
    {
        if (enabled && lastPercent >= 0)
            std::cerr << '\n';
    }

    void update (juce::int64 done)
    {
        if (! enabled)
            return;

        // Multiplying before dividing keeps the fraction: 44100 of 441000 samples gives 10, where
        // the integer quotient alone would be 0. The 64-bit type leaves room for the product.
        const auto percent = static_cast<int> (100 * done / total);

        // Small blocks call this often, so the line is redrawn only when the whole percentage
        // changes.
        if (percent != lastPercent)
        {
            lastPercent = percent;
            std::cerr << "\rorvo-render: " << percent << "%" << std::flush;
        }
    }

private:
    juce::int64 total;
    bool enabled;
    // -1 differs from any real percentage, so 0% is drawn too, and it tells the destructor that
    // nothing has been.
    int lastPercent = -1;
};

// Returns a usable reader or throws, so callers need no null check. The existence test comes first
// to tell a missing file from one in an unknown format.
std::unique_ptr<juce::AudioFormatReader> openInput (const juce::File& inputFile)
{
    if (! inputFile.existsAsFile())
        throw RunError { "cannot read input file '" + inputFile.getFullPathName() + "'" };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (inputFile));

    if (reader == nullptr)
        throw RunError { "cannot read '" + inputFile.getFullPathName() + "' as audio (WAV or AIFF expected)" };

    // A length of zero is allowed: the loop in process then runs no block and the result is a WAV
    // file without samples.
    if (reader->numChannels < 1 || reader->sampleRate <= 0.0 || reader->lengthInSamples < 0)
        throw RunError { "'" + inputFile.getFullPathName() + "' has no usable audio format" };

    return reader;
}

// A WAV writer onto the file with the reader's channels and rate; null when it cannot be made.
std::unique_ptr<juce::AudioFormatWriter> openOutput (const juce::File& file, const juce::AudioFormatReader& reader, int bits)
{
    auto stream = file.createOutputStream();

    if (stream == nullptr)
        return {};

    juce::WavAudioFormat wav;
    // The writer takes over the stream only when it is created. On failure the stream still
    // belongs to the unique_ptr here, which closes it.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), reader.sampleRate, reader.numChannels, bits, {}, 0));

    // Without this, both the writer and the unique_ptr would delete the stream.
    if (writer != nullptr)
        stream.release();

    return writer;
}

// Runs the whole input through the processor block by block into the writer.
void process (juce::AudioProcessor& processor, juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer,
              const Options& options, const juce::String& inputPath, const juce::String& writeFailure)
{
    const auto numChannels = static_cast<int> (reader.numChannels);
    // The processor is set up for at most two channels, while the buffer below holds all of them:
    // a file with six gives 2 in and 2 out. This comes before prepareToPlay, so that it prepares
    // for the right layout.
    processor.setPlayConfigDetails (std::min (numChannels, 2), std::min (numChannels, 2), reader.sampleRate, options.blockSize);
    processor.prepareToPlay (reader.sampleRate, options.blockSize);

    juce::AudioBuffer<float> buffer (numChannels, options.blockSize);
    juce::MidiBuffer midi;
    Progress progress (reader.lengthInSamples);

    for (juce::int64 position = 0; position < reader.lengthInSamples; position += options.blockSize)
    {
        // The last block may be short: 1000 samples in blocks of 512 make 512 and then 488.
        const auto count = static_cast<int> (std::min<juce::int64> (options.blockSize, reader.lengthInSamples - position));
        // The processor takes the length from the buffer, so the buffer must shrink with a short
        // block. The final argument keeps the memory allocated above instead of allocating again.
        buffer.setSize (numChannels, count, false, false, true);

        if (! reader.read (&buffer, 0, count, position, true, true))
            throw RunError { "cannot read audio from '" + inputPath + "'" };

        processor.processBlock (buffer, midi);

        if (! writer.writeFromAudioSampleBuffer (buffer, 0, count))
            throw RunError { writeFailure };

        progress.update (position + count);
    }

    processor.releaseResources();
}

// The input is opened before any output is created, so a bad input leaves nothing behind. As
// writing goes to a temporary file, the input is not cut short even if both arguments name the
// same file.
void renderFile (juce::AudioProcessor& processor, const Options& options)
{
    const auto inputFile = fileArgument (options.positional[0]);
    const auto outputFile = fileArgument (options.positional[1]);
    const auto reader = openInput (inputFile);
    const auto failure = "cannot write output file '" + outputFile.getFullPathName() + "'";

    writeThroughTemporary (outputFile, failure, [&] (const juce::File& temporary)
    {
        // The writer completes the file when it is destroyed, before the temporary file is moved.
        const auto writer = openOutput (temporary, *reader, options.bits);

        // Returning false makes writeThroughTemporary throw the failure message; errors inside
        // process are thrown from there directly.
        if (writer == nullptr)
            return false;

        process (processor, *reader, *writer, options, inputFile.getFullPathName(), failure);
        // Reports whether the file could be brought up to date on disk; if not, the target is not
        // replaced.
        return writer->flush();
    });
}

// The single settings come last because a filter list or a state sets the parameters as a whole
// and would overwrite them. checkCombination allows only one of those two files.
void applySettings (juce::AudioProcessor& processor, const Options& options)
{
    if (options.importFiltersFile != juce::File())
        importFilters (processor, options);

    if (options.stateFile != juce::File())
        loadState (processor, options.stateFile);

    // In command-line order, so when an identifier is given twice the later value stands.
    for (const auto& setting : options.settings)
        applySetting (processor, setting);
}

// Several outputs may be asked for in one run and are made in this order; an error in one skips
// those after it. Printing and rendering do not meet here, as checkCombination keeps them apart.
void writeOutputs (OrvoAudioProcessor& processor, const Options& options)
{
    if (options.listParameters)
        listParameters (processor);

    if (options.responsePoints)
        printResponse (processor, *options.responsePoints, options.responseRate);

    if (options.snapshotFile != juce::File())
        writeSnapshot (processor, options);

    if (options.positional.size() == 2)
        renderFile (processor, options);

    if (options.saveStateFile != juce::File())
        saveState (processor, options.saveStateFile);

    if (options.exportFiltersFile != juce::File())
        exportFilters (processor, options.exportFiltersFile);
}

// Arguments are parsed before the processor is created, so most usage errors and --help cost no
// setup. Errors leave as exceptions for main to turn into a status.
int run (const juce::StringArray& args)
{
    const auto options = parseOptions (args);

    if (options.help)
    {
        std::cout << helpText();
        return 0;
    }

    const std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    // The reference gives access to what the base class lacks, such as parameters and
    // computeResponse; created keeps the ownership.
    auto& processor = dynamic_cast<OrvoAudioProcessor&> (*created);

    applySettings (processor, options);
    writeOutputs (processor, options);
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // Starts the JUCE parts that the editor and its drawing rely on. Declared first so that it
    // outlives everything run creates.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray args;
    // Starts at 1 to leave out the program's name. Reading the arguments as UTF-8 keeps file names
    // with accents intact.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        return run (args);
    }
    catch (const UsageError& e)
    {
        std::cerr << "orvo-render: " << e.message << '\n';
        return 2;
    }
    catch (const RunError& e)
    {
        std::cerr << "orvo-render: " << e.message << '\n';
        return 1;
    }
}
