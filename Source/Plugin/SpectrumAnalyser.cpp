#include "SpectrumAnalyser.h"

#include "EqDesign.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace orvo::plugin
{
namespace
{
// Frames of at least this long: 8192 points at 48 kHz, fine enough to tell a
// ring at 100 Hz within 1/24 octave, and four frames a hop apart.
constexpr double shortestFrameSeconds = 0.12;
constexpr int hopsPerFrame = 4;
// The worker looks at the queue this often; it holds a second of audio.
constexpr int workerWaitMs = 20;
constexpr double queueSeconds = 1.0;

int frameSize (double sampleRate)
{
    return juce::nextPowerOfTwo (std::max (16, juce::roundToInt (sampleRate * shortestFrameSeconds)));
}

// The channels' mean, from sample start of the buffer, into count samples at out.
void mean (const juce::AudioBuffer<float>& buffer, int numChannels, int start, float* out, int count) noexcept
{
    const float* left = buffer.getReadPointer (0, start);

    if (numChannels < 2)
    {
        std::copy (left, left + count, out);
        return;
    }

    const float* right = buffer.getReadPointer (1, start);

    for (int i = 0; i < count; ++i)
        out[i] = 0.5f * (left[i] + right[i]);
}

float powerDb (float power)
{
    return 10.0f * std::log10 (std::max (power, 1e-20f));
}
} // namespace

PowerSpectra::PowerSpectra (double sampleRate)
    : rate (sampleRate > 0.0 ? sampleRate : 48000.0),
      size (frameSize (rate)),
      hop (size / hopsPerFrame),
      fft (juce::roundToInt (std::log2 (size))),
      window ((size_t) size),
      history ((size_t) size),
      data (2 * (size_t) size),
      power ((size_t) getNumBins())
{
    double sum = 0.0;

    for (int i = 0; i < size; ++i)
    {
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / size));
        sum += window[(size_t) i];
    }

    // A sine of amplitude 1 gives a peak of magnitude sum / 2.
    for (auto& w : window)
        w = (float) (w * 2.0 / sum);
}

const float* PowerSpectra::transform()
{
    std::transform (history.begin(), history.end(), window.begin(), data.begin(), std::multiplies<float>());
    std::fill (data.begin() + size, data.end(), 0.0f);
    fft.performFrequencyOnlyForwardTransform (data.data(), true);

    for (size_t k = 0; k < power.size(); ++k)
        power[k] = data[k] * data[k];

    return power.data();
}

core::RingingFinder ringingFinderFor (const PowerSpectra& spectra)
{
    return { spectra.getNumBins(), spectra.getBinHz(), spectra.getFramePeriod(), spectra.getFirstFrameSeconds() };
}

class SpectrumAnalyser::Worker final : public juce::Thread
{
public:
    explicit Worker (SpectrumAnalyser& owner) : Thread ("Orvo spectrum"), analyser (owner) {}

    void run() override
    {
        while (! threadShouldExit())
        {
            analyser.analyse();
            wait (workerWaitMs);
        }
    }

private:
    SpectrumAnalyser& analyser;
};

SpectrumAnalyser::SpectrumAnalyser()
{
    prepare (sampleRate, 0);
}

SpectrumAnalyser::~SpectrumAnalyser()
{
    const std::lock_guard<std::mutex> lock (controlLock);
    lookers = 0;
    armed = false;
    queueing = false;

    if (worker != nullptr)
        worker->stopThread (-1);
}

void SpectrumAnalyser::prepare (double newSampleRate, int maximumBlockSize)
{
    const std::lock_guard<std::mutex> lock (analysisLock);
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;

    const auto capacity = std::max (juce::roundToInt (sampleRate * queueSeconds), 4 * maximumBlockSize);
    fifo.setTotalSize (capacity + 1);
    inputQueue.assign ((size_t) capacity + 1, 0.0f);
    outputQueue.assign ((size_t) capacity + 1, 0.0f);
    readBuffer.assign (2 * (size_t) capacity, 0.0f);

    inputSpectra = std::make_unique<PowerSpectra> (sampleRate);
    outputSpectra = std::make_unique<PowerSpectra> (sampleRate);

    if (finder != nullptr)
        finder = std::make_unique<core::RingingFinder> (ringingFinderFor (*inputSpectra));

    pending = 0;
    latestInput.clear();
    latestOutput.clear();
    peakInput.clear();
    peakOutput.clear();
    frames = 0;
}

void SpectrumAnalyser::pushInput (const juce::AudioBuffer<float>& buffer, int numChannels) noexcept
{
    if (! queueing.load (std::memory_order_relaxed))
        return;

    const int count = buffer.getNumSamples();
    int start1, size1, start2, size2;
    fifo.prepareToWrite (count, start1, size1, start2, size2);

    // The worker fell behind: this block goes unanalysed.
    if (size1 + size2 < count)
        return;

    mean (buffer, numChannels, 0, inputQueue.data() + start1, size1);
    mean (buffer, numChannels, size1, inputQueue.data() + start2, size2);
    pending = count;
}

void SpectrumAnalyser::pushOutput (const juce::AudioBuffer<float>& buffer, int numChannels) noexcept
{
    if (pending == 0)
        return;

    // Only this thread writes: the same places as the input's.
    int start1, size1, start2, size2;
    fifo.prepareToWrite (pending, start1, size1, start2, size2);
    mean (buffer, numChannels, 0, outputQueue.data() + start1, size1);
    mean (buffer, numChannels, size1, outputQueue.data() + start2, size2);
    fifo.finishedWrite (pending);
    pending = 0;
}

void SpectrumAnalyser::startLooking()
{
    const std::lock_guard<std::mutex> lock (controlLock);
    ++lookers;
    update();
}

void SpectrumAnalyser::stopLooking()
{
    const std::lock_guard<std::mutex> lock (controlLock);
    lookers = std::max (0, lookers - 1);
    update();
}

void SpectrumAnalyser::armFinder (bool shouldBeArmed)
{
    {
        const std::lock_guard<std::mutex> lock (analysisLock);
        rings.clear();
        finder = shouldBeArmed ? std::make_unique<core::RingingFinder> (ringingFinderFor (*inputSpectra)) : nullptr;
    }

    const std::lock_guard<std::mutex> lock (controlLock);
    armed = shouldBeArmed;
    update();
}

bool SpectrumAnalyser::isFinderArmed() const
{
    const std::lock_guard<std::mutex> lock (analysisLock);
    return finder != nullptr;
}

std::vector<core::Ring> SpectrumAnalyser::takeRings()
{
    const std::lock_guard<std::mutex> lock (analysisLock);
    return std::exchange (rings, {});
}

// With controlLock held.
void SpectrumAnalyser::update()
{
    const bool shouldRun = lookers > 0 || armed;

    if (shouldRun && worker == nullptr)
    {
        {
            // What was queued before the last stop is stale; frames start afresh.
            const std::lock_guard<std::mutex> lock (analysisLock);
            fifo.finishedRead (fifo.getNumReady());
            inputSpectra = std::make_unique<PowerSpectra> (sampleRate);
            outputSpectra = std::make_unique<PowerSpectra> (sampleRate);
            latestInput.clear();
            latestOutput.clear();
            peakInput.clear();
            peakOutput.clear();
            frames = 0;
        }

        queueing = true;
        worker = std::make_unique<Worker> (*this);
        worker->startThread();
    }
    else if (! shouldRun && worker != nullptr)
    {
        queueing = false;
        worker->stopThread (-1);
        worker.reset();
    }

    running = worker != nullptr;
}

void SpectrumAnalyser::analyse()
{
    bool found = false;

    {
        const std::lock_guard<std::mutex> lock (analysisLock);
        const auto chunk = (int) readBuffer.size() / 2;
        float* input = readBuffer.data();
        float* output = input + chunk;

        // What was queued when it woke, and no more: fed faster than it
        // analyses (a host rendering offline), it would never let go.
        for (int left = fifo.getNumReady(); left > 0;)
        {
            int start1, size1, start2, size2;
            fifo.prepareToRead (std::min (chunk, left), start1, size1, start2, size2);
            left -= size1 + size2;
            std::copy_n (inputQueue.data() + start1, size1, input);
            std::copy_n (inputQueue.data() + start2, size2, input + size1);
            std::copy_n (outputQueue.data() + start1, size1, output);
            std::copy_n (outputQueue.data() + start2, size2, output + size1);
            fifo.finishedRead (size1 + size2);

            inputSpectra->push (input, size1 + size2, [&] (const float* power)
            {
                const auto bins = (size_t) inputSpectra->getNumBins();
                latestInput.assign (power, power + bins);
                peakInput.resize (bins, 0.0f);
                std::transform (peakInput.begin(), peakInput.end(), power, peakInput.begin(), [] (float a, float b)
                {
                    return std::max (a, b);
                });
                ++frames;

                if (finder != nullptr)
                {
                    const auto newRings = finder->addFrame (power);
                    rings.insert (rings.end(), newRings.begin(), newRings.end());
                    found = found || ! newRings.empty();
                }
            });

            outputSpectra->push (output, size1 + size2, [&] (const float* power)
            {
                const auto bins = (size_t) outputSpectra->getNumBins();
                latestOutput.assign (power, power + bins);
                peakOutput.resize (bins, 0.0f);
                std::transform (peakOutput.begin(), peakOutput.end(), power, peakOutput.begin(), [] (float a, float b)
                {
                    return std::max (a, b);
                });
            });
        }
    }

    if (found)
        sendChangeMessage();
}

void SpectrumAnalyser::levelsAt (const std::vector<float>& power, std::vector<float>& out, int count, bool smoothed) const
{
    out.resize ((size_t) count);

    if (power.empty())
        return std::fill (out.begin(), out.end(), powerDb (0.0f));

    const auto binHz = inputSpectra->getBinHz();
    const auto lastBin = (int) power.size() - 1;
    // Half the spacing of the points, or of the smoothing, either side, as a ratio.
    const auto spacing = count > 1 ? std::pow (core::responseHighHz / core::responseLowHz, 1.0 / (count - 1)) : 2.0;
    const auto halfSpan = smoothed ? std::pow (2.0, 0.5 * smoothingOctaves) : std::sqrt (spacing);

    for (int k = 0; k < count; ++k)
    {
        const double f = core::responseFrequency (k, count);
        const int first = std::clamp ((int) std::ceil (f / halfSpan / binHz), 0, lastBin);
        const int last = std::clamp ((int) std::floor (f * halfSpan / binHz), 0, lastBin);
        float level = 0.0f;

        if (last < first)
            level = power[(size_t) std::clamp ((int) std::lround (f / binHz), 0, lastBin)];
        else if (smoothed)
            level = (float) (std::accumulate (power.begin() + first, power.begin() + last + 1, 0.0) / (last - first + 1));
        else
            level = *std::max_element (power.begin() + first, power.begin() + last + 1);

        out[(size_t) k] = powerDb (level);
    }
}

SpectrumAnalyser::Spectra SpectrumAnalyser::latestSpectra (int count, bool smoothed) const
{
    const std::lock_guard<std::mutex> lock (analysisLock);
    Spectra spectra;
    spectra.frames = frames;

    if (frames == 0 || count < 1)
        return spectra;

    levelsAt (latestInput, spectra.input, count, smoothed);
    levelsAt (latestOutput, spectra.output, count, smoothed);
    levelsAt (peakInput, spectra.inputPeak, count, smoothed);
    levelsAt (peakOutput, spectra.outputPeak, count, smoothed);
    return spectra;
}

void SpectrumAnalyser::clearPeakHold()
{
    const std::lock_guard<std::mutex> lock (analysisLock);
    peakInput = latestInput;
    peakOutput = latestOutput;
}
} // namespace orvo::plugin
