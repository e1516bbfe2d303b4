#pragma once

// The fixture of the application's end-to-end tests: a folder of its own with
// a home, a runtime folder and an ALSA configuration, a virtual display, and
// ways to drive the application (its window, its Options menu, its device
// alert and notice) and to play audio through it on a JACK server of its own.

#include "AppSettings.h"
#include "EditorLayout.h"
#include "JackServer.h"
#include "PictureDifference.h"
#include "PipeWireStack.h"
#include "PlayThrough.h"
#include "VirtualDisplay.h"

#include <gtest/gtest.h>

namespace testing_support
{
class AppTest : public ::testing::Test
{
protected:
    explicit AppTest (VirtualDisplay::Server server = VirtualDisplay::Server::xvfb)
        : display (folder, server)
    {
    }

    void TearDown() override
    {
        if (HasFailure())
            for (const auto& log : folder.findChildFiles (juce::File::findFiles, false, "*.log"))
                std::cout << "---- " << log.getFileName() << "\n"
                          << log.loadFileAsString() << std::endl;

        folder.deleteRecursively();
    }

    // The application sees only the ALSA devices of alsaConfig (none unless a
    // test writes some), and no sound server but the test's own. An empty
    // value unsets a variable (DISPLAY, for no display).
    std::unique_ptr<ChildProcess> startApp (const Environment& extraEnvironment = {}, const std::vector<std::string>& arguments = {})
    {
        // clang-format off
        Environment environment { { "DISPLAY", display.getName() }, { "HOME", home.getFullPathName().toStdString() },
                                  { "JACK_DEFAULT_SERVER", "orvo-no-server-" + std::to_string (::getpid()) },
                                  { "ALSA_CONFIG_PATH", alsaConfig.getFullPathName().toStdString() },
                                  { "XDG_RUNTIME_DIR", runtimeFolder.getFullPathName().toStdString() } };
        // clang-format on
        for (const auto& [key, value] : extraEnvironment)
            environment[key] = value;

        std::vector<std::string> command { ORVO_APP_PATH };
        command.insert (command.end(), arguments.begin(), arguments.end());
        return std::make_unique<ChildProcess> (command, environment, folder.getChildFile ("app.log"));
    }

    // What the application printed (both of its outputs), every run of the test.
    juce::String appLog() const
    {
        return folder.getChildFile ("app.log").loadFileAsString();
    }

    bool waitForLog (const juce::String& text, std::chrono::milliseconds timeout = 10s)
    {
        return eventually ([&]
        {
            return appLog().contains (text);
        }, timeout);
    }

    VirtualDisplay::Window waitForMainWindow()
    {
        const auto window = display.waitForWindow ("Orvo", 15s);
        EXPECT_TRUE (window.has_value()) << "no window titled Orvo";
        return window.value_or (VirtualDisplay::Window {});
    }

    bool xdotool (std::vector<std::string> arguments)
    {
        arguments.insert (arguments.begin(), "xdotool");
        // clang-format off
        return runProgram (arguments, RunOptions { { { "DISPLAY", display.getName() } }, ChildProcess::Output::both, 10s,
                                                   folder.getChildFile ("xdotool.log") }).succeeded();
        // clang-format on
    }

    bool click (juce::Point<int> onScreen)
    {
        return xdotool ({ "mousemove", std::to_string (onScreen.x), std::to_string (onScreen.y), "click", "1" });
    }

    // Drags from the point 40 pixels up, as a knob is turned up.
    bool dragUp (juce::Point<int> onScreen)
    {
        return xdotool ({ "mousemove", std::to_string (onScreen.x), std::to_string (onScreen.y), "mousedown", "1",
                          "mousemove_relative", "--", "0", "-40", "mouseup", "1" });
    }

    // The editor's layout, and where the editor of this window is on the screen.
    static const EditorLayout& layout() { return EditorLayout::get(); }
    static EditorOnScreen editorOnScreen (const VirtualDisplay::Window& window)
    {
        const EditorOnScreen onScreen (window);
        EXPECT_GT (onScreen.getEditorTop(), 0.0) << "the window is too small for the editor";
        return onScreen;
    }

    // Clicks the title bar's Options button until its menu shows, at most so many times.
    bool openOptionsMenu (const VirtualDisplay::Window& window, int attempts = 1)
    {
        const auto options = editorOnScreen (window).fromWindow (EditorOnScreen::optionsButton);

        for (int attempt = 0; attempt < attempts; ++attempt)
        {
            if (! xdotool ({ "mousemove", std::to_string (options.x), std::to_string (options.y), "sleep", "0.3", "click", "1" }))
                return false;

            if (display.waitForWindow ("menu", 3s).has_value())
                return true;
        }

        return false;
    }

    // Closes the Options menu without choosing anything; true once it has gone.
    bool closeOptionsMenu()
    {
        return xdotool ({ "key", "Escape" }) && eventually ([&]
        {
            return ! display.waitForWindow ("menu", 0s).has_value();
        }, 3s);
    }

    // Picks an item of the window's "Options" menu with the keyboard: the
    // pointer leaves the menu so that the first Down lands on the first item.
    // Further keys go after the item's (Right, Down: the second item of its submenu).
    void chooseOption (const VirtualDisplay::Window& window, int item, const std::vector<std::string>& thenKeys = {})
    {
        ASSERT_TRUE (openOptionsMenu (window, 3)) << "the Options menu did not open";

        std::vector<std::string> keys { "mousemove", "1", "1", "sleep", "0.3", "key" };
        for (int i = 0; i < item; ++i)
            keys.push_back ("Down");
        keys.insert (keys.end(), thenKeys.begin(), thenKeys.end());
        keys.push_back ("Return");
        ASSERT_TRUE (xdotool (keys));
    }

    // Accepts the file chooser the menu item opened; it starts at "lastStateFile".
    void acceptFileChooser (const std::string& title)
    {
        ASSERT_TRUE (display.waitForWindow (title, 10s).has_value()) << title;
        ASSERT_TRUE (xdotool ({ "sleep", "0.5", "key", "Return" }));
    }

    // JUCE's dialog for a device that did not open: the application should never show it.
    static constexpr auto deviceAlertTitle = "Error when trying to open audio device!";

    bool deviceAlertShown() const { return display.waitForWindow (deviceAlertTitle, 0s).has_value(); }

    // The notice the window shows over the editor's free heading when the
    // device does not open: its fill, left of its text.
    bool deviceNoticeShown (const VirtualDisplay::Window& window)
    {
        const auto heading = layout().freeHeading;
        const auto inNotice = editorOnScreen (window) (juce::Point<int> (heading.getX() + 5, heading.getCentreY()));
        return screenshot().getPixelAt (inNotice.x, inNotice.y) == juce::Colours::lightgoldenrodyellow;
    }

    juce::Image screenshot()
    {
        const auto shot = display.screenshot();
        EXPECT_TRUE (shot.isValid()) << "no screenshot";
        return shot;
    }

    // orvo-render, to its end; its output goes to render.log.
    bool runRenderer (const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command { ORVO_RENDER_PATH };
        command.insert (command.end(), arguments.begin(), arguments.end());
        return runProgram (command, RunOptions { {}, ChildProcess::Output::both, 60s, folder.getChildFile ("render.log") }).succeeded();
    }

    void quit (ChildProcess& app, int signalNumber = SIGTERM)
    {
        app.signal (signalNumber);
        EXPECT_TRUE (exitedCleanly (app.waitForExit (15s)));
    }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvo-app-test", "");
    juce::File home = [this]
    {
        folder.getChildFile ("home").createDirectory();
        return folder.getChildFile ("home");
    }();
    juce::File runtimeFolder = [this]
    {
        const auto f = folder.getChildFile ("run");
        f.createDirectory();
        return f;
    }();
    juce::File alsaConfig = [this]
    {
        const auto f = folder.getChildFile ("asound.conf");
        f.create();
        return f;
    }();
    VirtualDisplay display;
};

constexpr int jackBlockSize = 256;

// The application on the JACK server of that name, its ports connected to the loop's.
class JackAppTest : public AppTest
{
protected:
    void startJackd()
    {
        jackd.emplace (serverName, jackBlockSize, folder.getChildFile ("jackd.log"));
    }

    // A server started right after another of the same name stopped may find
    // the name still taken and end: it is started again.
    bool openLoop (const StereoSignal& signal)
    {
        return eventually ([&]
        {
            if (jackd->ended())
                startJackd();

            loop.emplace (serverName, signal, signal[0].size() + 8 * jackBlockSize);
            return loop->opened();
        }, 15s);
    }

    bool connectLoopToApp (std::chrono::milliseconds timeout)
    {
        // Tried again until it holds: the application's client may still be coming back.
        return eventually ([&]
        {
            return loop->hasPort ("Orvo:in_2") && loop->hasPort ("Orvo:out_2") && loop->connectTo ("Orvo");
        }, timeout);
    }

    std::unique_ptr<ChildProcess> startAppOnJack (const juce::MemoryBlock& state, const Environment& extraEnvironment = {},
                                                  const std::vector<std::string>& arguments = {})
    {
        writeSettings (home, { { "filterState", state.toBase64Encoding() },
                               { "shouldMuteInput", "0" },
                               { "audioSetup", jackDeviceSetup (jackBlockSize) } });
        auto environment = extraEnvironment;
        environment["JACK_DEFAULT_SERVER"] = serverName;
        return startApp (environment, arguments);
    }

    const std::string serverName = "orvo-test-" + std::to_string (::getpid());
    std::optional<JackServer> jackd;
    std::optional<JackLoop> loop;
};
} // namespace testing_support
