/*
 * Runs the orvo-render program as a child process and checks its exit code, messages and files,
 * often against an OrvoAudioProcessor set up in the test with the same values. The fixture
 * provides a scratch directory in which inputs are written and outputs read back. Refused input
 * must end in one line on standard error without touching output files; accepted input must give
 * the samples, state bytes or response figures the processor gives. Filter lists are also
 * exported, imported and fitted, and recordings are searched for ringing.
 */
#include "FilterListFile.h"
#include "OrvoAudioProcessor.h"
#include "AudioFiles.h"
#include "BlockProcessing.h"
#include "ChildProcess.h"
#include "Cookbook.h"
#include "PictureDifference.h"
#include "ScratchDir.h"
#include "TestBuffers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

using namespace orvo::core;
using namespace orvo::plugin;

namespace
{
// Runs orvo-render and captures one of its streams.
testing_support::ProgramRun runRenderer (const juce::StringArray& args, bool captureErrors = false)
{
    juce::StringArray command { ORVO_RENDER_PATH };
    command.addArray (args);

    using Output = testing_support::ChildProcess::Output;
    // One stream is captured per run, so a test that checks both standard output and standard
    // error has to run the program twice.
    return testing_support::runProgram (testing_support::argumentsOf (command),
                                        { {}, captureErrors ? Output::standardErrors : Output::standardOutput });
}

// GoogleTest builds a new fixture for each test, so files written by one test are not in the way
// of another.
class RendererTest : public ::testing::Test
{
protected:
    const testing_support::ScratchDir scratch { "orvo-render-test" };
    // Refers into scratch, so it must stay declared after it: members are initialised in the order
    // of their declaration.
    const juce::File& dir = scratch.dir;

    juce::String path (const char* name) const { return dir.getChildFile (name).getFullPathName(); }

    // Returns the samples it wrote, so that a test can put the same input through a processor of
    // its own. At fewer than 32 bits the file holds rounded values, and a test that needs those
    // must read the file back.
    juce::AudioBuffer<float> writeNoise (const char* name, int numChannels, int numSamples, double rate, int bits = 32) const
    {
        const auto buffer = testing_support::noiseBuffer (numChannels, numSamples, 40, 0.5f);
        EXPECT_TRUE (testing_support::writeWav (dir.getChildFile (name), buffer, rate, bits)) << name;
        return buffer;
    }

    juce::AudioBuffer<float> read (const char* name, int* bitsPerSample = nullptr) const
    {
        // A file that cannot be read shows up as a buffer without channels. A file with channels
        // but no samples passes, which the zero-length case relies on. The check is an EXPECT
        // because an ASSERT cannot be used in a function that returns a value.
        auto buffer = testing_support::readAudioFile (dir.getChildFile (name), bitsPerSample);
        EXPECT_GT (buffer.getNumChannels(), 0) << name;
        return buffer;
    }
};
} // namespace

TEST_F (RendererTest, BadInputFailsWithOneLineAndNoOutputFile)
{
    // This file exists and can be opened but holds no audio, which must give another message than
    // a missing file.
    dir.getChildFile ("text.wav").replaceWithText ("not audio at all");
    writeNoise ("in.wav", 2, 64, 48000.0);

    // Exit code 1 stands for a file that cannot be read, decoded or written, and 2 for a mistake
    // in the command line itself. message need only be part of the line printed.
    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* message;
    };
    const Case cases[] {
        { { path ("missing.wav"), path ("out.wav") }, 1, "cannot read input file" },
        { { path ("text.wav"), path ("out.wav") }, 1, "as audio" },
        { { "--set", "b9_gain=3", path ("in.wav"), path ("out.wav") }, 2, "unknown parameter 'b9_gain'" },
        { { "--set", "b1_gain", path ("in.wav"), path ("out.wav") }, 2, "expects ID=VALUE" },
        { { "--set", "b1_gain=loud", path ("in.wav"), path ("out.wav") }, 2, "expects a number" },
        { { "--block", "0", path ("in.wav"), path ("out.wav") }, 2, "--block expects" },
        { { "--bits", "20", path ("in.wav"), path ("out.wav") }, 2, "--bits expects" },
        { { "--state", path ("missing.state"), path ("in.wav"), path ("out.wav") }, 1, "cannot read state file" },
        { { "--frobnicate", path ("in.wav"), path ("out.wav") }, 2, "unknown option" },
        { { path ("in.wav") }, 2, "expected INPUT and OUTPUT" },
        { {}, 2, "nothing to do" },
        { { path ("in.wav"), dir.getChildFile ("no/such/dir/out.wav").getFullPathName() }, 1, "cannot write output file" },
    };

    for (const auto& c : cases)
    {
        const auto run = runRenderer (c.args, true);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.args.joinIntoString (" ");
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        // Once the trailing newline is trimmed, any newline left would mean a second line.
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << run.output;
        EXPECT_FALSE (dir.getChildFile ("out.wav").exists()) << c.args.joinIntoString (" ");
    }
}

TEST_F (RendererTest, RendersExactlyWhatTheProcessorComputes)
{
    const auto input = writeNoise ("in.wav", 2, 3000, 44100.0);
    const juce::StringArray settings { "b1_on=1", "b1_gain=6", "b1_freq=1000", "b5_on=1", "b5_freq=120", "master=-2.5" };

    juce::StringArray args;
    for (const auto& s : settings)
        args.addArray ({ "--set", s });
    // The block size has to match the 256 given to prepareToPlay and processInBlocks below, so
    // that both sides cut the input at the same places.
    args.addArray ({ "--block", "256", path ("in.wav"), path ("out.wav") });

    const auto run = runRenderer (args, true);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // A successful render has nothing to say on standard error.
    EXPECT_TRUE (run.output.isEmpty()) << run.output;

    int bits = 0;
    const auto rendered = read ("out.wav", &bits);
    // No --bits was given, so this is the default depth. The exact comparison with the in-memory
    // input below depends on it.
    EXPECT_EQ (bits, 32);
    ASSERT_EQ (rendered.getNumChannels(), 2);
    ASSERT_EQ (rendered.getNumSamples(), 3000);

    OrvoAudioProcessor expected;
    // Splits each setting at its equals sign, so "b1_gain=6" becomes the id b1_gain and the value
    // 6, and program and processor work from the same strings.
    for (const auto& s : settings)
        setPlainValue (expected, s.upToFirstOccurrenceOf ("=", false, false), s.fromFirstOccurrenceOf ("=", false, false).getFloatValue());
    expected.prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> output (2, 3000);
    // processInBlocks works in place, so the noise is copied into output first. Its 3000 samples
    // make 11 blocks of 256 and a last one of 184.
    for (int ch = 0; ch < 2; ++ch)
        output.copyFrom (ch, 0, input, ch, 0, 3000);
    testing_support::processInBlocks (expected, output, 256);

    for (int ch = 0; ch < 2; ++ch)
        for (int j = 0; j < 3000; ++j)
            ASSERT_EQ (rendered.getSample (ch, j), output.getSample (ch, j)) << ch << " " << j;
}

TEST_F (RendererTest, KeepsChannelCountAndCopiesExtraChannels)
{
    const auto input = writeNoise ("wide.wav", 3, 500, 48000.0, 24);
    const auto run = runRenderer ({ "--set", "b1_on=1", "--set", "b1_gain=12", "--bits", "24", path ("wide.wav"), path ("out.wav") }, true);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    int bits = 0;
    const auto rendered = read ("out.wav", &bits);
    // The input is read back rather than taken from writeNoise, because storing it at 24 bits
    // rounds the samples.
    const auto original = read ("wide.wav");
    EXPECT_EQ (bits, 24);
    ASSERT_EQ (rendered.getNumChannels(), 3);

    // The equaliser works on the first two channels; the third must come through as it was, at the
    // same 24 bits.
    for (int j = 0; j < 500; ++j)
        ASSERT_EQ (rendered.getSample (2, j), original.getSample (2, j)) << j;

    // Shows that the 12 dB bell really ran, as a plain copy of the file would pass the loop above.
    EXPECT_NE (rendered.getSample (0, 100), original.getSample (0, 100));
}

TEST_F (RendererTest, ListsParametersAndPrintsTheResponse)
{
    const auto list = runRenderer ({ "--set", "b0_freq=440.3", "--list-parameters" });
    ASSERT_EQ (list.exitCode, 0);
    const auto lines = juce::StringArray::fromLines (list.output.trimEnd());
    // One master parameter and six bands of five parameters each: 1 + 6 * 5 = 31.
    ASSERT_EQ (lines.size(), 31);
    // Tabs separate index, id, name, minimum, maximum, default, unit and the current value as
    // text.
    EXPECT_EQ (lines[0], "0\tmaster\tGanancia\t-24\t24\t0\tdB\t+0.00 dB");
    // The sixth column keeps the default of 250 while the last one shows the value that --set
    // gave.
    EXPECT_EQ (lines[2], "2\tb0_freq\tFrec\t20\t19000\t250\tHz\t440 Hz");
    // Band i starts at index 1 + 5 * i and ends with its on switch, so b5_on is 1 + 25 + 4 = 30.
    EXPECT_EQ (lines[30], "30\tb5_on\tActiva\t0\t1\t0\t\tOff");

    const auto response = runRenderer ({ "--set", "b1_on=1", "--set", "b1_gain=6", "--response", "3", "--rate", "44100" });
    ASSERT_EQ (response.exitCode, 0);
    const auto points = juce::StringArray::fromLines (response.output.trimEnd());
    ASSERT_EQ (points.size(), 3);
    EXPECT_TRUE (points[0].startsWith ("20.00\t"));
    // The digits after the point are left open, since the top frequency need not come out as
    // exactly 20000.
    EXPECT_TRUE (points[2].startsWith ("20000.")) << points[2];

    OrvoAudioProcessor p;
    setPlainValue (p, "b1_on", 1.0f);
    setPlainValue (p, "b1_gain", 6.0f);
    // The rate must equal the one passed with --rate, because the digital response depends on it.
    p.prepareToPlay (44100.0, 512);
    float levels[3];
    p.computeResponse (levels, 3);
    // The level follows the tab, printed with four decimals, so the expected number is formatted
    // the same way and compared as text.
    EXPECT_EQ (points[1].fromFirstOccurrenceOf ("\t", false, false), juce::String (levels[1], 4));
}

// The README's picture, made with DejaVu Sans, is what its command draws: a
// machine whose fonts JUCE would prefer (Liberation Sans, which Chromium brings)
// draws every text otherwise, but not in the tests.
TEST_F (RendererTest, DrawsTheReadmesPicture)
{
    const auto run = runRenderer ({ "--set", "b5_on=1", "--set", "b0_on=1", "--set", "b0_freq=120", "--set", "b0_gain=2.5",
                                    "--set", "b1_on=1", "--set", "b1_freq=350", "--set", "b1_gain=-4", "--set", "b1_q=1.4",
                                    "--set", "b2_on=1", "--set", "b2_freq=3200", "--set", "b2_gain=3", "--set", "b2_q=0.9",
                                    "--set", "b4_on=1", "--set", "b4_type=2", "--set", "b4_freq=10000", "--set", "b4_gain=2",
                                    "--set", "master=-1.5", "--snapshot", path ("orvo.png"), "--width", "1400", "--height", "800" },
                                  true);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto drawn = juce::ImageFileFormat::loadFrom (dir.getChildFile ("orvo.png"));
    const auto pinned = juce::ImageFileFormat::loadFrom (juce::File (ORVO_README_PICTURE));
    // Differing sizes stop the test here, before the pixels are compared.
    ASSERT_EQ (drawn.getBounds(), pinned.getBounds());

    // As drawn when the picture was made, but for one pixel one level apart.
    const auto [differing, largest] = testing_support::differenceFrom (drawn, {}, pinned);
    EXPECT_LE (differing, 1);
    EXPECT_LE (largest, 1);
}

TEST_F (RendererTest, SavedStateLoadsBack)
{
    // Saving a state counts as something to do, so no audio files are needed on the command line.
    ASSERT_EQ (runRenderer ({ "--set", "b3_gain=-7", "--set", "b3_type=2", "--save-state", path ("eq.state") }).exitCode, 0);

    const auto list = runRenderer ({ "--state", path ("eq.state"), "--list-parameters" });
    ASSERT_EQ (list.exitCode, 0);
    const auto lines = juce::StringArray::fromLines (list.output.trimEnd());
    // Index 16 is 1 + 5 * 3, the type of band b3, and index 18 two lines further on is its gain.
    EXPECT_TRUE (lines[16].endsWith ("\tAguda shelf")) << lines[16];
    EXPECT_TRUE (lines[18].endsWith ("\t-7.00 dB")) << lines[18];
}

TEST_F (RendererTest, AwkwardFilesAreRenderedOrRefusedAndNeverChanged)
{
    dir.getChildFile ("empty.wav").create();
    writeNoise ("zero.wav", 2, 0, 48000.0);
    writeNoise ("one.wav", 2, 1, 48000.0);
    writeNoise ("eight.wav", 8, 300, 48000.0);
    writeNoise ("fast.wav", 2, 300, 3072000.0);
    {
        // Keeps the first 20 bytes of a valid file and appends 12 that don't continue it: four FF
        // bytes and the text " garbage". The file starts like a WAV but cannot be decoded.
        juce::MemoryBlock corrupt;
        dir.getChildFile ("one.wav").loadFileAsData (corrupt);
        juce::MemoryBlock header (corrupt.getData(), 20);
        header.append ("\xff\xff\xff\xff garbage", 12);
        dir.getChildFile ("corrupt.wav").replaceWithData (header.getData(), header.getSize());
    }

    // channels and samples count only where exitCode is 0; the refused files have no output to
    // measure.
    struct Case
    {
        const char* input;
        int exitCode;
        int channels, samples;
    };
    const Case cases[] {
        { "empty.wav", 1, 0, 0 },
        { "corrupt.wav", 1, 0, 0 },
        { "zero.wav", 0, 2, 0 },
        { "one.wav", 0, 2, 1 },
        { "eight.wav", 0, 8, 300 },
        { "fast.wav", 0, 2, 300 },
    };

    for (const auto& c : cases)
    {
        const auto input = dir.getChildFile (c.input);
        const auto before = input.loadFileAsString();
        // Removes the previous case's output, so that a file found afterwards was written by this
        // run.
        dir.getChildFile ("out.wav").deleteFile();

        const auto run = runRenderer ({ "--set", "b1_on=1", "--set", "b1_gain=6", input.getFullPathName(), path ("out.wav") }, true);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.input << ": " << run.output;
        EXPECT_EQ (input.loadFileAsString(), before) << c.input;

        // A refused file must leave no output behind, not even an empty one, and there is nothing
        // further to read.
        if (c.exitCode != 0)
        {
            EXPECT_FALSE (dir.getChildFile ("out.wav").exists()) << c.input;
            continue;
        }

        const auto rendered = read ("out.wav");
        EXPECT_EQ (rendered.getNumChannels(), c.channels) << c.input;
        EXPECT_EQ (rendered.getNumSamples(), c.samples) << c.input;
    }

    // A state file is only read.
    ASSERT_EQ (runRenderer ({ "--set", "b2_on=1", "--save-state", path ("eq.state") }).exitCode, 0);
    // The state is read before and after a run that also changes master, because the change must
    // stay in that run and not reach the file.
    const auto state = dir.getChildFile ("eq.state").loadFileAsString();
    ASSERT_EQ (runRenderer ({ "--state", path ("eq.state"), "--set", "master=3", "--list-parameters" }).exitCode, 0);
    EXPECT_EQ (dir.getChildFile ("eq.state").loadFileAsString(), state);
}

TEST_F (RendererTest, ImportedFilterListCombinesWithTheOtherOptions)
{
    // Lines end in CR LF here, while the lists in the other tests use a plain LF. The high-pass
    // comes without a Q.
    dir.getChildFile ("room.txt").replaceWithText ("Preamp: -3 dB\r\nFilter 1: ON PK Fc 63 Hz Gain -6 dB Q 3\r\n"
                                                   "Filter 2: ON LSC Fc 120 Hz Gain 2 dB Q 0.71\r\nFilter 3: ON HP Fc 35 Hz\r\n");

    // In the processor: the list first, then --set.
    OrvoAudioProcessor expected;
    // The import has to come before the b4 settings, as the list sets every parameter and would
    // overwrite them if it came last.
    ASSERT_TRUE (importFilterList (expected, dir.getChildFile ("room.txt")).wasOk());
    setPlainValue (expected, "b4_on", 1.0f);
    setPlainValue (expected, "b4_gain", 2.0f);
    juce::MemoryBlock expectedState;
    expected.getStateInformation (expectedState);

    // A single run has to produce the response, the state and the picture together. Standard error
    // is captured here, so the response is checked in a separate run below.
    const auto run = runRenderer ({ "--import-filters", path ("room.txt"), "--set", "b4_on=1", "--set", "b4_gain=2",
                                    "--response", "5", "--save-state", path ("eq.state"), "--snapshot", path ("eq.png") },
                                  true);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    juce::MemoryBlock saved;
    ASSERT_TRUE (dir.getChildFile ("eq.state").loadFileAsData (saved));
    // The saved file is the plain state block, so it can be compared byte for byte with
    // getStateInformation.
    EXPECT_EQ (saved, expectedState);
    EXPECT_TRUE (juce::ImageFileFormat::loadFrom (dir.getChildFile ("eq.png")).isValid());

    const auto response = runRenderer ({ "--import-filters", path ("room.txt"), "--set", "b4_on=1", "--set", "b4_gain=2", "--response", "5" });
    // No --rate was given, so the figures must be those for 48000 Hz.
    expected.prepareToPlay (48000.0, 512);
    float levels[5];
    expected.computeResponse (levels, 5);
    const auto lines = juce::StringArray::fromLines (response.output.trimEnd());
    ASSERT_EQ (lines.size(), 5);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ (lines[k].fromFirstOccurrenceOf ("\t", false, false), juce::String (levels[k], 4)) << k;

    // Rendering a file: the same samples as the processor with the list's settings.
    writeNoise ("in.wav", 2, 1000, 48000.0);
    ASSERT_EQ (runRenderer ({ "--import-filters", path ("room.txt"), path ("in.wav"), path ("a.wav") }).exitCode, 0);
    // The saved state also has b4 switched on, with a gain of 2 dB. Switching it off leaves the
    // list's bands alone, so the samples must equal those of a.wav; the gain of a band that is off
    // has no effect.
    ASSERT_EQ (runRenderer ({ "--state", path ("eq.state"), "--set", "b4_on=0", path ("in.wav"), path ("b.wav") }).exitCode, 0);
    EXPECT_TRUE (dir.getChildFile ("a.wav").hasIdenticalContentTo (dir.getChildFile ("b.wav")));
}

TEST_F (RendererTest, ExportedFilterListImportsToTheSameParameterValues)
{
    const juce::StringArray settings { "b5_on=1", "b0_on=1", "b0_freq=120", "b0_gain=2.5", "b1_on=1", "b1_freq=350", "b1_gain=-4",
                                       "b1_q=1.4", "b2_on=1", "b2_freq=3200", "b2_gain=3", "b2_q=0.9", "b4_on=1", "b4_type=2",
                                       "b4_freq=10000", "b4_gain=2", "master=-1.5", "b3_type=4", "b3_on=1", "b3_freq=15000.3" };
    juce::StringArray args;
    for (const auto& s : settings)
        args.addArray ({ "--set", s });
    // One run writes both the list and the state, so the two files describe the same settings.
    args.addArray ({ "--export-filters", path ("a.txt"), "--save-state", path ("a.state") });

    const auto first = runRenderer (args, true);
    ASSERT_EQ (first.exitCode, 0) << first.output;
    // Filter n is band b(n-1). 15000.3 Hz appears as 15000.5, the value after snapping, and the
    // low-pass and high-pass lines carry no gain. b5 was only switched on, so its line shows the
    // defaults of 80 Hz and Q 0.71.
    EXPECT_EQ (dir.getChildFile ("a.txt").loadFileAsString(),
               "Preamp: -1.5 dB\n"
               "Filter 1: ON LSC Fc 120 Hz Gain 2.5 dB Q 0.71\n"
               "Filter 2: ON PK Fc 350 Hz Gain -4 dB Q 1.4\n"
               "Filter 3: ON PK Fc 3200 Hz Gain 3 dB Q 0.9\n"
               "Filter 4: ON LPQ Fc 15000.5 Hz Q 0.71\n"
               "Filter 5: ON HSC Fc 10000 Hz Gain 2 dB Q 0.71\n"
               "Filter 6: ON HPQ Fc 80 Hz Q 0.71\n");

    // Starts from the defaults with the list as its only source, so whatever the text fails to
    // carry would show in b.state.
    const auto second = runRenderer ({ "--import-filters", path ("a.txt"), "--export-filters", path ("b.txt"),
                                       "--save-state", path ("b.state") },
                                     true);
    ASSERT_EQ (second.exitCode, 0) << second.output;
    EXPECT_TRUE (dir.getChildFile ("a.state").hasIdenticalContentTo (dir.getChildFile ("b.state")));
    EXPECT_TRUE (dir.getChildFile ("a.txt").hasIdenticalContentTo (dir.getChildFile ("b.txt")));
}

TEST_F (RendererTest, ExportedFilterListsAtTheRangeEndsImportAsTheyWere)
{
    // Every range's ends, in bands on and off: a Q of 0.1 was once written as "Q 0".
    const juce::StringArray cases[] {
        { "b0_on=1", "b0_type=0", "b0_q=0.1", "b0_gain=-18", "b0_freq=20", "b5_on=1", "b5_freq=19000", "master=-24" },
        { "b1_on=1", "b1_type=0", "b1_q=12", "b1_gain=18", "b1_freq=19000", "b4_on=1", "b4_gain=-18", "b4_freq=20", "master=24" },
        { "b2_type=0", "b2_q=0.1", "b2_gain=18", "b3_type=0", "b3_q=12", "b3_freq=20", "b4_gain=18", "b4_freq=19000" },
    };

    for (const auto& settings : cases)
    {
        juce::StringArray args;
        for (const auto& s : settings)
            args.addArray ({ "--set", s });
        // Each round overwrites the same file names, and the import below reads the list written
        // just before it.
        args.addArray ({ "--export-filters", path ("a.txt"), "--save-state", path ("a.state"), "--response", "64" });

        const auto exported = runRenderer (args, true);
        ASSERT_EQ (exported.exitCode, 0) << exported.output;
        const auto imported = runRenderer ({ "--import-filters", path ("a.txt"), "--save-state", path ("b.state"), "--response", "64" }, true);
        ASSERT_EQ (imported.exitCode, 0) << imported.output << dir.getChildFile ("a.txt").loadFileAsString();

        EXPECT_EQ (imported.output, exported.output);
        // The third case switches no band on, so its filters cannot be heard. Equal states show
        // that the gain, Q and frequency of bands that are off pass through the list as well.
        EXPECT_TRUE (dir.getChildFile ("a.state").hasIdenticalContentTo (dir.getChildFile ("b.state")))
            << dir.getChildFile ("a.txt").loadFileAsString();
    }
}

TEST_F (RendererTest, RefusedFilterListWritesNothing)
{
    writeNoise ("in.wav", 2, 500, 48000.0);
    dir.getChildFile ("notch.txt").replaceWithText ("Preamp: -2 dB\nFilter 1: ON PK Fc 100 Hz Gain 3 dB Q 1\nFilter 2: ON NO Fc 50 Hz\n");
    // Files with the names of the outputs exist beforehand, so that overwriting or emptying one is
    // noticed as well as creating one.
    dir.getChildFile ("out.wav").replaceWithText ("an earlier render");
    dir.getChildFile ("eq.state").replaceWithText ("an earlier state");
    dir.getChildFile ("out.txt").replaceWithText ("an earlier list");

    // Describes the directory as sorted text: each name with the first 64 characters of its
    // contents. The seeded texts are shorter than that, so any change to them shows, and a new
    // file such as eq.png adds an entry.
    const auto listing = [this]
    {
        juce::StringArray files;
        for (const auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false))
            files.add (f.getFileName() + " " + f.loadFileAsString().substring (0, 64));
        files.sort (false);
        return files;
    };
    const auto before = listing();

    // Code 1 is for a list that is missing, cannot be made or misses the --fit-max limit; 2 is for
    // options that contradict each other, have a bad value or leave nothing to do. --fit-max asks
    // for a fit even without --fit, as the case with 0.05 dB shows.
    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* message;
    };
    // clang-format off
    const Case cases[] {
        { { "--import-filters", path ("notch.txt"), "--save-state", path ("eq.state"), "--export-filters", path ("out.txt"),
            path ("in.wav"), path ("out.wav") }, 1, "line 3: notch filters (NO) cannot be made" },
        { { "--import-filters", path ("notch.txt"), "--snapshot", path ("eq.png"), "--list-parameters", "--response", "4" },
          1, "cannot import filter list '" },
        { { "--import-filters", path ("missing.txt"), "--export-filters", path ("out.txt") }, 1, "missing.txt': the file cannot be read" },
        { { "--import-filters", path ("notch.txt"), "--state", path ("eq.state"), "--save-state", path ("eq.state") }, 2,
          "--state and --import-filters both set every parameter" },
        { { "--import-filters", path ("notch.txt") }, 2, "nothing to do" },
        { { "--import-filters", path ("notch.txt"), "--export-filters", path ("out.txt") }, 1,
          "cannot be made: Orvo's bands are bells, shelves, high-pass and low-pass filters; --fit approaches it with Orvo's bands" },
        { { "--import-filters", path ("notch.txt"), "--fit-max", "0.05", "--save-state", path ("eq.state") }, 1,
          "notch.txt': the fit comes to rms " },
        { { "--import-filters", path ("notch.txt"), "--fit-max", "-1", "--save-state", path ("eq.state") }, 2,
          "--fit-max expects a number of dB, 0 or more, got '-1'" },
        { { "--fit", "--list-parameters" }, 2, "--fit and --fit-max go with --import-filters" },
    };
    // clang-format on

    for (const auto& c : cases)
    {
        const auto run = runRenderer (c.args, true);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.args.joinIntoString (" ");
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << run.output;
        // Compared after every case, so files changed by one run are reported with the arguments
        // that caused it.
        EXPECT_EQ (listing(), before) << c.args.joinIntoString (" ");
        // The same arguments are run again, this time capturing standard output: even with
        // --list-parameters or --response a refused run must print nothing there.
        EXPECT_TRUE (runRenderer (c.args).output.isEmpty()) << "nothing on standard output";
    }
}

TEST_F (RendererTest, FitApproachesAListOrvoCannotMakeAndSaysHowClose)
{
    // Twenty filters from Room EQ Wizard, up to Q 40: the same bytes every time,
    // the figures those of the settings applied.
    const juce::File realList (juce::File (ORVO_FILTER_LISTS_DIR).getChildFile ("rew-spinorama-adam-s2v.txt"));
    // Reads and fits the list inside the test. The deviation and settings found here are the
    // reference for what the separate program reports and saves.
    const auto expected = readFilterList (realList, true);
    ASSERT_TRUE (expected.fitted);

    // Two runs with the same input, whose state files must come out identical; a fit that depended
    // on chance or timing would differ.
    for (const auto* state : { "a.state", "b.state" })
    {
        const auto run = runRenderer ({ "--import-filters", realList.getFullPathName(), "--fit-max", "3", "--save-state", path (state) }, true);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        // A fit within the 3 dB limit succeeds but still reports on standard error, with the text
        // that describe gives for the deviation.
        EXPECT_EQ (run.output, "fitted: " + juce::String (expected.deviation.describe()) + "\n");
    }

    EXPECT_TRUE (dir.getChildFile ("a.state").hasIdenticalContentTo (dir.getChildFile ("b.state")));
    OrvoAudioProcessor fitted;
    applyFilterList (fitted, *expected.settings);
    juce::MemoryBlock state;
    fitted.getStateInformation (state);
    // A state file holds the bytes of getStateInformation and nothing else, so this one can be
    // written by hand and compared with the program's.
    dir.getChildFile ("c.state").replaceWithData (state.getData(), state.getSize());
    EXPECT_TRUE (dir.getChildFile ("a.state").hasIdenticalContentTo (dir.getChildFile ("c.state")));

    // A list Orvo makes exactly is taken so with --fit; its high-pass of Q 0.7071
    // is Orvo's of Q 0.71 within 0.1 dB, and said so.
    dir.getChildFile ("room.txt").replaceWithText ("Preamp: -3 dB\nFilter 1: ON PK Fc 63 Hz Gain -6 dB Q 3\nFilter 2: ON HP Fc 35 Hz\n");
    const auto exact = runRenderer ({ "--import-filters", path ("room.txt"), "--save-state", path ("exact.state") }, true);
    const auto withFit = runRenderer ({ "--import-filters", path ("room.txt"), "--fit", "--save-state", path ("fit.state") }, true);
    ASSERT_EQ (withFit.exitCode, 0);
    // --fit must change neither the report nor the state when the bands can already make the list.
    EXPECT_EQ (withFit.output, exact.output);
    EXPECT_TRUE (exact.output.startsWith ("taken as Orvo's bands make it: rms 0.01 dB, max 0.04 dB")) << exact.output;
    EXPECT_TRUE (dir.getChildFile ("fit.state").hasIdenticalContentTo (dir.getChildFile ("exact.state")));
}

TEST_F (RendererTest, AFrequencyMovedToItsStepIsReportedWhenItCosts)
{
    // A Q 9.4 bell at 42.65 Hz lands at 42.5 Hz; the difference, from the cookbook
    // in double precision at the 1/24-octave points.
    dir.getChildFile ("narrow.txt").replaceWithText ("Filter 1: ON PK Fc 42.65 Hz Gain -5 dB Q 9.4\n");
    // Level in dB at f of the bell centred on fc, at 48 kHz. The amplitude is 10^(gain / 40), here
    // 10^(-5 / 40) or about 0.75, and the third value is sin(w0) / (2 Q).
    const auto levelAt = [] (double fc, double f)
    {
        const double w0 = 2.0 * M_PI * fc / 48000.0;
        return testing_support::cookbookSection (BandType::Bell, w0, std::pow (10.0, -5.0 / 40.0), std::sin (w0) / (2.0 * 9.4))
            .responseDb (f, 48000.0);
    };

    // Steps of 1/24 octave from 20 Hz: k runs from 0 to 239, as 2^(240 / 24) * 20 = 20480 is
    // already past the end.
    double largest = 0.0;
    for (int k = 0; 20.0 * std::pow (2.0, k / 24.0) <= 20000.0; ++k)
        largest = std::max (largest, std::abs (levelAt (42.5, 20.0 * std::pow (2.0, k / 24.0)) - levelAt (42.65, 20.0 * std::pow (2.0, k / 24.0))));

    const auto run = runRenderer ({ "--import-filters", path ("narrow.txt"), "--save-state", path ("eq.state") }, true);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.startsWith ("taken as Orvo's bands make it: rms ")) << run.output;
    // The report rounds to hundredths of a dB, which the tolerance allows for.
    EXPECT_NEAR (run.output.fromFirstOccurrenceOf ("max ", false, false).getDoubleValue(), largest, 0.01) << run.output;
    // Makes sure that the limit of 0.1 dB used next really is exceeded.
    EXPECT_GT (largest, 0.1);

    const auto limited = runRenderer ({ "--import-filters", path ("narrow.txt"), "--fit-max", "0.1", "--save-state", path ("limited.state") }, true);
    EXPECT_EQ (limited.exitCode, 1);
    EXPECT_TRUE (limited.output.contains ("narrow.txt': as Orvo's bands make it, rms ")) << limited.output;
    // The limit is checked before anything is saved.
    EXPECT_FALSE (dir.getChildFile ("limited.state").exists());
}

// A soundcheck's recording: each ring on a line with the cut proposed for it,
// the bands taken in turn; a recording without feedback says so.
TEST_F (RendererTest, FindsTheRingsOfARecordingAndProposesTheirCuts)
{
    constexpr double rate = 44100.0;
    constexpr int length = (int) (6 * rate);
    auto recording = testing_support::noiseBuffer (2, length, 5, 0.05f);
    // Written before the rings are added, so both recordings share the same background noise and
    // differ in the rings alone.
    testing_support::writeWav (dir.getChildFile ("quiet.wav"), recording, rate);

    // Rings growing by 20 dB a second from -70 dBFS, each cut after two seconds:
    // 2.5 kHz from 1 s, then 630 Hz from 3.5 s.
    struct Ring { double hz, from; };
    // After two seconds a ring has grown by 40 dB to -30 dBFS, an amplitude of about 0.032. The
    // second ends at 5.5 s, inside the six seconds of recording, and starts after the first has
    // stopped at 3 s.
    const Ring rings[] { { 2500.0, 1.0 }, { 630.0, 3.5 } };

    // clang-format off
    for (const auto& ring : rings)
        for (int n = (int) (ring.from * rate); n < std::min (length, (int) ((ring.from + 2.0) * rate)); ++n)
            for (int ch = 0; ch < 2; ++ch)
                recording.addSample (ch, n, (float) (std::pow (10.0, (-70.0 + 20.0 * (n / rate - ring.from)) / 20.0)
                                                     * std::sin (juce::MathConstants<double>::twoPi * ring.hz * n / rate)));
    // clang-format on

    testing_support::writeWav (dir.getChildFile ("ringing.wav"), recording, rate);

    // Band 1 boosts, the HPF / LPF band is on: bands 2 and 3 are the first free.
    const auto run = runRenderer ({ "--set", "b0_on=1", "--set", "b5_on=1", "--find-ringing", path ("ringing.wav") });
    // The findings go to standard output, which is the stream captured by default.
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto lines = juce::StringArray::fromLines (run.output.trimEnd());
    ASSERT_EQ (lines.size(), 2) << run.output;

    for (int i = 0; i < 2; ++i)
    {
        const auto& line = lines[i];
        // getDoubleValue reads the number at the start of the text and ignores what follows, so
        // the unit need not be cut off.
        const auto found = line.fromFirstOccurrenceOf ("ring ", false, false).getDoubleValue();
        const auto onset = line.fromFirstOccurrenceOf (" at ", false, false).getDoubleValue();
        // A twenty-fourth of an octave is about 3 percent: for the 2500 Hz ring anything from
        // about 2429 to 2573 Hz passes.
        EXPECT_LE (std::abs (std::log2 (found / rings[i].hz)), 1.0 / 24.0) << line;
        // The ring starts far below the noise, so it must be noticed some time after it begins,
        // yet before it stops two seconds later.
        EXPECT_GT (onset, rings[i].from) << line;
        EXPECT_LT (onset, rings[i].from + 2.0) << line;
        // Band numbers count from 1 and ids from 0: the first line names band 2 (b1), the second
        // band 3 (b2).
        EXPECT_TRUE (line.contains (": cut band " + juce::String (i + 2) + " (b" + juce::String (i + 1) + ") to bell ")) << line;
        EXPECT_TRUE (line.endsWith (" Q 8")) << line;
    }

    const auto quiet = runRenderer ({ "--find-ringing", path ("quiet.wav") });
    EXPECT_EQ (quiet.exitCode, 0);
    EXPECT_EQ (quiet.output, "no ringing found\n");

    // A missing recording is a file error with code 1, while adding an input and output file to
    // --find-ringing is a command-line error with code 2.
    EXPECT_EQ (runRenderer ({ "--find-ringing", path ("missing.wav") }).exitCode, 1);
    EXPECT_EQ (runRenderer ({ "--find-ringing", path ("quiet.wav"), path ("quiet.wav"), path ("out.wav") }).exitCode, 2);
}
