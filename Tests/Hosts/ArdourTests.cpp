// Orvo in Ardour: sessions made, exported, saved and reopened by Ardour's own
// Lua session tool (ardour7-lua, dummy backend) with the installed bundles,
// driven by the scripts in Ardour/.

#include "BlockProcessing.h"
#include "InstalledPlugins.h"

#include "OrvoAudioProcessor.h"

#include <cmath>
#include <cstdio>

#include <sys/stat.h>

using namespace orvo::plugin;

namespace
{
using namespace std::chrono_literals;

const juce::File scripts { ORVO_ARDOUR_SCRIPTS };
constexpr int exportLength = 48000;
constexpr int attemptsPerRun = 3;
const juce::String vst3ClassId { "ABCDEF019182FAEB546176724F72766F" };

// How ardour7-lua runs ended over the whole program, printed at its end.
struct Endings
{
    int runs = 0;
    int crashedAfterReport = 0;
    int retaken = 0;
};

Endings endings;

class PrintEndings : public ::testing::Environment
{
public:
    void TearDown() override
    {
        std::printf ("ardour7-lua: %d runs, %d crashed after finishing their work, %d crashed before it and were run again\n",
                     endings.runs, endings.crashedAfterReport, endings.retaken);
    }
};

const auto* const printEndings = ::testing::AddGlobalTestEnvironment (new PrintEndings());

// What one script run left behind: its report and its exports.
struct ScriptRun
{
    juce::StringArray report;
    juce::File exports;

    juce::AudioBuffer<float> exported (const char* name) const
    {
        return testing_support::readAudioFile (exports.getChildFile (name).getChildFile ("orvo.wav"));
    }

    juce::String value (const juce::String& key) const
    {
        for (const auto& line : report)
            if (line.startsWith (key + " "))
                return line.fromFirstOccurrenceOf (" ", false, false);
        return {};
    }

    juce::StringArray controls() const
    {
        juce::StringArray lines;
        for (const auto& line : report)
            if (line.startsWith ("control "))
                lines.add (line);
        return lines;
    }
};

// One session of one plug-in, for one test: an Ardour user of its own
// (HOME and XDG folders holding the export preset and the test signal, the
// installed VST3 bundle scanned into its cache) and the session's folder.
class ArdourSession
{
public:
    // plugin: "VST3 <class id>" or "LV2 <URI>"; the rest as create-session.lua reads them.
    explicit ArdourSession (const juce::String& plugin, const juce::StringArray& variables = {})
    {
        const auto config = scratch["config"].getChildFile ("ardour7");
        for (const auto& [from, to] : { std::pair { "orvo-float32.preset", "export/orvo-float32.preset" },
                                        std::pair { "position-signal.lua", "scripts/position-signal.lua" } })
        {
            const auto target = config.getChildFile (to);
            EXPECT_TRUE (target.getParentDirectory().createDirectory());
            EXPECT_TRUE (scripts.getChildFile (from).copyFileTo (target)) << from;
        }

        EXPECT_TRUE (scratch["runtime"].createDirectory());
        ::chmod (scratch["runtime"].getFullPathName().toRawUTF8(), 0700);
        EXPECT_TRUE (presets().createDirectory());

        // No display: JUCE's plug-ins connect to one as they load, to :0 when
        // DISPLAY is unset, and ardour7-lua would end with another test's
        // X server.
        environment = { "env",
                        "DISPLAY=:none",
                        "HOME=" + scratch.dir.getFullPathName(),
                        "XDG_CONFIG_HOME=" + scratch["config"].getFullPathName(),
                        "XDG_CACHE_HOME=" + scratch["cache"].getFullPathName(),
                        "XDG_DATA_HOME=" + scratch["data"].getFullPathName(),
                        "XDG_RUNTIME_DIR=" + scratch["runtime"].getFullPathName(),
                        "VST3_PATH=" + testing_support::installed ("lib/vst3").getFullPathName(),
                        "LV2_PATH=" + testing_support::installed ("lib/lv2").getFullPathName() + ":" + presets().getFullPathName() + ":/usr/lib/lv2",
                        "ORVO_SESSION_DIR=" + scratch["session"].getFullPathName(),
                        "ORVO_EXPORT_LENGTH=" + juce::String (exportLength),
                        "ORVO_PLUGIN=" + plugin };
        environment.addArray (variables);

        // Ardour finds VST3 plug-ins only through its scanner's cache.
        auto scan = environment;
        scan.addArray ({ "LD_LIBRARY_PATH=/usr/lib/ardour7", "/usr/lib/ardour7/ardour-vst3-scanner",
                         testing_support::installed ("lib/vst3/Orvo.vst3").getFullPathName() });
        const auto scanned = testing_support::runProgram (testing_support::argumentsOf (scan));
        EXPECT_EQ (scanned.exitCode, 0) << scanned.output;
    }

    // Where LV2 presets of the test go, on this user's LV2 path.
    juce::File presets() const { return scratch["lv2"]; }

    ScriptRun create() { return run ("create-session.lua", true); }
    ScriptRun reopen() { return run ("reopen-session.lua", false); }

private:
    // A run is judged by the report its script writes after its last export
    // and save: with a report, the run did its work even if ardour7-lua then
    // crashed on its way out. One that crashed before is run again.
    ScriptRun run (const juce::String& script, bool createsSession)
    {
        const auto name = script.upToFirstOccurrenceOf ("-", false, false);
        ScriptRun result { {}, scratch.dir.getChildFile (name) };
        const auto report = scratch.dir.getChildFile (name + ".txt");

        auto command = environment;
        command.addArray ({ "ORVO_EXPORT_DIR=" + result.exports.getFullPathName(), "ORVO_REPORT=" + report.getFullPathName(),
                            "ardour7-lua", scripts.getChildFile (script).getFullPathName() });

        juce::String output;

        for (int attempt = 0; attempt < attemptsPerRun; ++attempt)
        {
            result.exports.deleteRecursively();
            report.deleteFile();
            if (createsSession)
                scratch["session"].deleteRecursively();

            const auto log = scratch.dir.getChildFile (name + ".log");
            log.deleteFile();
            std::optional<int> status;
            {
                testing_support::ChildProcess ardour (testing_support::argumentsOf (command), {}, log);
                status = ardour.waitForExit (120s);
            }
            output = log.loadFileAsString();
            ++endings.runs;

            const bool crashed = ! status.has_value() || ! WIFEXITED (*status);
            result.report = juce::StringArray::fromLines (report.loadFileAsString().trim());

            if (result.report[result.report.size() - 1] == "done")
            {
                if (crashed)
                    ++endings.crashedAfterReport;
                return result;
            }

            if (! crashed)
                break;

            ++endings.retaken;
        }

        ADD_FAILURE() << script << " did not finish:\n"
                      << output;
        result.report.clear();
        return result;
    }

    testing_support::ScratchDir scratch;
    juce::StringArray environment;
};

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int j = 0; j < buffer.getNumSamples(); ++j)
            if (! std::isfinite (buffer.getSample (ch, j)))
                return false;
    return true;
}

juce::RangedAudioParameter& parameter (OrvoAudioProcessor& processor, const juce::String& id)
{
    auto* p = processor.parameters.getParameter (id);
    EXPECT_NE (p, nullptr) << id;
    return *p;
}

// A value as Lua reads it back into the same double.
juce::String exactText (double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.17g", value);
    return text;
}

// "id=value" settings as create-session.lua sets them on Orvo's VST3: its
// control port n is the processor's n-th parameter, in JUCE's
// normalised value, which the wrapper hands to the parameter unchanged.
juce::String vst3Settings (const juce::StringArray& settings)
{
    OrvoAudioProcessor processor;
    juce::StringArray controls;

    for (const auto& s : settings)
    {
        auto& p = parameter (processor, s.upToFirstOccurrenceOf ("=", false, false));
        controls.add (juce::String (p.getParameterIndex()) + "="
                      + exactText (p.convertTo0to1 (s.fromFirstOccurrenceOf ("=", false, false).getFloatValue())));
    }

    return controls.joinIntoString (" ");
}

// Several bands of different types away from their defaults, and the output gain.
const juce::StringArray eqSettings { "b1_on=1", "b1_freq=1000", "b1_gain=9", "b1_q=2.5",
                                     "b3_on=1", "b3_type=2", "b3_freq=8000", "b3_gain=-4.5",
                                     "b4_on=1", "b4_type=4", "b4_freq=12000",
                                     "b5_on=1", "b5_freq=120", "master=-6" };

// How the settings reach the plug-in, and what its render must equal.
struct SessionCase
{
    const char* name;
    juce::String plugin;
    enum
    {
        settingsThroughControls,
        settingsThroughPreset,
        peer
    } kind;
    juce::String peerSettings = {};
};

void PrintTo (const SessionCase& c, std::ostream* os)
{
    *os << c.name;
}

const juce::String lv2PresetLabel { "Orvo test" };

class ArdourSessions : public ::testing::TestWithParam<SessionCase>
{
};

// Made, exported, saved, reopened in a new process and exported again: the
// render is orvo-render's on the dry export (the peer's must at least change
// the sound), and the reopened session reads and renders the same.
TEST_P (ArdourSessions, RenderSaveAndReopen)
{
    const auto& c = GetParam();
    const testing_support::ScratchDir files;
    juce::StringArray variables;

    if (c.kind == SessionCase::settingsThroughControls)
        variables.add ("ORVO_SETTINGS=" + vst3Settings (eqSettings));
    else if (c.kind == SessionCase::settingsThroughPreset)
        variables.add ("ORVO_PRESET=" + lv2PresetLabel);
    else
        variables.add ("ORVO_SETTINGS=" + c.peerSettings);

    ArdourSession session (c.plugin, variables);

    if (c.kind == SessionCase::settingsThroughPreset)
    {
        // JUCE's LV2 parameters are properties, which Ardour's scripts cannot
        // set: the settings come as a state, in a preset Ardour loads.
        testing_support::saveStateWithOrvoRender (eqSettings, files["eq.state"]);
        testing_support::writeLv2State (session.presets().getChildFile ("orvo-test.lv2"), files["eq.state"], lv2PresetLabel);
    }

    const auto created = session.create();
    ASSERT_FALSE (created.report.isEmpty());
    EXPECT_EQ (created.value ("latency"), "0");

    const auto dry = created.exported ("dry");
    const auto wet = created.exported ("wet");
    ASSERT_EQ (dry.getNumSamples(), exportLength);
    ASSERT_EQ (dry.getNumChannels(), 2);
    ASSERT_GT (dry.getMagnitude (0, exportLength), 0.1f);
    EXPECT_TRUE (allFinite (wet));

    if (c.kind == SessionCase::peer)
        EXPECT_FALSE (testing_support::sameSamples (dry, wet));
    else
        EXPECT_TRUE (testing_support::sameSamples (testing_support::renderWithOrvoRender (dry, eqSettings), wet));

    const auto reopened = session.reopen();
    ASSERT_FALSE (reopened.report.isEmpty());
    EXPECT_EQ (reopened.controls(), created.controls());
    EXPECT_TRUE (testing_support::sameSamples (wet, reopened.exported ("reopened")));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P (Plugins, ArdourSessions,
    ::testing::Values (SessionCase { "OrvoVst3", "VST3 " + vst3ClassId, SessionCase::settingsThroughControls },
                       SessionCase { "OrvoLv2", "LV2 " + testing_support::lv2Uri, SessionCase::settingsThroughPreset },
                       // x42's equaliser (ports: 1 gain, 4 and 5 high-pass on and its
                       // frequency, 15 and 17 section 1's frequency and gain).
                       SessionCase { "PeerFil4", "LV2 http://gareus.org/oss/lv2/fil4#stereo", SessionCase::peer,
                                     "1=-6 4=1 5=120 15=1000 17=9" }),
    [] (const auto& info) { return std::string (info.param.name); });
// clang-format on

// Automation in steps, values in Ardour's units: the output gain up from
// -12 dB, one step on a period boundary and others inside periods, and band
// 2 switched on inside a period.
struct Step
{
    int time;
    double value;
};

struct Automated
{
    const char* id;
    std::vector<Step> steps;
};

const std::vector<Automated> automation {
    { "master", { { 0, 0.25 }, { 10000, 0.3125 }, { 12288, 0.375 }, { 20000, 0.4375 }, { 24576, 0.5 }, { 30000, 0.625 } } },
    { "b2_on", { { 0, 0.0 }, { 24000, 1.0 } } },
};

// Ardour 7 does not split its period at automation points for a VST3: the
// changes come with the whole period, in VST3's parameter queues, and JUCE's
// VST3 wrapper applies the last queued value of each parameter before
// processing the period. So each period runs at the values in force at its
// last sample.
TEST (ArdourAutomation, StepsTakeEffectForTheWholeHostPeriod)
{
    const juce::StringArray settings { "b1_on=1", "b1_freq=300", "b1_gain=-6", "b2_freq=3000", "b2_gain=12", "b2_q=4" };

    juce::StringArray steps;
    {
        OrvoAudioProcessor processor;
        for (const auto& a : automation)
        {
            juce::StringArray points;
            for (const auto& s : a.steps)
                points.add (juce::String (s.time) + "=" + exactText (s.value));
            steps.add (juce::String (parameter (processor, a.id).getParameterIndex()) + ":" + points.joinIntoString (","));
        }
    }

    ArdourSession session ("VST3 " + vst3ClassId, { "ORVO_SETTINGS=" + vst3Settings (settings), "ORVO_STEPS=" + steps.joinIntoString (" ") });
    const auto created = session.create();
    ASSERT_FALSE (created.report.isEmpty());

    const auto period = created.value ("period").getIntValue();
    ASSERT_GT (period, 0);
    const auto dry = created.exported ("dry");
    const auto wet = created.exported ("wet");
    ASSERT_EQ (dry.getNumSamples(), exportLength);
    EXPECT_TRUE (allFinite (wet));

    // The engine itself, driven period by period with those values.
    OrvoAudioProcessor engine;
    for (const auto& s : settings)
        setPlainValue (engine, s.upToFirstOccurrenceOf ("=", false, false), s.fromFirstOccurrenceOf ("=", false, false).getFloatValue());

    engine.setPlayConfigDetails (2, 2, testing_support::hostSampleRate, period);
    engine.prepareToPlay (testing_support::hostSampleRate, period);
    juce::AudioBuffer<float> expected (dry);

    testing_support::processInBlocks (engine, expected, period, [&] (int start, int length)
    {
        for (const auto& a : automation)
        {
            double value = a.steps.front().value;
            for (const auto& s : a.steps)
                if (s.time <= start + length - 1)
                    value = s.value;
            parameter (engine, a.id).setValueNotifyingHost ((float) value);
        }
    });

    EXPECT_TRUE (testing_support::sameSamples (expected, wet));
}
} // namespace
