#include "AppTest.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace app_testing;

// Two distinct states, neither the default one.
juce::MemoryBlock stateA()
{
    return stateWith ({ { "master", -4.5f }, { "b0_on", 1.0f }, { "b0_gain", 5.0f }, { "b3_type", 2.0f } });
}

juce::MemoryBlock stateB()
{
    return stateWith ({ { "b2_on", 1.0f }, { "b2_freq", 3150.0f }, { "b2_gain", -9.0f }, { "b2_q", 2.5f } });
}

ino_t inodeOf (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : 0;
}

} // namespace

TEST_F (AppTest, WindowShowsTheEditor)
{
    ASSERT_TRUE (display.ready());
    auto app = startApp();
    const auto window = waitForMainWindow();
    // The window's frame is as wide on every side.
    const int frame = (window.width - 1220) / 2;
    ASSERT_GE (frame, 0);

    // Give the first paint time to land, then look at the screen.
    juce::Thread::sleep (1500);
    const auto shot = folder.getChildFile ("screen.png");
    ASSERT_TRUE (runTool ({ "import", "-window", "root", shot.getFullPathName().toStdString() },
                          { { "DISPLAY", display.getName() } }, folder.getChildFile ("import.log")));
    const auto screen = juce::ImageFileFormat::loadFrom (shot);
    ASSERT_TRUE (screen.isValid());

    // The editor, 1220 x 700, fills the window inside its frame, under the title bar.
    const int left = window.x + frame, top = window.y + window.height - frame - 700;
    EXPECT_EQ (screen.getPixelAt (left + 5, top + 5).getARGB(), 0xFFF2EBD9u);
    EXPECT_EQ (screen.getPixelAt (left + 20, top + 300).getARGB(), 0xFFFBF6E9u);

    // The title "Orvo" is drawn in the text colour inside its label.
    bool titleInk = false;
    for (int y = top + 24; y < top + 58; ++y)
        for (int x = left + 28; x < left + 120; ++x)
            titleInk = titleInk || screen.getPixelAt (x, y).getBrightness() < 0.2f;
    EXPECT_TRUE (titleInk);

    quit (*app);
}

TEST_F (AppTest, DamagedSettingsFilesStartWithDefaults)
{
    ASSERT_TRUE (display.ready());

    juce::MemoryBlock noise (4096);
    juce::Random random (8);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char) random.nextInt (256);

    juce::String huge ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n");
    huge += juce::String::repeatedString ("<VALUE name=\"unused\" val=\"0123456789abcdef\"/>\n", 100000);

    const std::pair<const char*, juce::MemoryBlock> cases[] {
        { "truncated", juce::MemoryBlock ("<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"filterState\" val=\"1169.Vc", 63) },
        { "not text", noise },
        { "wrong root", juce::MemoryBlock ("<?xml version=\"1.0\"?>\n<SETTINGS/>\n", 36) },
        { "bad values", [] { const juce::String text ("<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"filterState\" val=\"not a state\"/>"
                                                      "<VALUE name=\"audioSetup\" val=\"&lt;&lt;&lt;\"/><VALUE name=\"windowX\" val=\"abc\"/>"
                                                      "<VALUE name=\"windowY\" val=\"-99999999999\"/><VALUE name=\"shouldMuteInput\" val=\"maybe\"/></PROPERTIES>");
                             return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); }() },
        { "huge", juce::MemoryBlock (huge.toRawUTF8(), huge.getNumBytesAsUTF8()) },
    };

    for (const auto& [name, content] : cases)
    {
        settingsFileIn (home).getParentDirectory().createDirectory();
        ASSERT_TRUE (settingsFileIn (home).replaceWithData (content.getData(), content.getSize())) << name;

        auto app = startApp();
        waitForMainWindow();
        quit (*app);
        EXPECT_EQ (savedState (home), stateWith ({})) << name;
    }
}

// JUCE's ALSA thread waits in the driver for ever on such a device; stopping it
// then used to kill the thread and abort the application before its window showed.
TEST_F (AppTest, AnAudioDeviceThatNeverDeliversLeavesTheApplicationUsable)
{
    ASSERT_TRUE (display.ready());

    // Capture reads a pipe that stays open and empty.
    const auto pipe = folder.getChildFile ("capture.fifo");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const int pipeFd = ::open (pipe.getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
    ASSERT_GE (pipeFd, 0);
    alsaConfig.replaceWithText ("pcm.!default {\n  type asym\n  playback.pcm { type null }\n"
                                "  capture.pcm { type file slave.pcm { type null } file \"/dev/null\" infile \""
                                + pipe.getFullPathName() + "\" }\n}\n");

    const auto stateA = ::stateA();
    const auto stateFile = home.getChildFile ("saved.state");
    const juce::String setup ("<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"Default ALSA Output\""
                              " audioInputDeviceName=\"Default ALSA Input\" audioDeviceRate=\"48000\" audioDeviceBufferSize=\"512\"/>");
    writeSettings (home, { { "filterState", stateA.toBase64Encoding() }, { "lastStateFile", stateFile.getFullPathName() },
                           { "audioSetup", setup } });

    auto app = startApp();
    const auto window = waitForMainWindow();
    ASSERT_GT (window.width, 0);

    const auto alert = display.waitForWindow ("Error when trying to open audio device!", 20s);
    ASSERT_TRUE (alert.has_value()) << "no message about the device";
    ASSERT_TRUE (xdotool ({ "mousemove", std::to_string (alert->x + alert->width / 2), std::to_string (alert->y + alert->height / 2),
                            "sleep", "0.3", "key", "Return" }));
    ASSERT_TRUE (eventually ([&] { return ! display.waitForWindow ("Error when trying to open audio device!", 0s).has_value(); }, 5s));

    // The rest works: the state saves through the options menu.
    chooseOption (window, 2); // "Save current state..."
    acceptFileChooser ("Save current state");
    ASSERT_TRUE (eventually ([&] { return stateFile.getSize() == (juce::int64) stateA.getSize(); }, 5s));
    juce::MemoryBlock saved;
    stateFile.loadFileAsData (saved);
    EXPECT_EQ (saved, stateA);

    quit (*app);
    ::close (pipeFd);
    EXPECT_EQ (savedState (home), stateA);
    const auto savedSetup = juce::parseXML (readSetting (home, "audioSetup"));
    ASSERT_NE (savedSetup, nullptr);
    EXPECT_TRUE (savedSetup->isEquivalentTo (juce::parseXML (setup).get(), true)) << savedSetup->toString();
}

TEST_F (AppTest, StartsWithTheSavedStateAndSavesItWhenAskedToQuit)
{
    ASSERT_TRUE (display.ready());
    const auto stateA = ::stateA();

    for (const int signalNumber : { SIGTERM, SIGINT })
    {
        const auto stateFile = home.getChildFile ("saved.state");
        stateFile.deleteFile();
        writeSettings (home, { { "filterState", stateA.toBase64Encoding() }, { "lastStateFile", stateFile.getFullPathName() } });

        auto app = startApp();
        const auto window = waitForMainWindow();
        ASSERT_GT (window.width, 0);

        chooseOption (window, 2); // "Save current state..."
        acceptFileChooser ("Save current state");
        ASSERT_TRUE (eventually ([&] { return stateFile.getSize() == (juce::int64) stateA.getSize(); }, 5s));

        juce::MemoryBlock saved;
        stateFile.loadFileAsData (saved);
        EXPECT_EQ (saved, stateA) << signalNumber;

        quit (*app, signalNumber);
        EXPECT_EQ (savedState (home), stateA) << signalNumber;
        EXPECT_TRUE (readSetting (home, "windowX").isNotEmpty());
        EXPECT_TRUE (readSetting (home, "windowY").isNotEmpty());
    }
}

TEST_F (AppTest, ChangesAreAutosavedAndSurviveKillAndRestart)
{
    ASSERT_TRUE (display.ready());
    const auto stateA = ::stateA(), stateB = ::stateB();
    const auto stateFile = home.getChildFile ("b.state");
    stateFile.replaceWithData (stateB.getData(), stateB.getSize());
    writeSettings (home, { { "filterState", stateA.toBase64Encoding() }, { "lastStateFile", stateFile.getFullPathName() } });
    const auto settings = settingsFileIn (home);

    auto app = startApp();
    const auto window = waitForMainWindow();

    // Nothing changed, nothing written.
    const auto inodeAtStart = inodeOf (settings);
    juce::Thread::sleep (2500);
    EXPECT_EQ (inodeOf (settings), inodeAtStart);

    chooseOption (window, 3); // "Load a saved state..."
    acceptFileChooser ("Load a saved state");

    const auto loadedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE (eventually ([&] { return savedState (home) == stateB; }, 5s));
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - loadedAt);
    std::cout << "autosave landed " << delay.count() << " ms after the load" << std::endl;

    // Written through a new file renamed over the old one, never in place, and once.
    const auto inodeAfterSave = inodeOf (settings);
    EXPECT_NE (inodeAfterSave, inodeAtStart);
    juce::Thread::sleep (2500);
    EXPECT_EQ (inodeOf (settings), inodeAfterSave);

    app->signal (SIGKILL);
    ASSERT_TRUE (app->waitForExit (5s).has_value());

    app = startApp();
    waitForMainWindow();
    quit (*app);
    EXPECT_EQ (savedState (home), stateB);
}

namespace
{
constexpr int jackBlockSize = 256;

// A bell and the high-pass band with a gain: every path through the filters counts.
juce::MemoryBlock liveState()
{
    return stateWith ({ { "b1_on", 1.0f }, { "b1_freq", 1000.0f }, { "b1_gain", 9.0f }, { "b1_q", 1.4f },
                        { "b5_on", 1.0f }, { "master", -3.0f } });
}

StereoSignal liveNoise()
{
    return { testing_support::noise (24000, 1), testing_support::noise (24000, 2) };
}

// The application on the JACK server of that name, its ports connected to the loop's.
class JackAppTest : public AppTest
{
protected:
    void startJackd()
    {
        jackd = std::make_unique<Process> (std::vector<std::string> { "jackd", "--no-realtime", "-n", serverName, "-d", "dummy",
                                                                      "-r", "48000", "-p", std::to_string (jackBlockSize) },
                                           Environment {}, folder.getChildFile ("jackd.log"));
    }

    // A server started right after another of the same name stopped may find
    // the name still taken and end: it is started again.
    bool openLoop (const StereoSignal& signal)
    {
        return eventually ([&]
        {
            if (jackd->waitForExit (0ms).has_value())
                startJackd();

            loop.emplace (serverName, signal, signal[0].size() + 8 * jackBlockSize);
            return loop->opened();
        }, 15s);
    }

    bool connectLoopToApp (std::chrono::milliseconds timeout)
    {
        // Tried again until it holds: the application's client may still be coming back.
        return eventually ([&] { return loop->hasPort ("Orvo:in_2") && loop->hasPort ("Orvo:out_2") && loop->connectTo ("Orvo"); }, timeout);
    }

    std::unique_ptr<Process> startAppOnJack (const juce::MemoryBlock& state)
    {
        writeSettings (home, { { "filterState", state.toBase64Encoding() },
                               { "shouldMuteInput", "0" },
                               { "audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\""
                                               " audioDeviceRate=\"48000\" audioDeviceBufferSize=\"256\""
                                               " useDefaultInputChannels=\"1\" useDefaultOutputChannels=\"1\"/>" } });
        return startApp ({ { "JACK_DEFAULT_SERVER", serverName } });
    }

    const std::string serverName = "orvo-test-" + std::to_string (::getpid());
    std::unique_ptr<Process> jackd;
    std::optional<JackLoop> loop;
};
} // namespace

TEST_F (JackAppTest, LiveAudioThroughJackMatchesTheEngine)
{
    ASSERT_TRUE (display.ready());
    startJackd();
    const auto signal = liveNoise();
    ASSERT_TRUE (openLoop (signal));

    const auto state = liveState();
    auto app = startAppOnJack (state);
    waitForMainWindow();
    ASSERT_TRUE (connectLoopToApp (10s));

    const auto takes = playThrough (*loop, engineOutput (state, signal, 48000.0, jackBlockSize), false);
    EXPECT_TRUE (takes.matched) << takes.problem;
    std::cout << "retakes: " << takes.retakes << std::endl;
    quit (*app);
}

// The server stops (SIGTERM, as a session ends it) and starts again with the
// application untouched: its client comes back to the new server by itself.
TEST_F (JackAppTest, LiveAudioComesBackWhenTheJackServerRestarts)
{
    ASSERT_TRUE (display.ready());
    startJackd();
    const auto signal = liveNoise();
    const auto expected = engineOutput (liveState(), signal, 48000.0, jackBlockSize);
    ASSERT_TRUE (openLoop (signal));

    auto app = startAppOnJack (liveState());
    waitForMainWindow();
    ASSERT_TRUE (connectLoopToApp (10s));
    ASSERT_TRUE (playThrough (*loop, expected, false).matched);

    loop.reset();
    jackd.reset();
    juce::Thread::sleep (1000);
    startJackd();
    ASSERT_TRUE (openLoop (signal));

    const auto restartedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE (connectLoopToApp (10s)) << "the application did not come back to the server";
    std::cout << "back on the server after "
              << std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - restartedAt).count() << " ms" << std::endl;

    const auto takes = playThrough (*loop, expected, false);
    EXPECT_TRUE (takes.matched) << takes.problem;
    std::cout << "retakes: " << takes.retakes << std::endl;

    ASSERT_TRUE (app->waitForExit (0ms) == std::nullopt);
    quit (*app);
    EXPECT_EQ (savedState (home), liveState());
    EXPECT_TRUE (readSetting (home, "audioSetup").contains ("deviceType=\"JACK\""));
}
