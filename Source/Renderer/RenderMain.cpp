// orvo-render: runs the equaliser's own processor over audio files, prints its
// parameters or its response curve.

#include "OrvoAudioEditor.h"
#include "OrvoAudioProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <unistd.h>
#include <vector>

namespace
{
constexpr const char* helpText =
R"(Usage: orvo-render [options] INPUT OUTPUT
       orvo-render [options] --list-parameters
       orvo-render [options] --response N
       orvo-render [options] --snapshot FILE.png

Runs Orvo's equaliser over an audio file (WAV or AIFF; 16, 24 or 32-bit
integer or 32-bit float) at the file's sample rate and writes a WAV file with
the same channel count and rate. Channels 0 and 1 are equalised; any further
channels are copied unchanged.

Options:
  --set ID=VALUE      Set parameter ID to VALUE in its own units (dB, Hz, Q,
                      choice index, 0/1), limited and snapped by its range.
                      Repeatable; applied after --state.
  --state FILE        Load a saved state (the bytes Orvo saves) first.
  --save-state FILE   Write the state after all settings are applied.
  --block N           Processing block size in samples (default 512).
  --bits 16|24|32     Output sample format: 16 or 24-bit integer, or 32-bit
                      float (default 32).
  --list-parameters   Print the parameters, one per line, tab-separated:
                      index, identifier, name, minimum, maximum, default,
                      label, text of the current value.
  --response N        Print the response curve at N points from 20 Hz to
                      20 kHz: frequency in Hz and level in dB per line.
  --rate R            Sample rate for --response (default 48000).
  --snapshot FILE.png Draw the editor off-screen, as its window shows it,
                      into a PNG image; needs no display.
  --width W           Editor width for --snapshot (default 1220).
  --height H          Editor height for --snapshot (default 700).
  --help              Show this text.

Exit status: 0 on success, 1 when processing fails, 2 for bad arguments.
)";

struct UsageError
{
    juce::String message;
};

struct RunError
{
    juce::String message;
};

struct Options
{
    juce::StringArray settings;
    juce::File stateFile, saveStateFile;
    int blockSize = 512;
    int bits = 32;
    bool listParameters = false;
    std::optional<int> responsePoints;
    double responseRate = 48000.0;
    juce::File snapshotFile;
    int snapshotWidth = OrvoAudioEditor::defaultWidth;
    int snapshotHeight = OrvoAudioEditor::defaultHeight;
    juce::StringArray positional;
    bool help = false;
};

std::optional<double> parseNumber (const juce::String& text)
{
    const auto utf8 = text.trim().toStdString();

    if (utf8.empty())
        return {};

    char* end = nullptr;
    errno = 0;
    const double value = std::strtod (utf8.c_str(), &end);

    if (errno != 0 || end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
        return {};

    return value;
}

int parseInteger (const juce::String& option, const juce::String& text, int minimum, int maximum)
{
    const auto value = parseNumber (text);

    if (! value || *value != std::floor (*value) || *value < minimum || *value > maximum)
        throw UsageError { option + " expects a whole number from " + juce::String (minimum)
                           + " to " + juce::String (maximum) + ", got '" + text + "'" };

    return static_cast<int> (*value);
}

juce::File fileArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

Options parseOptions (const juce::StringArray& args)
{
    Options options;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        const auto value = [&]() -> juce::String
        {
            if (i + 1 >= args.size())
                throw UsageError { arg + " needs a value" };

            return args[++i];
        };

        if (arg == "--help" || arg == "-h")
            options.help = true;
        else if (arg == "--set")
            options.settings.add (value());
        else if (arg == "--state")
            options.stateFile = fileArgument (value());
        else if (arg == "--save-state")
            options.saveStateFile = fileArgument (value());
        else if (arg == "--block")
            options.blockSize = parseInteger (arg, value(), 1, 1 << 20);
        else if (arg == "--bits")
        {
            options.bits = parseInteger (arg, value(), 16, 32);

            if (options.bits != 16 && options.bits != 24 && options.bits != 32)
                throw UsageError { "--bits expects 16, 24 or 32" };
        }
        else if (arg == "--list-parameters")
            options.listParameters = true;
        else if (arg == "--response")
            options.responsePoints = parseInteger (arg, value(), 1, 1 << 20);
        else if (arg == "--rate")
        {
            const auto text = value();
            const auto rate = parseNumber (text);

            if (! rate || *rate <= 0.0)
                throw UsageError { "--rate expects a positive number, got '" + text + "'" };

            options.responseRate = *rate;
        }
        else if (arg == "--snapshot")
            options.snapshotFile = fileArgument (value());
        else if (arg == "--width")
            options.snapshotWidth = parseInteger (arg, value(), OrvoAudioEditor::defaultWidth, OrvoAudioEditor::maximumWidth);
        else if (arg == "--height")
            options.snapshotHeight = parseInteger (arg, value(), OrvoAudioEditor::defaultHeight, OrvoAudioEditor::maximumHeight);
        else if (arg.startsWith ("-") && arg.length() > 1)
            throw UsageError { "unknown option '" + arg + "' (see --help)" };
        else
            options.positional.add (arg);
    }

    const bool printsOnly = options.listParameters || options.responsePoints.has_value() || options.snapshotFile != juce::File();

    if (! options.help)
    {
        if (options.positional.size() > 2 || options.positional.size() == 1)
            throw UsageError { "expected INPUT and OUTPUT (see --help)" };

        if (options.positional.isEmpty() && ! printsOnly && options.saveStateFile == juce::File())
            throw UsageError { "nothing to do: give INPUT and OUTPUT, --list-parameters, --response, --snapshot or --save-state (see --help)" };

        if (printsOnly && ! options.positional.isEmpty())
            throw UsageError { "--list-parameters, --response and --snapshot take no audio files" };
    }

    return options;
}

void applySetting (juce::AudioProcessor& processor, const juce::String& setting)
{
    const auto identifier = setting.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto valueText = setting.fromFirstOccurrenceOf ("=", false, false);

    if (! setting.contains ("=") || identifier.isEmpty())
        throw UsageError { "--set expects ID=VALUE, got '" + setting + "'" };

    const auto value = parseNumber (valueText);

    if (! value)
        throw UsageError { "--set " + identifier + " expects a number, got '" + valueText + "'" };

    if (! setPlainValue (processor, identifier, static_cast<float> (*value)))
        throw UsageError { "unknown parameter '" + identifier + "' (see --list-parameters)" };
}

void loadState (juce::AudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock block;

    if (! file.existsAsFile() || ! file.loadFileAsData (block))
        throw RunError { "cannot read state file '" + file.getFullPathName() + "'" };

    processor.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

void saveState (juce::AudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);

    const juce::TemporaryFile temporary (file);

    if (! temporary.getFile().replaceWithData (block.getData(), block.getSize())
        || ! temporary.overwriteTargetFileWithTemporary())
        throw RunError { "cannot write state file '" + file.getFullPathName() + "'" };
}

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

void printResponse (OrvoAudioProcessor& processor, int points, double rate)
{
    processor.prepareToPlay (rate, 512);

    std::vector<float> levels ((size_t) points);
    processor.computeResponse (levels.data(), points);

    for (int k = 0; k < points; ++k)
        std::cout << juce::String (responseFrequency (k, points), 2) << '\t'
                  << juce::String (levels[(size_t) k], 4) << '\n';
}

void writeSnapshot (juce::AudioProcessor& processor, const Options& options)
{
    const std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    editor->setSize (options.snapshotWidth, options.snapshotHeight);
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    juce::MemoryOutputStream png;
    juce::PNGImageFormat format;

    if (! format.writeImageToStream (image, png))
        throw RunError { "cannot encode the snapshot" };

    const juce::TemporaryFile temporary (options.snapshotFile);

    if (! temporary.getFile().replaceWithData (png.getData(), png.getDataSize())
        || ! temporary.overwriteTargetFileWithTemporary())
        throw RunError { "cannot write snapshot '" + options.snapshotFile.getFullPathName() + "'" };
}

class Progress
{
public:
    explicit Progress (juce::int64 totalSamples)
        : total (totalSamples), enabled (isatty (STDERR_FILENO) != 0 && totalSamples > 0) {}

    ~Progress()
    {
        if (enabled && lastPercent >= 0)
            std::cerr << '\n';
    }

    void update (juce::int64 done)
    {
        if (! enabled)
            return;

        const auto percent = static_cast<int> (100 * done / total);

        if (percent != lastPercent)
        {
            lastPercent = percent;
            std::cerr << "\rorvo-render: " << percent << "%" << std::flush;
        }
    }

private:
    juce::int64 total;
    bool enabled;
    int lastPercent = -1;
};

void renderFile (juce::AudioProcessor& processor, const Options& options)
{
    const auto inputFile = fileArgument (options.positional[0]);
    const auto outputFile = fileArgument (options.positional[1]);

    if (! inputFile.existsAsFile())
        throw RunError { "cannot read input file '" + inputFile.getFullPathName() + "'" };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (inputFile));

    if (reader == nullptr)
        throw RunError { "cannot read '" + inputFile.getFullPathName() + "' as audio (WAV or AIFF expected)" };

    const auto numChannels = static_cast<int> (reader->numChannels);
    const double sampleRate = reader->sampleRate;

    if (numChannels < 1 || sampleRate <= 0.0 || reader->lengthInSamples < 0)
        throw RunError { "'" + inputFile.getFullPathName() + "' has no usable audio format" };

    // Written beside the target and moved over it only when complete, so a
    // failed render never leaves a partial file behind.
    const juce::TemporaryFile temporary (outputFile);
    std::unique_ptr<juce::AudioFormatWriter> writer;

    if (auto stream = temporary.getFile().createOutputStream(); stream != nullptr)
    {
        juce::WavAudioFormat wav;
        writer.reset (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels,
                                           options.bits, {}, 0));

        if (writer != nullptr)
            stream.release();
    }

    if (writer == nullptr)
        throw RunError { "cannot write output file '" + outputFile.getFullPathName() + "'" };

    processor.setPlayConfigDetails (std::min (numChannels, 2), std::min (numChannels, 2), sampleRate, options.blockSize);
    processor.prepareToPlay (sampleRate, options.blockSize);

    juce::AudioBuffer<float> buffer (numChannels, options.blockSize);
    juce::MidiBuffer midi;
    Progress progress (reader->lengthInSamples);

    for (juce::int64 position = 0; position < reader->lengthInSamples; position += options.blockSize)
    {
        const auto count = static_cast<int> (std::min<juce::int64> (options.blockSize, reader->lengthInSamples - position));
        buffer.setSize (numChannels, count, false, false, true);

        if (! reader->read (&buffer, 0, count, position, true, true))
            throw RunError { "cannot read audio from '" + inputFile.getFullPathName() + "'" };

        processor.processBlock (buffer, midi);

        if (! writer->writeFromAudioSampleBuffer (buffer, 0, count))
            throw RunError { "cannot write output file '" + outputFile.getFullPathName() + "'" };

        progress.update (position + count);
    }

    processor.releaseResources();

    if (! writer->flush())
        throw RunError { "cannot write output file '" + outputFile.getFullPathName() + "'" };

    writer.reset();

    if (! temporary.overwriteTargetFileWithTemporary())
        throw RunError { "cannot write output file '" + outputFile.getFullPathName() + "'" };
}

int run (const juce::StringArray& args)
{
    const auto options = parseOptions (args);

    if (options.help)
    {
        std::cout << helpText;
        return 0;
    }

    const std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    auto& processor = dynamic_cast<OrvoAudioProcessor&> (*created);

    if (options.stateFile != juce::File())
        loadState (processor, options.stateFile);

    for (const auto& setting : options.settings)
        applySetting (processor, setting);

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

    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray args;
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
