#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace testing_support
{
// Writes a WAV file: 32-bit float, or 16 or 24-bit integer.
inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits = 32)
{
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(),
                                                                          bits, {}, 0));
    if (writer == nullptr)
        return false;

    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

// Reads a WAV or AIFF file whole; empty when it cannot be read.
inline juce::AudioBuffer<float> readAudioFile (const juce::File& file, int* bitsPerSample = nullptr)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};

    if (bitsPerSample != nullptr)
        *bitsPerSample = (int) reader->bitsPerSample;

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}
} // namespace testing_support
