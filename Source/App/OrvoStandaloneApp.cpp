// The desktop application: JUCE's standalone application and window, with
// additions for live use. The state reaches the settings file shortly after the
// parameters stop changing, so a crash or power cut loses only the last moments;
// SIGTERM / SIGINT quit the way a system quit request does, saving the state;
// the audio device is guarded (AudioDeviceGuard): a device that hangs cannot
// take the application down, one that fails is reopened, and one that does not
// open is reported in the window without a dialog; a filter list file dropped
// onto the window sets the equaliser from it; an OSC server (OscServer) runs
// when asked for; and --headless runs all of it but the window, with no display.

#include <juce_core/system/juce_TargetPlatform.h>

// Before the wrapper, which defines Component as a macro.
#include "OrvoAudioEditor.h"
#include "WindowFit.h"
#include "WorkArea.h"

// JUCE leaves its application class out when the application is customised;
// bring it into this file so the customisation derives from it.
#undef JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP
#define JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP 0
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterApp.cpp>

#include "AudioDeviceGuard.h"
#include "FilterListFile.h"
#include "OscServer.h"

#include <atomic>
#include <iostream>
#include <optional>
#include <variant>

#if JUCE_WINDOWS
 #include "WineRepaints.h"
#endif

#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xlib.h>
 #include <cerrno>
 #include <csignal>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace
{
void logLine (const juce::String& line)
{
    std::cerr << "orvo: " << line << std::endl;
}

constexpr const char* usageText =
R"(Usage: orvo [options]

Runs Orvo's equaliser on the audio device, in its window or, with --headless,
without one.

Options:
  --headless           Run without a window and without a display; the device
                       setup, the state and the snapshots come from the
                       settings file, as the window left them.
  --state FILE         With --headless: keep the equaliser's state in this
                       saved state file (read at the start, written as the
                       settings file would be) instead of the settings file.
  --osc-port N         Listen for OSC messages on UDP port N (see the README).
  --osc-bind ADDRESS   Listen on this address instead of 127.0.0.1. OSC has no
                       authentication: bind beyond localhost only on a
                       trusted network.
  --help               Show this text.
)";

struct CommandLineOptions
{
    bool headless = false, help = false;
    int oscPort = 0;
    juce::String oscBindAddress { "127.0.0.1" };
    juce::File stateFile;
};

// The options, or why they are refused.
std::variant<CommandLineOptions, juce::String> parseCommandLine (const juce::StringArray& args)
{
    CommandLineOptions options;
    bool bindGiven = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const auto value = [&]() -> std::optional<juce::String>
        {
            if (i + 1 >= args.size())
                return std::nullopt;

            return args[++i];
        };

        if (arg == "--headless")
            options.headless = true;
        else if (arg == "--help" || arg == "-h")
            options.help = true;
        else if (arg == "--osc-port")
        {
            const auto port = value();

            if (! port || ! port->containsOnly ("0123456789") || port->getIntValue() < 1 || port->getIntValue() > 65535 || port->length() > 5)
                return juce::String ("--osc-port expects a port number from 1 to 65535");

            options.oscPort = port->getIntValue();
        }
        else if (arg == "--osc-bind")
        {
            const auto address = value();

            if (! address || address->isEmpty())
                return juce::String ("--osc-bind expects an address");

            options.oscBindAddress = *address;
            bindGiven = true;
        }
        else if (arg == "--state")
        {
            const auto path = value();

            if (! path || path->isEmpty())
                return juce::String ("--state expects a file");

            options.stateFile = juce::File::getCurrentWorkingDirectory().getChildFile (*path);
        }
        else
            return "unknown option '" + arg + "' (see --help)";
    }

    if (bindGiven && options.oscPort == 0)
        return juce::String ("--osc-bind needs --osc-port");

    if (options.stateFile != juce::File() && ! options.headless)
        return juce::String ("--state needs --headless: the window loads and saves states from its Options menu");

    return options;
}

#if JUCE_LINUX || JUCE_BSD
// JUCE's window system would crash without an X display to open. A busy
// server now and then refuses a connection, so it is given a second to take one.
bool hasDisplay()
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return false;

    for (int attempt = 0; attempt < 10; ++attempt)
    {
        if (auto* display = XOpenDisplay (nullptr))
        {
            XCloseDisplay (display);
            return true;
        }

        juce::Thread::sleep (100);
    }

    return false;
}
#else
bool hasDisplay()
{
    return true;
}
#endif

class StateAutosave final : private juce::Timer
{
public:
    StateAutosave (juce::StandalonePluginHolder& holderToWatch, std::function<void()> saveState)
        : holder (holderToWatch), save (std::move (saveState))
    {
        // What the processor starts with is what the settings file already holds.
        readValues (lastSeen);
        saved = lastSeen;
        startTimer (pollIntervalMs);
    }

private:
    static constexpr int pollIntervalMs = 250;
    static constexpr int stillPollsBeforeSaving = 6;

    void readValues (std::vector<float>& values) const
    {
        values.clear();

        // The processor is replaced on "Reset to default state", so look it up each time.
        if (auto* processor = holder.processor.get())
            for (auto* parameter : processor->getParameters())
                values.push_back (parameter->getValue());
    }

    void timerCallback() override
    {
        readValues (current);

        if (current != lastSeen)
        {
            std::swap (current, lastSeen);
            stillPolls = 0;
            return;
        }

        if (lastSeen == saved || ++stillPolls < stillPollsBeforeSaving)
            return;

        save();
        saved = lastSeen;
    }

    juce::StandalonePluginHolder& holder;
    std::function<void()> save;
    std::vector<float> current, lastSeen, saved;
    int stillPolls = 0;
};

// Stands another value in for a setting while in scope, without marking the
// settings changed, so that the file is not written for it.
class SettingStandIn final
{
public:
    SettingStandIn (juce::PropertySet& settingsToChange, const juce::String& settingKey, const juce::String& standIn)
        : settings (settingsToChange), key (settingKey)
    {
        const juce::ScopedLock lock (settings.getLock());
        auto& values = settings.getAllProperties();
        original = values.containsKey (key) ? std::optional<juce::String> (values[key]) : std::nullopt;
        values.set (key, standIn);
    }

    ~SettingStandIn()
    {
        const juce::ScopedLock lock (settings.getLock());
        auto& values = settings.getAllProperties();

        if (original.has_value())
            values.set (key, *original);
        else
            values.remove (juce::StringRef (key));
    }

private:
    juce::PropertySet& settings;
    const juce::String key;
    std::optional<juce::String> original;

    JUCE_DECLARE_NON_COPYABLE (SettingStandIn)
};

#if JUCE_LINUX || JUCE_BSD
// The handler only writes a byte into a pipe; the message loop reads it and
// runs the quit request there. (Windows sends its quit requests as messages.)
class QuitSignalRoute final
{
public:
    explicit QuitSignalRoute (std::function<void()> onSignal)
    {
        if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;

        writeEnd.store (fds[1]);

        juce::LinuxEventLoop::registerFdCallback (fds[0], [onSignal = std::move (onSignal)] (int fd)
        {
            char bytes[16];
            while (::read (fd, bytes, sizeof (bytes)) > 0) {}
            onSignal();
        });

        struct sigaction action {};
        action.sa_handler = handleSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;

        for (size_t i = 0; i < signals.size(); ++i)
            sigaction (signals[i], &action, &previousActions[i]);
    }

    ~QuitSignalRoute()
    {
        if (fds[0] < 0)
            return;

        for (size_t i = 0; i < signals.size(); ++i)
            sigaction (signals[i], &previousActions[i], nullptr);

        writeEnd.store (-1);
        juce::LinuxEventLoop::unregisterFdCallback (fds[0]);
        ::close (fds[0]);
        ::close (fds[1]);
    }

private:
    static void handleSignal (int)
    {
        const auto savedErrno = errno;
        [[maybe_unused]] const auto written = ::write (writeEnd.load(), "q", 1);
        errno = savedErrno;
    }

    static inline std::atomic<int> writeEnd { -1 };
    static_assert (std::atomic<int>::is_always_lock_free);

    static constexpr std::array<int, 2> signals { SIGTERM, SIGINT };
    std::array<struct sigaction, 2> previousActions {};
    int fds[2] { -1, -1 };

    JUCE_DECLARE_NON_COPYABLE (QuitSignalRoute)
};
#endif

// What the audio device guard has to tell the user, over the editor's empty
// heading rather than in a dialog: nothing waits for it. Painted as the
// wrapper's own notification bar, with the same way to the settings.
class DeviceNotice final : public Component
{
public:
    explicit DeviceNotice (std::function<void()> openSettings)
    {
        setAlwaysOnTop (true);
        settingsButton.onClick = std::move (openSettings);
        addAndMakeVisible (settingsButton);
    }

    void setText (const juce::String& newText)
    {
        text = newText;
        setVisible (text.isNotEmpty());
        repaint();
    }

    void paint (juce::Graphics& g) override
    {
        const auto area = getLocalBounds().toFloat().reduced (0.5f);
        g.setColour (juce::Colours::lightgoldenrodyellow);
        g.fillRoundedRectangle (area, 6.0f);
        g.setColour (juce::Colours::darkgoldenrod);
        g.drawRoundedRectangle (area, 6.0f, 1.0f);

        g.setColour (juce::Colours::black);
        g.setFont (13.0f);
        g.drawFittedText (text, textArea(), juce::Justification::centredLeft, 3, 0.9f);
    }

    void resized() override
    {
        settingsButton.setBounds (getLocalBounds().removeFromRight (buttonWidth + 2 * margin).reduced (margin).withSizeKeepingCentre (buttonWidth, 24));
    }

private:
    static constexpr int margin = 10, buttonWidth = 80;

    juce::Rectangle<int> textArea() const
    {
        return getLocalBounds().withTrimmedRight (buttonWidth + 2 * margin).reduced (margin, 4);
    }

    juce::String text;
    juce::TextButton settingsButton { "Settings..." };
};

// JUCE's window, also the target of files dropped anywhere on it (the editor
// inside has no drop target of its own): a filter list Orvo makes sets every
// parameter at once; for one it can only approach, the fit's figures are shown
// and it is applied when the user agrees; one it cannot use changes nothing and
// says why in a message box.
class OrvoWindow final : public juce::StandaloneFilterWindow,
                         public juce::FileDragAndDropTarget
{
public:
    OrvoWindow (const juce::String& title, juce::Colour backgroundColour, juce::PropertySet* settings)
        : StandaloneFilterWindow (title, backgroundColour, settings, false, {}, nullptr, {})
    {
        Component::addChildComponent (deviceNotice);
        fitOntoScreen();
    }

    // Below 1 where the screen's work area is too small for the window: the
    // whole window, title bar and editor, is drawn smaller.
    float getDesktopScaleFactor() const override
    {
        return juce::Desktop::getInstance().getGlobalScaleFactor() * (float) fitScale;
    }

    // The top-left corner in the screen's logical pixels, whatever the scale.
    juce::Point<int> getPositionOnScreen() const
    {
        return (getPosition().toDouble() * fitScale).roundToInt();
    }

    void showDeviceNotice (const juce::String& text)
    {
        deviceNotice.setText (text);
        placeDeviceNotice();
    }

    void resized() override
    {
        StandaloneFilterWindow::resized();
        placeDeviceNotice();
    }

    bool isInterestedInFileDrag (const juce::StringArray& files) override
    {
        return files.size() == 1;
    }

    void filesDropped (const juce::StringArray& files, int, int) override
    {
        const juce::File file (files[0]);
        auto* processor = pluginHolder->processor.get();

        if (processor == nullptr)
            return;

        const auto list = readFilterList (file, true);

        if (! list.settings)
        {
            juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                              .withIconType (juce::MessageBoxIconType::WarningIcon)
                                              .withTitle ("Orvo cannot use this filter list")
                                              .withMessage (file.getFileName() + ": " + list.error)
                                              .withButton ("OK"),
                                          nullptr);
            return;
        }

        if (! list.fitted)
        {
            applyFilterList (*processor, *list.settings);
            return;
        }

        const Component::SafePointer<OrvoWindow> window (this);
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                          .withTitle ("Fit this filter list to Orvo's bands?")
                                          .withMessage (file.getFileName() + ": Orvo's six bands cannot make this list exactly ("
                                                        + list.error + ").\n\nSet to come as close as they can, they differ from it by "
                                                        + juce::String (list.deviation.describe()) + ".")
                                          .withButton ("Apply")
                                          .withButton ("Cancel"),
                                      [window, settings = *list.settings] (int button)
                                      {
                                          if (button == 1 && window != nullptr && window->pluginHolder->processor != nullptr)
                                              applyFilterList (*window->pluginHolder->processor, settings);
                                      });
    }

private:
    // JUCE's wrapper centres the window on the whole screen, or puts it back
    // where it was, whatever its size: it goes inside the work area instead,
    // scaled down when it does not fit there.
    void fitOntoScreen()
    {
        const auto& displays = juce::Desktop::getInstance().getDisplays();
        std::optional<window_fit::Point> saved;

        if (auto* settings = pluginHolder->settings.get(); settings != nullptr && settings->containsKey ("windowX") && settings->containsKey ("windowY"))
            saved = window_fit::Point { (double) settings->getIntValue ("windowX"), (double) settings->getIntValue ("windowY") };

        const auto* display = saved.has_value() ? displays.getDisplayForRect (juce::Rectangle<int> ((int) saved->x, (int) saved->y, getWidth(), getHeight()))
                                                : displays.getPrimaryDisplay();

        if (display == nullptr)
            return;

        auto area = display->userArea;

        if (const auto workArea = findDesktopWorkArea())
            if (const auto inside = area.getIntersection (displays.physicalToLogical (*workArea)); ! inside.isEmpty())
                area = inside;

        const auto placement = window_fit::place (getWidth(), getHeight(),
                                                  { (double) area.getX(), (double) area.getY(), (double) area.getWidth(), (double) area.getHeight() },
                                                  saved);

        if (placement.scale != fitScale)
        {
            fitScale = placement.scale;

            // The native window takes its scale when it is made.
            removeFromDesktop();
            addToDesktop();
        }

        setTopLeftPosition (placement.x, placement.y);
    }

    void placeDeviceNotice()
    {
        auto* processor = getAudioProcessor();

        if (auto* editor = dynamic_cast<OrvoAudioEditor*> (processor != nullptr ? processor->getActiveEditor() : nullptr))
            deviceNotice.setBounds (getLocalArea (editor, editor->getFreeHeadingArea()));
    }

    double fitScale = 1.0;
    DeviceNotice deviceNotice { [this] { pluginHolder->showAudioSettingsDialog(); } };
};

class OrvoStandaloneApp final : public juce::StandaloneFilterApp
{
public:
    juce::StandaloneFilterWindow* createWindow() override
    {
        // As JUCE's own, but the window takes dropped filter lists.
        return new OrvoWindow (getApplicationName(),
                               juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                               appProperties.getUserSettings());
    }

    void initialise (const juce::String&) override
    {
        const auto parsed = parseCommandLine (getCommandLineParameterArray());

        if (const auto* refusal = std::get_if<juce::String> (&parsed))
            return refuseToStart (*refusal, 2);

        options = std::get<CommandLineOptions> (parsed);

        if (options.help)
        {
            std::cout << usageText;
            return refuseToStart ({}, 0);
        }

        if (! options.headless && ! hasDisplay())
            return refuseToStart ("there is no display to show the window on (DISPLAY is not set or cannot be opened); "
                                  "run 'orvo --headless' to run without a window", 1);

       #if JUCE_LINUX || JUCE_BSD
        quitSignals.emplace ([this] { systemRequestedQuit(); });
       #elif JUCE_WINDOWS
        keepRepaintingUnderWine();
       #endif
        auto& settings = *appProperties.getUserSettings();
        auto savedSetup = settings.getXmlValue ("audioSetup");

        {
            // The wrapper opens the saved device while it builds the window,
            // before the device types can be guarded: it finds no device to open.
            const SettingStandIn noDeviceYet (settings, "audioSetup", AudioDeviceGuard::noDeviceSetup());

            if (options.headless)
                headlessHolder = std::make_unique<juce::StandalonePluginHolder> (&settings, false);
            else
                StandaloneFilterApp::initialise ({});
        }

        auto& holder = getHolder();

        if (options.headless)
        {
            // Nobody can unmute the input without the window: a headless equaliser always passes it.
            if (settings.containsKey ("shouldMuteInput"))
                savedMuteInput = settings.getValue ("shouldMuteInput");

            holder.getMuteInputValue() = false;

            if (options.stateFile != juce::File() && ! loadStateFile (*holder.processor))
                return refuseToStart ("cannot read the state file '" + options.stateFile.getFullPathName() + "'", 1);
        }

        standInSetup = holder.deviceManager.createStateXml();
        devices.emplace (holder.deviceManager, logLine);
        devices->onNotice = [this] (const juce::String& text)
        {
            if (auto* window = dynamic_cast<OrvoWindow*> (mainWindow.get()))
                window->showDeviceNotice (text);
        };
        devices->openSavedSetup (std::move (savedSetup), holder.getNumInputChannels(), holder.getNumOutputChannels());
        autosave.emplace (holder, [this] { saveState(); });

        if (options.oscPort != 0)
        {
            osc.emplace ([this] { return getHolder().processor.get(); }, settings, logLine);

            if (const auto error = osc->start (options.oscBindAddress, options.oscPort); error.isNotEmpty())
                return refuseToStart (error, 1);
        }

        if (options.headless)
            logLine ("running headless");
    }

    void systemRequestedQuit() override
    {
        if (headlessHolder == nullptr)
            return StandaloneFilterApp::systemRequestedQuit();

        saveState();
        quit();
    }

    void shutdown() override
    {
        osc.reset();
        autosave.reset();
        devices.reset();

        if (mainWindow != nullptr || headlessHolder != nullptr)
        {
            // Without a saved setup and no device chosen since, the wrapper would
            // save the stand-in; it saves no setup then, as JUCE's wrapper does.
            const auto chosen = getHolder().deviceManager.createStateXml();
            const bool noneChosen = chosen != nullptr && chosen->isEquivalentTo (standInSetup.get(), true);
            std::optional<juce::Point<int>> position;
            if (auto* window = dynamic_cast<OrvoWindow*> (mainWindow.get()))
                position = window->getPositionOnScreen();

            mainWindow = nullptr;
            headlessHolder = nullptr;

            auto& settings = *appProperties.getUserSettings();

            if (noneChosen)
                settings.setValue ("audioSetup", juce::var());

            // JUCE's window saved its position in its own units, which its scale changes.
            if (position.has_value())
            {
                settings.setValue ("windowX", position->x);
                settings.setValue ("windowY", position->y);
            }

            if (options.headless && savedMuteInput.has_value())
                settings.setValue ("shouldMuteInput", *savedMuteInput);
            else if (options.headless)
                settings.removeValue ("shouldMuteInput");
        }

        StandaloneFilterApp::shutdown();
       #if JUCE_LINUX || JUCE_BSD
        quitSignals.reset();
       #endif
    }

private:
    juce::StandalonePluginHolder& getHolder()
    {
        return headlessHolder != nullptr ? *headlessHolder : *mainWindow->pluginHolder;
    }

    // Says why on standard error, and ends with this exit status.
    void refuseToStart (const juce::String& reason, int exitStatus)
    {
        if (reason.isNotEmpty())
            logLine (reason);

        setApplicationReturnValue (exitStatus);
        quit();
    }

    bool loadStateFile (juce::AudioProcessor& processor) const
    {
        juce::MemoryBlock block;

        if (! options.stateFile.existsAsFile() || ! options.stateFile.loadFileAsData (block))
            return false;

        processor.setStateInformation (block.getData(), (int) block.getSize());
        return true;
    }

    // The state goes to the settings file, or to the --state file.
    void saveState()
    {
        auto& holder = getHolder();

        if (options.stateFile == juce::File())
        {
            holder.savePluginState();
            appProperties.getUserSettings()->saveIfNeeded();
            return;
        }

        juce::MemoryBlock block;
        holder.processor->getStateInformation (block);
        const juce::TemporaryFile temporary (options.stateFile);

        if (! temporary.getFile().replaceWithData (block.getData(), block.getSize()) || ! temporary.overwriteTargetFileWithTemporary())
            logLine ("cannot write the state file '" + options.stateFile.getFullPathName() + "'");
    }

    CommandLineOptions options;
    std::optional<juce::String> savedMuteInput;
   #if JUCE_LINUX || JUCE_BSD
    std::optional<QuitSignalRoute> quitSignals;
   #endif
    std::unique_ptr<juce::StandalonePluginHolder> headlessHolder;
    std::unique_ptr<juce::XmlElement> standInSetup;
    std::optional<AudioDeviceGuard> devices;
    std::optional<StateAutosave> autosave;
    std::optional<OscServer> osc;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new OrvoStandaloneApp();
}
