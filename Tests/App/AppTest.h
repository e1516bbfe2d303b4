#pragma once

// The fixture of the application's end-to-end tests: a folder of its own with
// a home, a runtime folder and an ALSA configuration, a virtual display, and
// ways to drive the application and to play audio through it.

#include "AppHarness.h"
#include "OrvoAudioProcessor.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace app_testing
{
inline juce::MemoryBlock stateWith (const std::map<juce::String, float>& plainValues)
{
    OrvoAudioProcessor processor;
    for (const auto& [id, value] : plainValues)
        setPlainValue (processor, id, value);

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

inline bool exitedCleanly (const std::optional<int>& status)
{
    return status.has_value() && WIFEXITED (*status) && WEXITSTATUS (*status) == 0;
}

using StereoSignal = std::array<std::vector<float>, 2>;

// What the engine makes of a stereo signal, block by block.
inline StereoSignal engineOutput (const juce::MemoryBlock& state, const StereoSignal& signal, double sampleRate, int blockSize)
{
    OrvoAudioProcessor engine;
    engine.setStateInformation (state.getData(), (int) state.getSize());
    engine.prepareToPlay (sampleRate, blockSize);

    const auto length = (int) signal[0].size();
    juce::AudioBuffer<float> buffer (2, length);
    for (int ch = 0; ch < 2; ++ch)
        buffer.copyFrom (ch, 0, signal[(size_t) ch].data(), length);

    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += blockSize)
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, std::min (blockSize, length - start));
        engine.processBlock (block, midi);
    }

    StereoSignal output;
    for (int ch = 0; ch < 2; ++ch)
        output[(size_t) ch].assign (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + length);
    return output;
}

struct LiveTakes
{
    bool matched = false;
    int retakes = 0;
    std::string problem;
    StereoSignal recording; // from the route's first sound on
};

// Plays the loop's signal through the application and compares what comes
// back, from the route's first sound on, with the expected output. A take with
// a dropout (an xrun) loses a period: it is played again, after a second of
// silence has flushed the filters' history, at most three takes in all. Where
// the route has dropouts the loop cannot see (a sound server between them), a
// take that differs is played again too.
inline LiveTakes playThrough (JackLoop& loop, const StereoSignal& expected, bool retakeWhenDifferent)
{
    LiveTakes result;
    const auto length = expected[0].size();

    for (int take = 0; take < 3; ++take)
    {
        if (take > 0)
        {
            ++result.retakes;
            juce::Thread::sleep (1000);
        }

        const int xrunsBefore = loop.xruns();
        loop.start();

        if (! eventually ([&] { return loop.finished(); }, 20s))
        {
            result.problem = "the take did not finish";
            return result;
        }

        if (loop.xruns() != xrunsBefore)
        {
            std::cout << "xrun during take " << take << ", playing again" << std::endl;
            result.problem = "every take had a dropout";
            continue;
        }

        // The route's latency is where the silence before the signal ends.
        const auto& recorded = loop.getRecording();
        const auto firstSound = std::find_if (recorded[0].begin(), recorded[0].end(), [] (float s) { return s != 0.0f; });
        const auto latency = (size_t) std::distance (recorded[0].begin(), firstSound);

        if (firstSound == recorded[0].end() || latency + length > recorded[0].size())
            result.problem = firstSound == recorded[0].end() ? "nothing came back" : "the recording ends too soon";
        else
            result.problem.clear();

        for (size_t ch = 0; ch < 2 && result.problem.empty(); ++ch)
            for (size_t i = 0; i < length && result.problem.empty(); ++i)
                if (recorded[ch][latency + i] != expected[ch][i])
                    result.problem = "channel " + std::to_string (ch) + " sample " + std::to_string (i) + ": "
                                   + std::to_string (recorded[ch][latency + i]) + " instead of " + std::to_string (expected[ch][i]);

        if (result.problem.empty())
        {
            std::cout << "route latency " << latency << " samples" << std::endl;
            for (size_t ch = 0; ch < 2; ++ch)
                result.recording[ch].assign (recorded[ch].begin() + (long) latency, recorded[ch].begin() + (long) (latency + length));
            result.matched = true;
            return result;
        }

        if (! retakeWhenDifferent)
            return result;

        std::cout << "take " << take << " differs (" << result.problem << "), playing again" << std::endl;
    }

    return result;
}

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
                std::cout << "---- " << log.getFileName() << "\n" << log.loadFileAsString() << std::endl;

        folder.deleteRecursively();
    }

    // The application sees only the ALSA devices of alsaConfig (none unless a
    // test writes some), and no sound server but the test's own. An empty
    // value unsets a variable (DISPLAY, for no display).
    std::unique_ptr<ChildProcess> startApp (const Environment& extraEnvironment = {}, const std::vector<std::string>& arguments = {})
    {
        Environment environment { { "DISPLAY", display.getName() }, { "HOME", home.getFullPathName().toStdString() },
                                  { "JACK_DEFAULT_SERVER", "orvo-no-server-" + std::to_string (::getpid()) },
                                  { "ALSA_CONFIG_PATH", alsaConfig.getFullPathName().toStdString() },
                                  { "XDG_RUNTIME_DIR", runtimeFolder.getFullPathName().toStdString() } };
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

    // JUCE's dialog for a device that did not open.
    static constexpr auto deviceAlertTitle = "Error when trying to open audio device!";

    VirtualDisplay::Window waitForMainWindow()
    {
        const auto window = display.waitForWindow ("Orvo", 15s);
        EXPECT_TRUE (window.has_value()) << "no window titled Orvo";
        return window.value_or (VirtualDisplay::Window {});
    }

    bool xdotool (std::vector<std::string> arguments)
    {
        arguments.insert (arguments.begin(), "xdotool");
        return runTool (arguments, { { "DISPLAY", display.getName() } }, folder.getChildFile ("xdotool.log"));
    }

    // Picks an item of the window's "Options" menu with the keyboard: the
    // pointer leaves the menu so that the first Down lands on the first item.
    void chooseOption (const VirtualDisplay::Window& window, int item)
    {
        bool menuShown = false;

        for (int attempt = 0; attempt < 3 && ! menuShown; ++attempt)
        {
            ASSERT_TRUE (xdotool ({ "mousemove", std::to_string (window.x + 30), std::to_string (window.y + 14), "sleep", "0.3", "click", "1" }));
            menuShown = display.waitForWindow ("menu", 3s).has_value();
        }

        ASSERT_TRUE (menuShown) << "the Options menu did not open";

        std::vector<std::string> keys { "mousemove", "1", "1", "sleep", "0.3", "key" };
        for (int i = 0; i < item; ++i)
            keys.push_back ("Down");
        keys.push_back ("Return");
        ASSERT_TRUE (xdotool (keys));
    }

    // Accepts the file chooser the menu item opened; it starts at "lastStateFile".
    void acceptFileChooser (const std::string& title)
    {
        ASSERT_TRUE (display.waitForWindow (title, 10s).has_value()) << title;
        ASSERT_TRUE (xdotool ({ "sleep", "0.5", "key", "Return" }));
    }

    juce::Image screenshot()
    {
        const auto shot = folder.getChildFile ("screen.png");
        EXPECT_TRUE (runTool ({ "import", "-window", "root", shot.getFullPathName().toStdString() },
                              { { "DISPLAY", display.getName() } }, folder.getChildFile ("import.log")));
        return juce::ImageFileFormat::loadFrom (shot);
    }

    // Where the editor's top-left corner is on the screen: it fills the window
    // inside its frame, which is as wide on every side, under the title bar.
    static juce::Point<int> editorOrigin (const VirtualDisplay::Window& window, int editorWidth = 1220, int editorHeight = 700)
    {
        const int frame = (window.width - editorWidth) / 2;
        EXPECT_GE (frame, 0);
        return { window.x + frame, window.y + window.height - frame - editorHeight };
    }

    // How far the editor on the screen, its top-left corner at origin, is from
    // a picture of it: the number of pixels that differ, and the largest
    // difference of a colour component.
    static std::pair<int, int> differenceFrom (const juce::Image& screen, juce::Point<int> origin, const juce::Image& picture)
    {
        int differing = 0, largest = 0;

        for (int y = 0; y < picture.getHeight(); ++y)
            for (int x = 0; x < picture.getWidth(); ++x)
            {
                const auto a = screen.getPixelAt (origin.x + x, origin.y + y), b = picture.getPixelAt (x, y);
                const int d = std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                                          std::abs (a.getBlue() - b.getBlue()) });
                differing += d > 0 ? 1 : 0;
                largest = std::max (largest, d);
            }

        return { differing, largest };
    }

    void quit (ChildProcess& app, int signalNumber = SIGTERM)
    {
        app.signal (signalNumber);
        EXPECT_TRUE (exitedCleanly (app.waitForExit (15s)));
    }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvo-app-test", "");
    juce::File home = [this] { folder.getChildFile ("home").createDirectory(); return folder.getChildFile ("home"); }();
    juce::File runtimeFolder = [this] { const auto f = folder.getChildFile ("run"); f.createDirectory(); return f; }();
    juce::File alsaConfig = [this] { const auto f = folder.getChildFile ("asound.conf"); f.create(); return f; }();
    VirtualDisplay display;
};
constexpr int jackBlockSize = 256;

// The application on the JACK server of that name, its ports connected to the loop's.
class JackAppTest : public AppTest
{
protected:
    void startJackd()
    {
        jackd = std::make_unique<ChildProcess> (std::vector<std::string> { "jackd", "--no-realtime", "-n", serverName, "-d", "dummy",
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

    std::unique_ptr<ChildProcess> startAppOnJack (const juce::MemoryBlock& state, const Environment& extraEnvironment = {},
                                                  const std::vector<std::string>& arguments = {})
    {
        writeSettings (home, { { "filterState", state.toBase64Encoding() },
                               { "shouldMuteInput", "0" },
                               { "audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\""
                                               " audioDeviceRate=\"48000\" audioDeviceBufferSize=\"256\""
                                               " useDefaultInputChannels=\"1\" useDefaultOutputChannels=\"1\"/>" } });
        auto environment = extraEnvironment;
        environment["JACK_DEFAULT_SERVER"] = serverName;
        return startApp (environment, arguments);
    }

    const std::string serverName = "orvo-test-" + std::to_string (::getpid());
    std::unique_ptr<ChildProcess> jackd;
    std::optional<JackLoop> loop;
};
} // namespace app_testing
