// The ringing finder against a simulated feedback loop, whose ringing frequency
// is known exactly: microphone -> Orvo -> loudspeaker -> room -> microphone.

#include "Control.h"
#include "OrvoAudioProcessor.h"
#include "AudioFiles.h"
#include "BlockProcessing.h"
#include "ChildProcess.h"
#include "ScratchDir.h"
#include "TestBuffers.h"
#include "TestViews.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstdio>

using namespace orvo::core;
using namespace orvo::plugin;

namespace
{
constexpr double rate = 48000.0;
constexpr double programmeDb = -30.0; // rms, dBFS

double octavesBetween (double a, double b)
{
    return std::abs (std::log2 (a / b));
}

// Pink noise (Paul Kellet's filter over white noise) at programmeDb rms.
std::vector<float> pinkNoise (int numSamples, juce::int64 seed)
{
    const auto white = testing_support::noise (numSamples, seed);
    std::vector<float> pink ((size_t) numSamples);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;

    for (size_t i = 0; i < pink.size(); ++i)
    {
        const double w = white[i];
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        pink[i] = (float) (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362);
        b6 = w * 0.115926;
    }

    return pink;
}

void setRmsDb (std::vector<float>& signal, double db)
{
    double sum = 0.0;

    for (const auto s : signal)
        sum += (double) s * s;

    const auto gain = std::pow (10.0, db / 20.0) / std::sqrt (sum / (double) signal.size());

    for (auto& s : signal)
        s = (float) (s * gain);
}

// Speech from espeak-ng, English and Spanish in turn, at 48 kHz and
// programmeDb rms, at least numSamples long; empty without espeak-ng.
std::vector<float> speech (int numSamples)
{
    static const auto spoken = []
    {
        const testing_support::ScratchDir scratch ("orvo-speech");
        const char* texts[][2] {
            { "en", "Check one, two. The monitors come up slowly while the band waits on stage. A singer leans into the microphone "
                    "and the room answers with a long, thin whistle. Somebody reaches for the equaliser, listens, and pulls one "
                    "narrow band down until the whistle is gone. Then the level rises again, and the next one appears." },
            { "es", "Probando, uno, dos. Los monitores suben despacio mientras la banda espera en el escenario. La cantante se "
                    "acerca al micrófono y la sala contesta con un silbido largo y fino. Alguien busca el ecualizador, escucha, y "
                    "baja una banda estrecha hasta que el silbido desaparece. Después el nivel sube otra vez y aparece el siguiente." },
        };
        std::vector<float> all;

        for (int round = 0; round < 4; ++round)
        {
            for (const auto& [voice, text] : texts)
            {
                const auto file = scratch["speech.wav"];
                const auto run = testing_support::runProgram ({ "espeak-ng", "-v", voice, "-s", std::to_string (150 + 15 * round), "-w",
                                                                file.getFullPathName().toStdString(), text });

                if (! run.succeeded())
                    return std::vector<float>();

                const auto read = testing_support::readAudioFile (file);
                const auto ratio = 22050.0 / rate;
                std::vector<float> resampled ((size_t) (read.getNumSamples() / ratio));
                juce::LagrangeInterpolator interpolator;
                interpolator.process (ratio, read.getReadPointer (0), resampled.data(), (int) resampled.size());
                all.insert (all.end(), resampled.begin(), resampled.end());
            }
        }

        setRmsDb (all, programmeDb);
        return all;
    }();

    if (spoken.empty() || (int) spoken.size() >= numSamples)
        return spoken;

    std::vector<float> longer;

    while ((int) longer.size() < numSamples)
        longer.insert (longer.end(), spoken.begin(), spoken.end());

    return longer;
}

// The finder over a signal as orvo-render runs it, with the number of samples
// it had taken when it found each ring.
struct Finding
{
    Ring ring;
    int64_t atSample;
};

class Finder
{
public:
    void push (const float* samples, int count)
    {
        spectra.push (samples, count, [&] (const float* power)
        {
            for (const auto& ring : finder.addFrame (power))
                found.push_back ({ ring, taken + count });
        });

        taken += count;
    }

    PowerSpectra spectra { rate };
    RingingFinder finder = ringingFinderFor (spectra);
    std::vector<Finding> found;
    int64_t taken = 0;
};

// A synthetic room between the loudspeaker and the microphone: a direct path
// and reflections, each dulled by absorption (a one-pole low-pass), weaker the
// later they come.
struct Room
{
    const char* name;
    double distanceMetres;   // loudspeaker to microphone
    int reflections;
    double spreadSeconds;    // the reflections arrive within this after the direct sound
    double decaySeconds;     // 60 dB down after this
    double absorption;       // the low-pass's pole, 0 to 1
    int seed;
};

struct Tap
{
    int delay;
    double gain;
};

std::vector<Tap> impulseResponse (const Room& room)
{
    const auto direct = (int) std::lround (room.distanceMetres / 343.0 * rate);
    std::vector<Tap> taps { { direct, 1.0 } };
    juce::Random random (room.seed);

    for (int r = 0; r < room.reflections; ++r)
    {
        const auto after = 0.001 + random.nextDouble() * room.spreadSeconds;
        const auto gain = (random.nextBool() ? 0.3 : -0.3) * std::pow (10.0, -3.0 * after / room.decaySeconds);
        const auto delay = direct + (int) std::lround (after * rate);

        for (int i = 0; i < 24; ++i)
            taps.push_back ({ delay + i, gain * (1.0 - room.absorption) * std::pow (room.absorption, i) });
    }

    return taps;
}

using Complex = std::complex<double>;

Complex roomResponse (const std::vector<Tap>& taps, double frequencyHz)
{
    Complex sum;

    for (const auto& tap : taps)
        sum += tap.gain * std::polar (1.0, -juce::MathConstants<double>::twoPi * frequencyHz * tap.delay / rate);

    return sum;
}

// The audio thread's cascade, evaluated exactly from its coefficients.
Complex equaliserResponse (const OrvoAudioProcessor& processor, double frequencyHz)
{
    const auto& design = ProcessorTestView::design (processor);
    const auto z1 = std::polar (1.0, -juce::MathConstants<double>::twoPi * frequencyHz / rate);
    Complex h = design.getMasterGain();

    for (int i = 0; i < EqDesign::numBands; ++i)
    {
        const auto& c = design.getCoefficients (i);
        h *= ((double) c.b0 + (double) c.b1 * z1 + (double) c.b2 * z1 * z1) / (1.0 + (double) c.a1 * z1 + (double) c.a2 * z1 * z1);
    }

    return h;
}

// Where the open loop's phase is a multiple of 2 pi, strongest first: the
// first of them rings as the loop's gain rises, when its gain passes 1. With
// each, the loop's group delay there.
struct Crossing
{
    double frequencyHz = 0.0, gain = 0.0, delaySeconds = 0.0;
};

template <typename Loop>
std::vector<Crossing> crossings (Loop&& loop)
{
    constexpr double step = 0.25;
    std::vector<Crossing> found;
    auto previous = loop (40.0);

    for (double f = 40.0 + step; f < 12000.0; f += step)
    {
        const auto here = loop (f);

        if (here.real() > 0.0 && (previous.imag() < 0.0) != (here.imag() < 0.0))
        {
            const auto at = f - step + step * previous.imag() / (previous.imag() - here.imag());
            const auto phaseStep = std::arg (loop (at + 0.01) / loop (at - 0.01));
            found.push_back ({ at, std::abs (loop (at)), -phaseStep / (juce::MathConstants<double>::twoPi * 0.02) });
        }

        previous = here;
    }

    std::sort (found.begin(), found.end(), [] (const Crossing& a, const Crossing& b)
    {
        return a.gain > b.gain;
    });
    return found;
}

std::vector<Crossing> loopCrossings (const OrvoAudioProcessor& processor, const std::vector<Tap>& taps)
{
    return crossings ([&] (double f)
    {
        return equaliserResponse (processor, f) * roomResponse (taps, f);
    });
}

// The level in dB rms of a ring at about frequencyHz in the 4096 samples before end.
double ringLevelDb (const std::vector<float>& signal, int64_t end, double frequencyHz)
{
    constexpr int length = 4096;
    const auto* start = signal.data() + std::max<int64_t> (0, end - length);
    double level = -400.0;

    for (int k = -4; k <= 4; ++k)
        level = std::max (level, testing_support::toneLevelDb (start, length, frequencyHz * (1.0 + 0.0005 * k), rate));

    return level - 3.0103;
}

// The engine under control, as the application's controller sets it.
struct ProcessorTarget final : ControlTarget
{
    explicit ProcessorTarget (OrvoAudioProcessor& p) : processor (p) {}

    ParameterValues values() const override
    {
        ParameterValues all;

        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                all.push_back (ranged->convertFrom0to1 (ranged->getValue()));

        return all;
    }

    void setValues (const std::vector<ParameterValue>& values) override
    {
        std::vector<std::pair<int, float>> indexed;

        for (const auto& v : values)
            indexed.emplace_back (v.parameter, v.value);

        processor.setPlainValuesTogether (indexed);
    }

    void setBypassed (bool) override {}
    void storeSnapshot (int) override {}
    bool recallSnapshot (int) override { return false; }

    OrvoAudioProcessor& processor;
};

enum class Programme
{
    pinkNoise,
    speech
};

struct LoopCase
{
    Room room;
    double aimHz;   // the equaliser boosts near there, which decides where the loop rings
    Programme programme;
};

// Rises slowly to where the loop's gain at its ringing frequency is 1, then
// on to where a ring grows by this much a second, and stays there.
constexpr double approachDbPerSecond = 1.0, approachFromDb = -4.0, ringGrowthDbPerSecond = 20.0;

class FeedbackLoop : public ::testing::TestWithParam<LoopCase>
{
protected:
    void SetUp() override
    {
        const auto& c = GetParam();
        taps = impulseResponse (c.room);

        // The usual cause: a boost where the room already answers strongly,
        // at the room's strongest crossing within a third of an octave of the aim.
        const auto roomAlone = crossings ([&] (double f)
        {
            return roomResponse (taps, f);
        });
        const auto nearest = std::find_if (roomAlone.begin(), roomAlone.end(), [&] (const Crossing& x)
        {
            return octavesBetween (x.frequencyHz, c.aimHz) < 1.0 / 3.0;
        });
        ASSERT_NE (nearest, roomAlone.end());
        setPlainValue (processor, parameterIds::band (1).on, 1.0f);
        setPlainValue (processor, parameterIds::band (1).freq, (float) nearest->frequencyHz);
        setPlainValue (processor, parameterIds::band (1).gain, 9.0f);
        setPlainValue (processor, parameterIds::band (1).q, 8.0f);
        processor.setPlayConfigDetails (1, 1, rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        juce::AudioBuffer<float> silence (1, blockSize);
        silence.clear();
        testing_support::processInBlocks (processor, silence, blockSize);

        const auto loop = loopCrossings (processor, taps);
        truth = loop[0];
        runnerUpDb = 20.0 * std::log10 (loop[1].gain / loop[0].gain);
        criticalGain = 1.0 / truth.gain;
        excessDb = ringGrowthDbPerSecond * truth.delaySeconds;

        programme = c.programme == Programme::speech ? speech (maxSamples) : pinkNoise (maxSamples, c.room.seed);

        if (c.programme == Programme::pinkNoise)
            setRmsDb (programme, programmeDb);
    }

    // The loop's gain at sample n, in dB from where it rings.
    double relativeGainDb (int64_t n) const
    {
        return std::min (approachFromDb + approachDbPerSecond * (double) n / rate, excessDb);
    }

    int64_t crossingSample() const { return (int64_t) (-approachFromDb / approachDbPerSecond * rate); }

    // Runs the loop up to sample end, the finder listening at the microphone.
    void runTo (int64_t end)
    {
        juce::AudioBuffer<float> block (1, blockSize);
        juce::MidiBuffer midi;

        for (; position < end; position += blockSize)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto n = position + i;
                double sample = programme[(size_t) n];

                for (const auto& tap : taps)
                    if (n >= tap.delay)
                        sample += tap.gain * speaker[(size_t) (n - tap.delay)];

                microphone[(size_t) n] = (float) sample;
                block.setSample (0, i, (float) sample);
            }

            finder.push (microphone.data() + position, blockSize);
            processor.processBlock (block, midi);

            for (int i = 0; i < blockSize; ++i)
                speaker[(size_t) (position + i)] = (float) (criticalGain * std::pow (10.0, relativeGainDb (position + i) / 20.0)) * block.getSample (0, i);
        }
    }

    static constexpr int blockSize = 32;
    static constexpr int maxSamples = (int) (14 * rate);

    OrvoAudioProcessor processor;
    std::vector<Tap> taps;
    Crossing truth;
    double runnerUpDb = 0.0; // the next crossing's gain, from the truth's
    double criticalGain = 1.0, excessDb = 0.0;
    std::vector<float> programme, microphone = std::vector<float> ((size_t) maxSamples), speaker = std::vector<float> ((size_t) maxSamples);
    int64_t position = 0;
    Finder finder;
};

const char* nameOf (Programme p)
{
    return p == Programme::speech ? "speech" : "pink noise";
}

void PrintTo (const LoopCase& c, std::ostream* out)
{
    *out << c.room.name << ", " << c.aimHz << " Hz, " << nameOf (c.programme);
}
} // namespace

// The finder names the ringing frequency within 1/24 octave before the ring
// is as loud as the programme; the cut it proposes, applied as the control
// layer applies it, takes the loop's gain there below 1 and the ring dies.
TEST_P (FeedbackLoop, TheRingIsNamedEarlyAndItsCutEndsIt)
{
    const auto& c = GetParam();
    ASSERT_LT (octavesBetween (truth.frequencyHz, c.aimHz), 1.0 / 3.0) << "the boost does not decide where " << c.room.name << " rings";
    ASSERT_LT (runnerUpDb, -3.0) << c.room.name << " rings at two frequencies at once";

    if (programme.empty())
        GTEST_SKIP() << "espeak-ng is not installed (scripts/setup installs it)";

    while (finder.found.empty() && position < maxSamples - rate)
        runTo (position + blockSize);

    ASSERT_FALSE (finder.found.empty()) << c.room.name << ": nothing found; the ring is at " << truth.frequencyHz << " Hz";
    const auto first = finder.found.front();
    const auto levelWhenFound = ringLevelDb (microphone, first.atSample, truth.frequencyHz);
    const auto errorOctaves = std::log2 (first.ring.frequencyHz / truth.frequencyHz);

    EXPECT_LE (std::abs (errorOctaves), 1.0 / 24.0) << c.room.name << ": found " << first.ring.frequencyHz << " Hz, rings at " << truth.frequencyHz;
    EXPECT_LT (levelWhenFound, programmeDb) << c.room.name;

    // Applied as one request through the control layer.
    ProcessorTarget target (processor);
    ControlModel model (target);
    const auto proposal = proposeCut (first.ring, processor.readResponseInputs().bands);
    ASSERT_TRUE (proposal.band.has_value());
    EXPECT_EQ (*proposal.band, 0) << "the first band that is off";
    EXPECT_GE (proposal.settings.q, cutQ);
    EXPECT_LE (proposal.settings.gain, -shallowestCutDb);
    EXPECT_GE (proposal.settings.gain, -deepestCutDb);

    const auto request = cutRequest (proposal);
    ASSERT_TRUE (request.has_value());

    // Applied once it rings well above the programme there, so that its decay
    // shows even when it was found on its way.
    runTo (std::max (position, crossingSample() + (int64_t) rate));
    const auto levelAtCut = ringLevelDb (microphone, position, truth.frequencyHz);
    const auto growth = 2.0 * (levelAtCut - ringLevelDb (microphone, position - (int64_t) (rate / 2), truth.frequencyHz));
    model.handle (*request);
    runTo (std::min<int64_t> (position + (int64_t) rate, maxSamples));

    const auto gainNow = criticalGain * std::pow (10.0, excessDb / 20.0);
    const auto after = loopCrossings (processor, taps).front();
    EXPECT_LT (gainNow * std::abs (equaliserResponse (processor, truth.frequencyHz) * roomResponse (taps, truth.frequencyHz)), 1.0) << c.room.name;
    EXPECT_LT (gainNow * after.gain, 1.0) << c.room.name << ": still rings at " << after.frequencyHz << " Hz";
    const auto levelAfter = ringLevelDb (microphone, position, truth.frequencyHz);
    EXPECT_LT (levelAfter, levelAtCut - 10.0) << c.room.name;

    // For the closing note: what was found, how soon, and how close.
    const auto crossingSeconds = (double) crossingSample() / rate;
    std::printf ("ringing | %s | %s | %.1f dB | %.0f dB/s | %.1f Hz | %.1f Hz | %+.1f cents | %.2f s | %.1f dBFS | %.1f ms | band %d %.1f dB Q %.0f | %.1f -> %.1f dBFS\n",
                 c.room.name, nameOf (c.programme), runnerUpDb, growth, truth.frequencyHz, first.ring.frequencyHz, 1200.0 * errorOctaves,
                 (double) first.atSample / rate - crossingSeconds, levelWhenFound, truth.delaySeconds * 1000.0, *proposal.band + 1,
                 proposal.settings.gain, proposal.settings.q, levelAtCut, levelAfter);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Rooms, FeedbackLoop, ::testing::Values (
    LoopCase { { "small room", 3.5, 12, 0.03, 0.4, 0.3, 1 }, 100.0, Programme::pinkNoise },
    LoopCase { { "club stage", 2.5, 20, 0.05, 0.8, 0.5, 2 }, 250.0, Programme::pinkNoise },
    LoopCase { { "lecture hall", 4.0, 24, 0.08, 1.2, 0.4, 3 }, 630.0, Programme::speech },
    LoopCase { { "church", 6.0, 30, 0.12, 2.0, 0.2, 25 }, 1600.0, Programme::speech },
    LoopCase { { "wedge monitor", 1.0, 8, 0.02, 0.3, 0.6, 5 }, 4000.0, Programme::pinkNoise },
    LoopCase { { "conference room", 2.0, 16, 0.04, 0.5, 0.1, 6 }, 8000.0, Programme::speech }),
    [] (const auto& info) { return juce::String (info.param.room.name).retainCharacters ("abcdefghijklmnopqrstuvwxyz").toStdString(); });
// clang-format on

// Programme alone, however long, is never taken for feedback.
TEST (RingingFinder, NeitherSpeechNorPinkNoiseIsTakenForFeedback)
{
    constexpr int length = (int) (60 * rate);
    const auto spoken = speech (length);

    if (spoken.empty())
        GTEST_SKIP() << "espeak-ng is not installed (scripts/setup installs it)";

    for (const auto& [name, signal] : { std::pair { "speech", spoken }, std::pair { "pink noise", pinkNoise (length, 7) } })
    {
        Finder finder;
        finder.push (signal.data(), length);
        EXPECT_TRUE (finder.found.empty()) << name << ": took " << finder.found.front().ring.frequencyHz << " Hz at "
                                           << finder.found.front().ring.onsetSeconds << " s for feedback";
        std::printf ("false alarms | %s | %.0f s | %zu\n", name, length / rate, finder.found.size());
    }
}

// Rings in turn fill the bands that are off, then a ring near a cut deepens
// it, and with every band busy the proposal says so.
TEST (RingingFinder, CutsFillTheFreeBandsThenSayNoneIsFree)
{
    std::array<BandSettings, EqDesign::numBands> bands {};

    for (auto& band : bands)
        band.on = false;

    bands[2] = { BandType::Bell, 3000.0f, 4.0f, 1.0f, true }; // in use, boosting

    struct Step
    {
        double ringHz, prominenceDb;
        std::optional<int> band;
        bool retunes;
        float gain, q;
    };
    const Step steps[] {
        { 500.0, 10.0, 0, false, -3.0f, 8.0f },
        { 1200.0, 30.0, 1, false, -9.0f, 8.0f },
        { 1210.0, 10.0, 1, true, -12.0f, 8.0f },   // the 1200 Hz cut did not hold
        { 2500.0, 20.0, 3, false, -6.0f, 8.0f },
        { 80.0, 50.0, 4, false, -9.0f, 8.0f },
        { 6000.0, 15.0, 5, false, -4.5f, 8.0f },
        { 9000.0, 15.0, std::nullopt, false, 0.0f, 0.0f },
    };

    for (const auto& step : steps)
    {
        const auto proposal = proposeCut ({ step.ringHz, 1.0, 2.0, step.prominenceDb, -40.0 }, bands);
        EXPECT_EQ (proposal.band, step.band) << step.ringHz;
        EXPECT_EQ (proposal.retunes, step.retunes) << step.ringHz;

        if (step.band)
        {
            const BandSettings expected { BandType::Bell, (float) step.ringHz, step.gain, step.q, true };
            EXPECT_EQ (proposal.settings, expected) << step.ringHz;
        }

        bands = withCut (bands, proposal);
    }

    EXPECT_FALSE (cutRequest (proposeCut ({ 9000.0, 1.0, 2.0, 15.0, -40.0 }, bands)).has_value());
}

// The analyser's worker, fed by the audio thread, shows both spectra and
// finds a ring growing out of noise; it stops with its last looker.
TEST (SpectrumAnalyser, ShowsTheSpectraAndFindsARingWhileLookedAt)
{
    OrvoAudioProcessor processor;
    setPlainValue (processor, parameterIds::band (1).on, 1.0f);
    setPlainValue (processor, parameterIds::band (1).freq, 1000.0f);
    setPlainValue (processor, parameterIds::band (1).gain, -12.0f);
    processor.prepareToPlay (rate, 512);
    auto& analyser = processor.getAnalyser();
    EXPECT_FALSE (analyser.isRunning());

    analyser.startLooking();
    analyser.armFinder (true);
    EXPECT_TRUE (analyser.isFinderArmed());
    EXPECT_TRUE (analyser.isRunning());

    // A ring at 1 kHz growing by 20 dB a second from -70 dBFS, under -30 dBFS of noise.
    constexpr int length = (int) (3 * rate);
    auto signal = pinkNoise (length, 11);
    setRmsDb (signal, programmeDb);

    for (int n = 0; n < length; ++n)
        signal[(size_t) n] += (float) (std::sqrt (2.0) * std::pow (10.0, (-70.0 + 20.0 * n / rate) / 20.0) * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * n / rate));

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;

    for (int start = 0; start + 512 <= length; start += 512)
    {
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, signal.data() + start, 512);

        processor.processBlock (buffer, midi);

        // Four times as fast as a device at most, so that the queue never fills.
        if ((start / 512) % 4 == 0)
            juce::Thread::sleep (10);
    }

    std::vector<Ring> rings;

    for (int tries = 0; tries < 100 && rings.empty(); ++tries)
    {
        juce::Thread::sleep (20);
        rings = analyser.takeRings();
    }

    ASSERT_EQ (rings.size(), 1u);
    EXPECT_LE (octavesBetween (rings.front().frequencyHz, 1000.0), 1.0 / 24.0);

    // Until the worker has taken all that was queued.
    for (int frames = -1; frames != analyser.latestSpectra (1, false).frames;)
    {
        frames = analyser.latestSpectra (1, false).frames;
        juce::Thread::sleep (60);
    }

    // At least 15 frames a second of audio, the first after its 0.17 s.
    const auto spectra = analyser.latestSpectra (256, true);
    ASSERT_GE (spectra.frames, (int) (15 * (length / rate - 0.17)));
    const auto strongest = [] (const std::vector<float>& levels)
    {
        return responseFrequency ((int) (std::max_element (levels.begin(), levels.end()) - levels.begin()), 256);
    };
    EXPECT_LE (octavesBetween (strongest (spectra.input), 1000.0), 1.0 / 24.0);
    // The output is cut 12 dB there.
    const auto at1k = (size_t) (std::lround (std::log10 (1000.0 / 20.0) / std::log10 (1000.0) * 255.0));
    EXPECT_NEAR (spectra.input[at1k] - spectra.output[at1k], 12.0, 1.5);
    EXPECT_GE (spectra.inputPeak[at1k], spectra.input[at1k]);
    analyser.clearPeakHold();
    const auto cleared = analyser.latestSpectra (256, true);
    EXPECT_EQ (cleared.inputPeak, cleared.input);

    analyser.armFinder (false);
    EXPECT_FALSE (analyser.isFinderArmed());
    EXPECT_TRUE (analyser.isRunning());
    analyser.stopLooking();
    EXPECT_FALSE (analyser.isRunning());
}

// Looking changes nothing of what the processor puts out.
TEST (SpectrumAnalyser, TheOutputIsTheSameBitForBitWhileAnalysed)
{
    OrvoAudioProcessor looked, alone;

    for (auto* p : { &looked, &alone })
    {
        setPlainValue (*p, parameterIds::band (2).on, 1.0f);
        setPlainValue (*p, parameterIds::band (2).gain, 6.0f);
        p->prepareToPlay (rate, 256);
    }

    looked.getAnalyser().startLooking();
    looked.getAnalyser().armFinder (true);

    auto a = testing_support::noiseBuffer (2, (int) rate, 21, 0.5f);
    auto b = a;
    testing_support::processInBlocks (looked, a, 256);
    testing_support::processInBlocks (alone, b, 256);

    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()), 0) << ch;

    looked.getAnalyser().stopLooking();
}
