#include "RenderActions.h"
#include "FilterListFile.h"
#include "RingingFinder.h"
#include "SpectrumAnalyser.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <iostream>
#include <unistd.h>
#include <vector>

namespace orvo::renderer
{
namespace
{
void applySetting (juce::AudioProcessor& processor, const juce::String& setting)
{
    const auto identifier = setting.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto valueText = setting.fromFirstOccurrenceOf ("=", false, false);

    if (! setting.contains ("=") || identifier.isEmpty())
        throw UsageError { "--set expects ID=VALUE, got '" + setting + "'" };

    const auto value = parseNumber (valueText);

    if (! value)
        throw UsageError { "--set " + identifier + " expects a number, got '" + valueText + "'" };

    if (! plugin::setPlainValue (processor, identifier, static_cast<float> (*value)))
        throw UsageError { "unknown parameter '" + identifier + "' (see --list-parameters)" };
}

// Writes target through a temporary file beside it, moved over it only when
// complete, so a failed write never leaves a partial file behind.
void writeThroughTemporary (const juce::File& target, const juce::String& failure,
                            const std::function<bool (const juce::File& temporary)>& write)
{
    const juce::TemporaryFile temporary (target);

    if (! write (temporary.getFile()) || ! temporary.overwriteTargetFileWithTemporary())
        throw RunError { failure };
}

void writeThroughTemporary (const juce::File& target, const juce::String& failure, const void* data, size_t size)
{
    writeThroughTemporary (target, failure, [&] (const juce::File& temporary)
    {
        return temporary.replaceWithData (data, size);
    });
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
    writeThroughTemporary (file, "cannot write state file '" + file.getFullPathName() + "'", block.getData(), block.getSize());
}

void importFilters (juce::AudioProcessor& processor, const Options& options)
{
    const auto& file = options.importFiltersFile;
    const auto list = plugin::readFilterList (file, options.fit);
    const auto failure = "cannot import filter list '" + file.getFullPathName() + "': ";

    if (! list.settings)
        throw RunError { failure + list.error + (list.fittable ? "; --fit approaches it with Orvo's bands" : "") };

    const auto figures = juce::String (list.deviation.describe());

    if (options.fitMaxDb && list.deviation.maxDb > *options.fitMaxDb)
        throw RunError { failure + (list.fitted ? "the fit comes to " : "as Orvo's bands make it, ") + figures
                         + ", beyond --fit-max " + juce::String (*options.fitMaxDb) + " dB" };

    plugin::applyFilterList (processor, *list.settings);

    if (list.fitted)
        std::cerr << "fitted: " << figures << '\n';
    else if (list.deviation.maxDb > core::filterlist::exactToleranceDb)
        std::cerr << "taken as Orvo's bands make it: " << figures << '\n';
}

void exportFilters (OrvoAudioProcessor& processor, const juce::File& file)
{
    const auto text = plugin::exportFilterList (processor.parameters).toStdString();
    writeThroughTemporary (file, "cannot write filter list '" + file.getFullPathName() + "'", text.data(), text.size());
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
        std::cout << juce::String (core::responseFrequency (k, points), 2) << '\t'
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

    writeThroughTemporary (options.snapshotFile, "cannot write snapshot '" + options.snapshotFile.getFullPathName() + "'",
                           png.getData(), png.getDataSize());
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

std::unique_ptr<juce::AudioFormatReader> openInput (const juce::File& inputFile)
{
    if (! inputFile.existsAsFile())
        throw RunError { "cannot read input file '" + inputFile.getFullPathName() + "'" };

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (inputFile));

    if (reader == nullptr)
        throw RunError { "cannot read '" + inputFile.getFullPathName() + "' as audio (WAV or AIFF expected)" };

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
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), reader.sampleRate, reader.numChannels, bits, {}, 0));

    if (writer != nullptr)
        stream.release();

    return writer;
}

// Runs the whole input through the processor block by block into the writer.
void process (juce::AudioProcessor& processor, juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer,
              const Options& options, const juce::String& inputPath, const juce::String& writeFailure)
{
    const auto numChannels = static_cast<int> (reader.numChannels);
    processor.setPlayConfigDetails (std::min (numChannels, 2), std::min (numChannels, 2), reader.sampleRate, options.blockSize);
    processor.prepareToPlay (reader.sampleRate, options.blockSize);

    juce::AudioBuffer<float> buffer (numChannels, options.blockSize);
    juce::MidiBuffer midi;
    Progress progress (reader.lengthInSamples);

    for (juce::int64 position = 0; position < reader.lengthInSamples; position += options.blockSize)
    {
        const auto count = static_cast<int> (std::min<juce::int64> (options.blockSize, reader.lengthInSamples - position));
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

// One line of --find-ringing: the ring, and the cut proposed for it.
juce::String describeCut (const core::CutProposal& proposal)
{
    const auto& ring = proposal.ring;
    auto line = "ring " + juce::String (ring.frequencyHz, 1) + " Hz at " + juce::String (ring.onsetSeconds, 2) + " s: ";

    if (! proposal.band)
        return line + "no free band for a cut";

    const auto& cut = proposal.settings;
    return line + (proposal.retunes ? "retune" : "cut") + " band " + juce::String (*proposal.band + 1) + " (b" + juce::String (*proposal.band)
           + ") to bell " + juce::String (cut.freq, 1) + " Hz " + juce::String (cut.gain, 1) + " dB Q " + juce::String (cut.q);
}

// The recording's channels mixed, through the finder; each ring's cut counts
// as applied for the next.
void findRinging (OrvoAudioProcessor& processor, const juce::File& file)
{
    const auto reader = openInput (file);
    plugin::PowerSpectra spectra (reader->sampleRate);
    auto finder = plugin::ringingFinderFor (spectra);
    auto bands = processor.readResponseInputs().bands;
    bool found = false;

    constexpr int blockSize = 8192;
    const auto numChannels = (int) reader->numChannels;
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    std::vector<float> mixed ((size_t) blockSize);

    for (juce::int64 position = 0; position < reader->lengthInSamples; position += blockSize)
    {
        const auto count = (int) std::min<juce::int64> (blockSize, reader->lengthInSamples - position);

        if (! reader->read (&buffer, 0, count, position, true, true))
            throw RunError { "cannot read audio from '" + file.getFullPathName() + "'" };

        std::fill (mixed.begin(), mixed.end(), 0.0f);

        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::addWithMultiply (mixed.data(), buffer.getReadPointer (ch), 1.0f / (float) numChannels, count);

        spectra.push (mixed.data(), count, [&] (const float* power)
        {
            for (const auto& ring : finder.addFrame (power))
            {
                const auto proposal = core::proposeCut (ring, bands);
                bands = core::withCut (bands, proposal);
                std::cout << describeCut (proposal) << '\n';
                found = true;
            }
        });
    }

    if (! found)
        std::cout << "no ringing found\n";
}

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

        if (writer == nullptr)
            return false;

        process (processor, *reader, *writer, options, inputFile.getFullPathName(), failure);
        return writer->flush();
    });
}
} // namespace

void applySettings (juce::AudioProcessor& processor, const Options& options)
{
    if (options.importFiltersFile != juce::File())
        importFilters (processor, options);

    if (options.stateFile != juce::File())
        loadState (processor, options.stateFile);

    for (const auto& setting : options.settings)
        applySetting (processor, setting);
}

void writeOutputs (OrvoAudioProcessor& processor, const Options& options)
{
    if (options.listParameters)
        listParameters (processor);

    if (options.responsePoints)
        printResponse (processor, *options.responsePoints, options.responseRate);

    if (options.snapshotFile != juce::File())
        writeSnapshot (processor, options);

    if (options.findRingingFile != juce::File())
        findRinging (processor, options.findRingingFile);

    if (options.positional.size() == 2)
        renderFile (processor, options);

    if (options.saveStateFile != juce::File())
        saveState (processor, options.saveStateFile);

    if (options.exportFiltersFile != juce::File())
        exportFilters (processor, options.exportFiltersFile);
}
} // namespace orvo::renderer
