#include "AppTest.h"
#include "FilterListFile.h"
#include "OrvoAudioEditor.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvo::plugin;

namespace
{
using namespace testing_support;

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

    // Give the first paint time to land, then look at the screen.
    juce::Thread::sleep (1500);
    const auto screen = screenshot();
    ASSERT_TRUE (screen.isValid());

    // The editor's corner, outside its rounded panel; the panel left of the output knob.
    const auto onScreen = editorOnScreen (window);
    const auto corner = onScreen (juce::Point<int> (5, 5));
    const auto inPanel = onScreen (layout().control ("master").getCentre().withX (layout().control ("master").getX() - 8));
    const auto palette = OrvoAudioEditor::makePalette();
    EXPECT_EQ (screen.getPixelAt (corner.x, corner.y), palette.background);
    EXPECT_EQ (screen.getPixelAt (inPanel.x, inPanel.y), palette.panel);

    // The title "Orvo" is drawn in the text colour inside its label.
    const auto title = onScreen (layout().title);
    bool titleInk = false;
    for (int y = title.getY(); y < title.getBottom(); ++y)
        for (int x = title.getX(); x < title.getRight(); ++x)
            titleInk = titleInk || screen.getPixelAt (x, y).getBrightness() < 0.2f;
    EXPECT_TRUE (titleInk);

    quit (*app);
}

TEST_F (AppTest, TurningAKnobMovesTheCurveAtOnce)
{
    ASSERT_TRUE (display.ready());
    writeSettings (home, { { "filterState", stateWith ({ { "b0_on", 1.0f } }).toBase64Encoding() } });
    auto app = startApp();
    const auto window = waitForMainWindow();
    juce::Thread::sleep (1500);

    // The response graph, and the centre of the first band's gain knob, on the screen.
    const auto onScreen = editorOnScreen (window);
    const auto plot = onScreen (layout().graph);
    const auto knob = onScreen (layout().control ("b0_gain").getCentre());

    const auto plotChanged = [&] (const juce::Image& before, const juce::Image& after)
    {
        for (int y = plot.getY(); y < plot.getBottom(); ++y)
            for (int x = plot.getX(); x < plot.getRight(); ++x)
                if (before.getPixelAt (x, y) != after.getPixelAt (x, y))
                    return true;
        return false;
    };

    const auto flat = screenshot();
    juce::Thread::sleep (500);
    EXPECT_FALSE (plotChanged (flat, screenshot())) << "the curve moved with nothing touched";

    ASSERT_TRUE (dragUp (knob));
    // A timer tick is 33 ms; the screenshot itself takes longer than that.
    EXPECT_TRUE (plotChanged (flat, screenshot())) << "the curve did not follow the knob";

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

    // clang-format off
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
    // clang-format on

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
    // clang-format off
    writeSettings (home, { { "filterState", stateA.toBase64Encoding() }, { "lastStateFile", stateFile.getFullPathName() },
                           { "audioSetup", setup } });
    // clang-format on

    auto app = startApp();
    const auto window = waitForMainWindow();
    ASSERT_GT (window.width, 0);

    // Reported in the window, not in a dialog, and not tried again.
    ASSERT_TRUE (eventually ([&]
    {
        return appLog().contains ("delivered no audio");
    }, 20s))
        << "no message about the device";
    EXPECT_FALSE (deviceAlertShown());

    // The rest works: the state saves through the options menu.
    chooseOption (window, 2); // "Save current state..."
    acceptFileChooser ("Save current state");
    ASSERT_TRUE (eventually ([&]
    {
        return stateFile.getSize() == (juce::int64) stateA.getSize();
    }, 5s));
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
        ASSERT_TRUE (eventually ([&]
        {
            return stateFile.getSize() == (juce::int64) stateA.getSize();
        }, 5s));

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
    ASSERT_TRUE (eventually ([&]
    {
        return savedState (home) == stateB;
    }, 5s));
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
// A bell and the high-pass band with a gain: every path through the filters counts.
juce::MemoryBlock liveState()
{
    return stateWith ({ { "b1_on", 1.0f }, { "b1_freq", 1000.0f }, { "b1_gain", 9.0f }, { "b1_q", 1.4f }, { "b5_on", 1.0f }, { "master", -3.0f } });
}

StereoSignal liveNoise()
{
    return { testing_support::noise (24000, 1), testing_support::noise (24000, 2) };
}

} // namespace

// A device that does not open keeps nothing waiting: a notice over the editor
// names it and says why, the controls take clicks at once, and the notice goes
// when the device opens, here a JACK server started later.
TEST_F (JackAppTest, AnAudioDeviceThatDoesNotOpenBlocksNothing)
{
    ASSERT_TRUE (display.ready());

    // ALSA's default device behind a sound server that is not there: JUCE finds no channels on it.
    alsaConfig.replaceWithText ("pcm.!default {\n  type pulse\n  hint { show on description \"Desk speakers\" }\n}\n");
    {
        auto app = startApp();
        const auto window = waitForMainWindow();
        juce::Thread::sleep (1000);
        EXPECT_FALSE (deviceAlertShown());
        // Band 1's ON switch.
        ASSERT_TRUE (click (editorOnScreen (window) (layout().control ("b0_on").getCentre())));
        EXPECT_TRUE (eventually ([&]
        {
            return savedState (home) == stateWith ({ { "b0_on", 1.0f } });
        }, 5s))
            << "the click was lost";

        EXPECT_TRUE (appLog().contains ("\"Desk speakers\" (ALSA) cannot be opened: it offers no audio channels")) << appLog();
        EXPECT_TRUE (deviceNoticeShown (window));
        EXPECT_FALSE (deviceAlertShown());
        quit (*app);
    }

    // The saved device is a JACK server's that has not started yet.
    alsaConfig.replaceWithText ("");
    auto app = startAppOnJack (stateWith ({}));
    const auto window = waitForMainWindow();
    ASSERT_TRUE (eventually ([&]
    {
        return appLog().contains ("\"system\" (JACK) cannot be opened: no JACK server is running");
    }, 5s))
        << appLog();
    EXPECT_TRUE (deviceNoticeShown (window));

    startJackd();
    const auto signal = liveNoise();
    ASSERT_TRUE (openLoop (signal));
    ASSERT_TRUE (connectLoopToApp (15s)) << "the device did not open when the server came";
    EXPECT_TRUE (eventually ([&]
    {
        return ! deviceNoticeShown (window);
    }, 2s))
        << "the notice stayed";
    EXPECT_FALSE (deviceAlertShown());
    quit (*app);
}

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

TEST_F (AppTest, DroppedFilterListSetsTheEqualiser)
{
    ASSERT_TRUE (display.ready());
    const auto list = folder.getChildFile ("room.txt"), notch = folder.getChildFile ("notch.txt"), graphic = folder.getChildFile ("graphic.txt");
    list.replaceWithText ("Preamp: -3 dB\r\nFilter 1: ON PK Fc 63 Hz Gain -6 dB Q 3\r\nFilter 2: ON LSC Fc 120 Hz Gain 2 dB Q 0.71\r\n"
                          "Filter 3: ON PK Fc 2500 Hz Gain 4 dB Q 1.4\r\nFilter 4: ON HP Fc 35 Hz\r\n");
    notch.replaceWithText ("Filter 1: ON PK Fc 63 Hz Gain -6 dB Q 3\nFilter 2: ON NO Fc 50 Hz\n");
    graphic.replaceWithText ("GraphicEQ: 25 -2; 40 4; 63 5.8\n");
    writeSettings (home, { { "filterState", stateA().toBase64Encoding() } });

    const auto dropOnto = [this] (const VirtualDisplay::Window& window, const juce::File& file, std::chrono::milliseconds serverHeld = {})
    {
        return display.dropFile (window.id, window.x + window.width / 2, window.y + window.height / 2, file, serverHeld);
    };

    // A file Orvo cannot use: a message says why, and nothing changes. A list it
    // can only approach (a notch): the fit's figures, and a question; cancelled,
    // nothing changes, applied, the fit sets every parameter.
    {
        OrvoAudioProcessor fitted;
        const auto fit = readFilterList (notch, true);
        ASSERT_TRUE (fit.fitted);
        applyFilterList (fitted, *fit.settings);
        const auto fittedState = stateOf (fitted);

        auto app = startApp();
        const auto window = waitForMainWindow();
        juce::Thread::sleep (500);
        ASSERT_TRUE (dropOnto (window, graphic));
        ASSERT_TRUE (display.waitForWindow ("Orvo cannot use this filter list", 10s).has_value());
        ASSERT_TRUE (xdotool ({ "sleep", "0.3", "key", "Return" }));

        ASSERT_TRUE (dropOnto (window, notch));
        ASSERT_TRUE (display.waitForWindow ("Fit this filter list to Orvo's bands?", 10s).has_value());
        ASSERT_TRUE (xdotool ({ "sleep", "0.3", "key", "Escape" }));
        juce::Thread::sleep (3000);   // longer than the autosave waits after a change
        EXPECT_EQ (savedState (home), stateA());

        ASSERT_TRUE (dropOnto (window, notch));
        ASSERT_TRUE (display.waitForWindow ("Fit this filter list to Orvo's bands?", 10s).has_value());
        ASSERT_TRUE (xdotool ({ "sleep", "0.3", "key", "Return" }));
        EXPECT_TRUE (eventually ([&]
        {
            return savedState (home) == fittedState;
        }, 5s))
            << "the autosave holds the fit";
        quit (*app);
    }

    writeSettings (home, { { "filterState", stateA().toBase64Encoding() } });

    // A list it can make sets every parameter, and the window shows the editor
    // exactly as orvo-render draws the same settings. It is dropped onto the
    // window at rest just as another program lets go of the X server (window
    // managers and screen grabbers hold it), while the window waits for an
    // answer of its own: the drop is taken at once all the same, not when
    // something next happens on the screen.
    OrvoAudioProcessor expected;
    ASSERT_TRUE (importFilterList (expected, list).wasOk());
    const auto expectedState = stateOf (expected);

    auto app = startApp();
    const auto window = waitForMainWindow();
    juce::Thread::sleep (3000);
    ASSERT_TRUE (dropOnto (window, list, 2500ms));
    ASSERT_TRUE (eventually ([&]
    {
        return savedState (home) == expectedState;
    }, 5s))
        << "the autosave holds the list's settings";

    const auto screen = screenshot();
    const auto snapshot = folder.getChildFile ("snapshot.png");
    ASSERT_TRUE (runRenderer ({ "--import-filters", list.getFullPathName().toStdString(), "--snapshot", snapshot.getFullPathName().toStdString() }));

    const auto drawn = juce::ImageFileFormat::loadFrom (snapshot);
    ASSERT_TRUE (screen.isValid() && drawn.isValid());
    // The screen's pixel path rounds a few anti-aliased edges a level or two apart
    // from the off-screen image's; a knob or a curve drawn elsewhere, or anything
    // drawn over the editor, would change many pixels by far more.
    ASSERT_EQ (drawn.getWidth(), layout().width);
    ASSERT_EQ (drawn.getHeight(), layout().height);
    const auto [differing, largest] = differenceFrom (screen, editorOnScreen (window).origin(), drawn);
    std::cout << differing << " pixels differ, by at most " << largest << std::endl;
    EXPECT_LT (differing, 200);
    EXPECT_LE (largest, 8);
    quit (*app);
    EXPECT_EQ (savedState (home), expectedState);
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

    // jackd 1.9.21 now and then never wakes a client that joins it in its first
    // moments, as other clients connect: the server reports it late on every
    // cycle. The application opens a client that stays silent again, and the
    // loop connects to the new one.
    auto takes = playThrough (*loop, expected, false);

    for (int reopening = 0; reopening < 3 && ! takes.matched; ++reopening)
    {
        std::cout << "no clean take (" << takes.problem << "), connecting again" << std::endl;
        ASSERT_TRUE (connectLoopToApp (10s)) << "the application did not come back to the server";
        takes = playThrough (*loop, expected, false);
    }

    EXPECT_TRUE (takes.matched) << takes.problem;
    std::cout << "retakes: " << takes.retakes << std::endl;

    ASSERT_TRUE (app->waitForExit (0ms) == std::nullopt);
    quit (*app);
    EXPECT_EQ (savedState (home), liveState());
    EXPECT_TRUE (readSetting (home, "audioSetup").contains ("deviceType=\"JACK\""));
}

namespace
{
// The application on a real X server whose screen, scale and work area each case sets.
class ScreenTest : public AppTest
{
protected:
    ScreenTest() : AppTest (VirtualDisplay::Server::xorg) {}
};
} // namespace

TEST_F (ScreenTest, TheWindowFitsEachScreenAndItsControlsWork)
{
    ASSERT_TRUE (display.ready());

    struct Screen
    {
        std::string name;
        int width, height;
        double scale;
        juce::Rectangle<int> workArea;           // physical pixels
        std::optional<juce::Point<int>> saved;   // where an earlier run left the window, in logical pixels
    };

    const Screen screens[] {
        { "1366x768 at 1, top panel", 1366, 768, 1, { 0, 32, 1366, 736 }, std::nullopt },
        { "1366x768 at 1, saved off every screen", 1366, 768, 1, { 0, 32, 1366, 736 }, juce::Point<int> (4000, -2000) },
        { "2560x1440 at 2, bottom panel", 2560, 1440, 2, { 0, 0, 2560, 1392 }, std::nullopt },
        { "3200x1800 at 2", 3200, 1800, 2, { 0, 0, 3200, 1800 }, std::nullopt },
        { "1920x1080 at 1.5", 1920, 1080, 1.5, { 0, 0, 1920, 1080 }, std::nullopt },
        { "1920x1200 at 1", 1920, 1200, 1, { 0, 0, 1920, 1200 }, std::nullopt },
    };

    // The editor as orvo-render draws it off-screen, for the screen at scale 1.
    const auto snapshot = folder.getChildFile ("snapshot.png");
    ASSERT_TRUE (runRenderer ({ "--snapshot", snapshot.getFullPathName().toStdString() }));
    const auto drawn = juce::ImageFileFormat::loadFrom (snapshot);
    ASSERT_TRUE (drawn.isValid());

    // Where screenshots go to be looked at, if anywhere.
    const auto* keepScreenshots = std::getenv ("ORVO_TEST_SCREENSHOTS");

    for (const auto& screen : screens)
    {
        SCOPED_TRACE (screen.name);
        ASSERT_TRUE (display.setScreen (screen.width, screen.height, screen.scale, screen.workArea));
        ASSERT_TRUE (setUbuntuDisplayScale (home, VirtualDisplay::outputName, screen.scale));
        settingsFileIn (home).deleteFile();

        if (screen.saved.has_value())
            writeSettings (home, { { "windowX", juce::String (screen.saved->x) }, { "windowY", juce::String (screen.saved->y) } });

        auto app = startApp();
        const auto window = waitForMainWindow();
        const juce::Rectangle<int> found (window.x, window.y, window.width, window.height);
        std::cout << screen.name << ": work area " << screen.workArea.toString() << ", window " << found.toString() << std::endl;

        EXPECT_TRUE (screen.workArea.contains (found));

        if (! screen.saved.has_value())
        {
            EXPECT_NEAR (found.getCentreX(), screen.workArea.getCentreX(), 1);
            EXPECT_NEAR (found.getCentreY(), screen.workArea.getCentreY(), 1);
        }

        const auto inEditor = editorOnScreen (window);

        juce::Thread::sleep (1000);
        const auto before = screenshot();

        if (keepScreenshots != nullptr)
            folder.getChildFile ("screen.png").copyFileTo (juce::File (keepScreenshots).getChildFile (screen.name + ".png"));

        if (inEditor.getScale() == 1.0)
        {
            const auto [differing, largest] = differenceFrom (before, inEditor.origin(), drawn);
            std::cout << differing << " pixels differ from the snapshot, by at most " << largest << std::endl;
            EXPECT_LT (differing, 200);
            EXPECT_LE (largest, 8);
        }

        // The title bar's Options button opens its menu.
        EXPECT_TRUE (openOptionsMenu (window)) << "the Options menu did not open";
        EXPECT_TRUE (closeOptionsMenu());

        // Band 4's gain knob, in the bottom row, turns when dragged.
        const auto knobArea = inEditor (layout().control ("b3_gain"));
        ASSERT_TRUE (dragUp (inEditor (layout().control ("b3_gain").getCentre())));
        juce::Thread::sleep (300);
        const auto after = screenshot();
        bool turned = false;

        for (int y = knobArea.getY(); y < knobArea.getBottom() && ! turned; ++y)
            for (int x = knobArea.getX(); x < knobArea.getRight() && ! turned; ++x)
                turned = before.getPixelAt (x, y) != after.getPixelAt (x, y);

        EXPECT_TRUE (turned) << "the knob did not turn";
        quit (*app);
    }
}
