// The application on a PipeWire desktop: through ALSA's "default" device
// (pipewire-alsa) and through JACK (pipewire-jack). This program runs under
// pw-jack, so that its own JACK client, which plays into the virtual source and
// records the virtual sink, is a PipeWire client too; the application it
// starts inherits the same libjack.

#include "JackMidiSender.h"
#include "OscAppTest.h"

#include <cstdlib>

using namespace orvo::core;

namespace
{
using namespace testing_support;

constexpr double sampleRate = 48000.0;
constexpr int quantum = 1024;

// Frequencies of the response curve's points, near 126 Hz, 990 Hz and 5 kHz.
constexpr int curvePoints = 256;
constexpr std::array<int, 3> measuredPoints { 68, 144, 204 };
constexpr int noiseLength = 24000, toneLength = 12000, toneSettling = 2400;

constexpr float masterDb = -2.0f;

juce::MemoryBlock routeState()
{
    // clang-format off
    return stateWith ({ { "b1_on", 1.0f }, { "b1_freq", 1000.0f }, { "b1_gain", 6.0f }, { "b1_q", 1.4f },
                        { "b0_on", 1.0f }, { "b0_type", 1.0f }, { "b0_freq", 150.0f }, { "b0_gain", -4.0f },
                        { "b5_on", 1.0f }, { "master", masterDb } });
    // clang-format on
}

// Noise for the bit-for-bit comparison, then a steady tone at each measured frequency.
StereoSignal routeSignal()
{
    StereoSignal signal { testing_support::noise (noiseLength, 1), testing_support::noise (noiseLength, 2) };

    for (const int point : measuredPoints)
    {
        const auto sine = testing_support::tone (toneLength, responseFrequency (point, curvePoints), sampleRate, 0.25);
        for (auto& channel : signal)
            channel.insert (channel.end(), sine.begin(), sine.end());
    }

    return signal;
}

// The gains measured on the tones of a recording are the response curve's
// levels (the bands' response) plus the output gain, to the curve's own
// precision: it is computed in single precision, which near 100 Hz strays by
// about a thousandth of a decibel.
void expectTheCurvesGains (const StereoSignal& recording, const StereoSignal& signal, const juce::MemoryBlock& state)
{
    OrvoAudioProcessor engine;
    engine.setStateInformation (state.getData(), (int) state.getSize());
    engine.prepareToPlay (sampleRate, quantum);
    std::array<float, curvePoints> curve {};
    engine.computeResponse (curve.data(), curvePoints);

    for (size_t i = 0; i < measuredPoints.size(); ++i)
    {
        const auto frequency = responseFrequency (measuredPoints[i], curvePoints);
        const auto start = noiseLength + i * toneLength + toneSettling;
        const auto count = (size_t) (toneLength - toneSettling);
        const auto gain = testing_support::toneLevelDb (recording[0].data() + start, count, frequency, sampleRate)
                          - testing_support::toneLevelDb (signal[0].data() + start, count, frequency, sampleRate);
        const auto expected = curve[(size_t) measuredPoints[i]] + masterDb;
        std::cout << frequency << " Hz: " << gain << " dB measured, " << expected << " dB from the curve" << std::endl;
        EXPECT_NEAR (gain, expected, 0.005) << frequency << " Hz";
    }
}

enum class Route
{
    alsa,
    jack
};

std::string routeName (const ::testing::TestParamInfo<Route>& info)
{
    return info.param == Route::alsa ? "Alsa" : "Jack";
}

class PipeWireAppTest : public AppTest
{
protected:
    explicit PipeWireAppTest (bool withSessionManager = true)
        : stackHolder (std::in_place, folder, withSessionManager)
    {
        // This program's own JACK client finds the private server through its environment.
        for (const auto& [key, value] : stack.getEnvironment())
            ::setenv (key.c_str(), value.c_str(), 1);
    }

    void TearDown() override
    {
        // Everything that uses the folder ends before it goes.
        loop.reset();
        stackHolder.reset();
        AppTest::TearDown();
    }

    void startStack()
    {
        ASSERT_TRUE (stack.start()) << "PipeWire did not start";
    }

    juce::String deviceSetup (Route route) const
    {
        return route == Route::alsa
                   ? "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"Default ALSA Output\" audioInputDeviceName=\"Default ALSA Input\""
                     " audioDeviceRate=\"48000\" audioDeviceBufferSize=\"1024\"/>"
                   : "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"orvo-sink\" audioInputDeviceName=\"orvo-source\""
                     " audioDeviceRate=\"48000\" audioDeviceBufferSize=\"1024\"/>";
    }

    // The loop plays into the virtual source and records what reaches the virtual sink.
    bool openLoop (const StereoSignal& signal)
    {
        if (! eventually ([&]
        {
            loop.emplace ("pipewire-0", signal, signal[0].size() + 16 * quantum);
            return loop->opened();
        }, 10s))
            return false;

        return eventually ([&]
        {
            return loop->connectPorts ({ "orvo-source:input_FL", "orvo-source:input_FR" },
                                       { "orvo-sink:monitor_FL", "orvo-sink:monitor_FR" });
        }, 10s);
    }

    std::unique_ptr<ChildProcess> startAppOn (Route route, const juce::MemoryBlock& state, const std::vector<std::string>& arguments = {})
    {
        // pipewire-alsa's own configuration for the default device, whether or not it is the machine's default.
        alsaConfig.replaceWithText ("pcm.!default { type pipewire }\n");

        writeSettings (home, { { "filterState", state.toBase64Encoding() }, { "shouldMuteInput", "0" }, { "audioSetup", deviceSetup (route) } });
        auto environment = stack.getEnvironment();
        environment["HOME"] = home.getFullPathName().toStdString();
        return startApp (environment, arguments);
    }

    // Takes until one matches or the timeout passes (the route may still be coming back).
    LiveTakes playUntilMatched (const StereoSignal& expected, std::chrono::milliseconds timeout)
    {
        LiveTakes takes;
        int attempts = 0;
        const auto deadline = std::chrono::steady_clock::now() + timeout;

        do
        {
            takes = playThrough (*loop, expected, true);
            attempts += 1 + takes.retakes;
        } while (! takes.matched && std::chrono::steady_clock::now() < deadline);

        takes.retakes = attempts - 1;
        return takes;
    }

    std::optional<PipeWireStack> stackHolder;
    PipeWireStack& stack = *stackHolder;
    std::optional<JackLoop> loop;
};

class PipeWireRouteTest : public PipeWireAppTest,
                          public ::testing::WithParamInterface<Route>
{
};
} // namespace

// Bit for bit with the engine, the measured gains those of the response curve;
// then the server goes away for a second and comes back with the same devices,
// the application untouched: its audio comes back by itself.
TEST_P (PipeWireRouteTest, MatchesTheEngineAndComesBackAfterTheServerRestarts)
{
    ASSERT_TRUE (display.ready());
    startStack();
    const auto signal = routeSignal();
    const auto state = routeState();
    const auto expected = engineOutput (state, signal, sampleRate, quantum);
    ASSERT_TRUE (openLoop (signal));

    auto app = startAppOn (GetParam(), state);
    waitForMainWindow();
    // The device opens once the window shows; a take meanwhile would lose its start.
    juce::Thread::sleep (1500);

    const auto first = playUntilMatched (expected, 20s);
    ASSERT_TRUE (first.matched) << first.problem;
    std::cout << "retakes: " << first.retakes << std::endl;

    expectTheCurvesGains (first.recording, signal, state);

    loop.reset();
    stack.stop();
    juce::Thread::sleep (1000);
    startStack();
    ASSERT_TRUE (openLoop (signal));

    const auto restartedAt = std::chrono::steady_clock::now();
    const auto again = playUntilMatched (expected, 45s);
    ASSERT_TRUE (again.matched) << "no audio after the restart: " << again.problem;
    std::cout << "audio back within " << std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - restartedAt).count()
              << " ms of the restart; takes before: " << again.retakes << std::endl;

    quit (*app);
    EXPECT_EQ (savedState (home), state);
}

INSTANTIATE_TEST_SUITE_P (Routes, PipeWireRouteTest, ::testing::Values (Route::alsa, Route::jack), routeName);

// A controller on PipeWire's JACK: a MIDI client of the test's own reaches
// Orvo's "midi_in", and the knob bound in the map moves its parameter.
TEST_F (PipeWireAppTest, MidiFromAJackClientMovesItsParameter)
{
    ASSERT_TRUE (display.ready());
    startStack();
    const auto map = folder.getChildFile ("controller.map");
    map.replaceWithText ("cc 1 7 master absolute\n");
    const int oscPort = freeUdpPort();

    auto app = startAppOn (Route::jack, stateWith ({ { "master", -24.0f } }),
                           { "--osc-port", std::to_string (oscPort), "--midi-map", map.getFullPathName().toStdString() });
    waitForMainWindow();

    std::optional<JackMidiSender> sender;
    ASSERT_TRUE (eventually ([&]
    {
        sender.emplace ("pipewire-0");
        return sender->opened() && sender->connectTo ("Orvo:midi_in");
    }, 20s));
    OscClient client (folder, oscPort);
    ASSERT_TRUE (client.isReady());

    OrvoAudioProcessor expected;
    auto* master = dynamic_cast<juce::RangedAudioParameter*> (expected.parameters.getParameter ("master"));
    orvo::plugin::setPlainValue (expected, "master", master->convertFrom0to1 (100.0f / 127.0f));

    // From the bottom, where the gain is, to 100.
    sender->send ({ { 0xb0, 7, 0 }, { 0xb0, 7, 50 }, { 0xb0, 7, 100 } });
    EXPECT_TRUE (eventually ([&]
    {
        client.send ({ "/orvo/master" });
        const auto replies = client.replies (1, 500ms);
        return ! replies.empty() && replies.back() == replyText (expected, "master");
    }, 10s));

    quit (*app);
}

namespace
{
class NoSessionManagerTest : public PipeWireAppTest
{
protected:
    NoSessionManagerTest() : PipeWireAppTest (false) {}
};
} // namespace

// Nothing links the application's streams: its ALSA thread waits in the driver
// for ever, which used to abort the application before its window showed.
TEST_F (NoSessionManagerTest, StreamsThatNothingLinksLeaveTheApplicationUsable)
{
    ASSERT_TRUE (display.ready());
    startStack();
    const auto state = routeState();
    auto app = startAppOn (Route::alsa, state);
    waitForMainWindow();

    // Reported in the window, not in a dialog.
    ASSERT_TRUE (eventually ([&]
    {
        return appLog().contains ("delivered no audio");
    }, 20s))
        << "no message about the device";
    EXPECT_FALSE (deviceAlertShown());

    quit (*app);
    EXPECT_EQ (savedState (home), state);
    const auto savedSetup = juce::parseXML (readSetting (home, "audioSetup"));
    ASSERT_NE (savedSetup, nullptr);
    EXPECT_TRUE (savedSetup->isEquivalentTo (juce::parseXML (deviceSetup (Route::alsa)).get(), true)) << savedSetup->toString();
}

// The Windows application under Wine, through Wine's ALSA driver into
// PipeWire's ALSA device, with no saved device setup: Wine's default device, at
// its own rate (a resampled route would not match the engine at 48 kHz). Wine's
// PulseAudio driver into PipeWire's PulseAudio service drops periods too often
// on a loaded machine for a take to come through whole.
TEST_F (PipeWireAppTest, WindowsApplicationUnderWineMatchesTheEngine)
{
    const juce::File exe (ORVO_WINDOWS_EXE);
    if (! exe.existsAsFile())
        GTEST_SKIP() << "no Windows build at " << exe.getFullPathName();

    ASSERT_TRUE (display.ready());
    startStack();
    alsaConfig.replaceWithText ("pcm.!default { type pipewire }\n");
    const auto prefix = folder.getChildFile ("wine-prefix");

    auto environment = stack.getEnvironment();
    environment["HOME"] = home.getFullPathName().toStdString();
    // clang-format off
    environment.insert ({ { "DISPLAY", display.getName() }, { "WINEPREFIX", prefix.getFullPathName().toStdString() },
                          { "WINEDEBUG", "-all" }, { "WINEDLLOVERRIDES", "mscoree,mshtml=" },
                          { "ALSA_CONFIG_PATH", alsaConfig.getFullPathName().toStdString() } });
    // clang-format on

    const auto wine = [&] (const std::vector<std::string>& arguments)
    {
        ChildProcess tool (arguments, environment, folder.getChildFile ("wine.log"));
        return exitedCleanly (tool.waitForExit (300s));
    };

    ASSERT_TRUE (wine ({ "wineboot", "--init" }));
    ASSERT_TRUE (wine ({ "wine", "reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Audio", "/d", "alsa", "/f" }));
    // Without a window manager Wine waits two seconds for each managed window it hides.
    ASSERT_TRUE (wine ({ "wine", "reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "Managed", "/d", "N", "/f" }));

    const auto users = prefix.getChildFile ("drive_c/users").findChildFiles (juce::File::findDirectories, false);
    const auto user = std::find_if (users.begin(), users.end(), [] (const juce::File& f)
    {
        return f.getFileName() != "Public";
    });
    ASSERT_NE (user, users.end());
    const auto state = routeState();
    writeSettingsFile (user->getChildFile ("AppData/Roaming/Orvo/Orvo.settings"),
                       { { "filterState", state.toBase64Encoding() }, { "shouldMuteInput", "0" } });

    const auto signal = routeSignal();
    ASSERT_TRUE (openLoop (signal));

    {
        ChildProcess app ({ "wine", exe.getFullPathName().toStdString() }, environment, folder.getChildFile ("wine-app.log"));
        ASSERT_TRUE (display.waitForWindow ("Orvo", 60s).has_value()) << "no window titled Orvo";

        const auto takes = playUntilMatched (engineOutput (state, signal, sampleRate, quantum), 45s);
        EXPECT_TRUE (takes.matched) << takes.problem;
        std::cout << "retakes: " << takes.retakes << std::endl;

        if (takes.matched)
            expectTheCurvesGains (takes.recording, signal, state);
    }

    // The server writes the prefix's registry as it ends: wait for it.
    wine ({ "wineserver", "-k" });
    wine ({ "wineserver", "-w" });
}
