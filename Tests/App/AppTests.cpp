#include "AppHarness.h"
#include "OrvoAudioProcessor.h"
#include "../TestSignals.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using namespace app_testing;

juce::MemoryBlock stateWith (const std::map<juce::String, float>& plainValues)
{
    OrvoAudioProcessor processor;
    for (const auto& [id, value] : plainValues)
        setPlainValue (processor, id, value);

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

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

bool exitedCleanly (const std::optional<int>& status)
{
    return status.has_value() && WIFEXITED (*status) && WEXITSTATUS (*status) == 0;
}

class AppTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (HasFailure())
            for (const auto& log : folder.findChildFiles (juce::File::findFiles, false, "*.log"))
                std::cout << "---- " << log.getFileName() << "\n" << log.loadFileAsString() << std::endl;

        folder.deleteRecursively();
    }

    // The application sees only the ALSA devices of alsaConfig (none unless a
    // test writes some), and no sound server but the test's own.
    std::unique_ptr<Process> startApp (const Environment& extraEnvironment = {})
    {
        Environment environment { { "DISPLAY", display.getName() }, { "HOME", home.getFullPathName().toStdString() },
                                  { "JACK_DEFAULT_SERVER", "orvo-no-server-" + std::to_string (::getpid()) },
                                  { "ALSA_CONFIG_PATH", alsaConfig.getFullPathName().toStdString() },
                                  { "XDG_RUNTIME_DIR", runtimeFolder.getFullPathName().toStdString() } };
        for (const auto& [key, value] : extraEnvironment)
            environment[key] = value;

        return std::make_unique<Process> (std::vector<std::string> { ORVO_APP_PATH }, environment, folder.getChildFile ("app.log"));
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

    void quit (Process& app, int signalNumber = SIGTERM)
    {
        app.signal (signalNumber);
        EXPECT_TRUE (exitedCleanly (app.waitForExit (15s)));
    }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvo-app-test", "");
    juce::File home = [this] { folder.getChildFile ("home").createDirectory(); return folder.getChildFile ("home"); }();
    juce::File runtimeFolder = [this] { const auto f = folder.getChildFile ("run"); f.createDirectory(); return f; }();
    juce::File alsaConfig = [this] { const auto f = folder.getChildFile ("asound.conf"); f.create(); return f; }();
    VirtualDisplay display { folder };
};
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
// A JACK client that plays a stereo signal into the application and records
// what comes back, starting both in the same cycle.
class JackLoop
{
public:
    JackLoop (const std::string& serverName, std::array<std::vector<float>, 2> signalToPlay, size_t recordLength)
        : signal (std::move (signalToPlay)), recording { std::vector<float> (recordLength), std::vector<float> (recordLength) }
    {
        // libjack reports each refused connection while the server starts.
        jack_set_error_function ([] (const char*) {});

        jack_status_t status {};
        client = jack_client_open ("orvo-test", (jack_options_t) (JackNoStartServer | JackServerName), &status, serverName.c_str());

        if (client == nullptr)
            return;

        for (size_t ch = 0; ch < 2; ++ch)
        {
            outputs[ch] = jack_port_register (client, ("out_" + std::to_string (ch + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            inputs[ch] = jack_port_register (client, ("in_" + std::to_string (ch + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        }

        jack_set_process_callback (client, process, this);
        jack_set_xrun_callback (client, [] (void* self) { static_cast<JackLoop*> (self)->xrunCount.fetch_add (1); return 0; }, this);
        jack_activate (client);
    }

    ~JackLoop()
    {
        if (client != nullptr)
            jack_client_close (client);
    }

    bool opened() const noexcept { return client != nullptr; }

    bool hasPort (const std::string& name) const { return jack_port_by_name (client, name.c_str()) != nullptr; }

    bool connectTo (const std::string& appClient)
    {
        bool ok = true;
        for (size_t ch = 0; ch < 2; ++ch)
        {
            const auto number = std::to_string (ch + 1);
            ok = ok && jack_connect (client, jack_port_name (outputs[ch]), (appClient + ":in_" + number).c_str()) == 0;
            ok = ok && jack_connect (client, (appClient + ":out_" + number).c_str(), jack_port_name (inputs[ch])) == 0;
        }
        return ok;
    }

    // Plays and records from the start again; the callback sees running false first.
    void start()
    {
        running.store (false);
        juce::Thread::sleep (100);
        position = 0;
        done.store (false);
        for (auto& channel : recording)
            std::fill (channel.begin(), channel.end(), 0.0f);
        running.store (true);
    }

    int xruns() const { return xrunCount.load(); }
    bool finished() const { return done.load(); }
    const std::array<std::vector<float>, 2>& getRecording() const { return recording; }

private:
    static int process (jack_nframes_t numFrames, void* self)
    {
        auto& loop = *static_cast<JackLoop*> (self);
        const auto length = loop.recording[0].size();

        for (size_t ch = 0; ch < 2; ++ch)
        {
            auto* out = static_cast<float*> (jack_port_get_buffer (loop.outputs[ch], numFrames));
            const auto* in = static_cast<const float*> (jack_port_get_buffer (loop.inputs[ch], numFrames));

            for (size_t i = 0; i < numFrames; ++i)
            {
                const auto position = loop.position + i;
                const bool playing = loop.running.load() && position < length;
                out[i] = playing && position < loop.signal[ch].size() ? loop.signal[ch][position] : 0.0f;

                if (playing)
                    loop.recording[ch][position] = in[i];
            }
        }

        if (loop.running.load() && loop.position < length)
        {
            loop.position += numFrames;
            loop.done.store (loop.position >= length);
        }

        return 0;
    }

    jack_client_t* client = nullptr;
    std::array<jack_port_t*, 2> outputs {}, inputs {};
    const std::array<std::vector<float>, 2> signal;
    std::array<std::vector<float>, 2> recording;
    size_t position = 0;
    std::atomic<bool> running { false }, done { false };
    std::atomic<int> xrunCount { 0 };
};
} // namespace

TEST_F (AppTest, LiveAudioThroughJackMatchesTheEngine)
{
    ASSERT_TRUE (display.ready());
    constexpr int blockSize = 256;
    const auto serverName = "orvo-test-" + std::to_string (::getpid());

    Process jackd ({ "jackd", "--no-realtime", "-n", serverName, "-d", "dummy", "-r", "48000", "-p", std::to_string (blockSize) },
                   {}, folder.getChildFile ("jackd.log"));

    const int length = 24000;
    std::array<std::vector<float>, 2> signal { testing_support::noise (length, 1), testing_support::noise (length, 2) };
    std::optional<JackLoop> loop;
    ASSERT_TRUE (eventually ([&] { loop.emplace (serverName, signal, length + 8 * blockSize); return loop->opened(); }, 10s));

    const auto state = stateWith ({ { "b1_on", 1.0f }, { "b1_freq", 1000.0f }, { "b1_gain", 9.0f }, { "b1_q", 1.4f },
                                    { "b5_on", 1.0f }, { "master", -3.0f } });
    writeSettings (home, { { "filterState", state.toBase64Encoding() },
                           { "shouldMuteInput", "0" },
                           { "audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\""
                                           " audioDeviceRate=\"48000\" audioDeviceBufferSize=\"256\""
                                           " useDefaultInputChannels=\"1\" useDefaultOutputChannels=\"1\"/>" } });

    auto app = startApp ({ { "JACK_DEFAULT_SERVER", serverName } });
    waitForMainWindow();
    ASSERT_TRUE (eventually ([&] { return loop->hasPort ("Orvo:in_2") && loop->hasPort ("Orvo:out_2"); }, 10s));
    ASSERT_TRUE (loop->connectTo ("Orvo"));

    OrvoAudioProcessor engine;
    engine.setStateInformation (state.getData(), (int) state.getSize());
    engine.prepareToPlay (48000.0, blockSize);
    juce::AudioBuffer<float> expected (2, length);
    for (int ch = 0; ch < 2; ++ch)
        expected.copyFrom (ch, 0, signal[(size_t) ch].data(), length);
    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += blockSize)
    {
        juce::AudioBuffer<float> block (expected.getArrayOfWritePointers(), 2, start, std::min (blockSize, length - start));
        engine.processBlock (block, midi);
    }

    // A dropout on a loaded machine (an xrun) loses a period: such a take is
    // played again, after a second of silence has flushed the filters' history.
    bool compared = false;

    for (int take = 0; take < 3 && ! compared; ++take)
    {
        const int xrunsBefore = loop->xruns();
        loop->start();
        ASSERT_TRUE (eventually ([&] { return loop->finished(); }, 10s));

        if (loop->xruns() != xrunsBefore)
        {
            std::cout << "xrun during take " << take << ", playing again" << std::endl;
            juce::Thread::sleep (1000);
            continue;
        }

        // The route's latency is where the silence before the signal ends.
        const auto& recorded = loop->getRecording();
        const auto firstSound = std::find_if (recorded[0].begin(), recorded[0].end(), [] (float s) { return s != 0.0f; });
        ASSERT_NE (firstSound, recorded[0].end()) << "nothing came back";
        const auto latency = (size_t) std::distance (recorded[0].begin(), firstSound);
        ASSERT_LE (latency + (size_t) length, recorded[0].size());
        std::cout << "route latency " << latency << " samples" << std::endl;

        for (size_t ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (recorded[ch][latency + (size_t) i], expected.getSample ((int) ch, i)) << "channel " << ch << " sample " << i;

        compared = true;
    }

    EXPECT_TRUE (compared) << "every take had a dropout";
    quit (*app);
}
