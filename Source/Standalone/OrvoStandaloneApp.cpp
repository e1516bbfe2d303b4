// The desktop application: JUCE's standalone application and window, with
// additions for live use. The state reaches the settings file shortly after the
// parameters stop changing, so a crash or power cut loses only the last moments;
// SIGTERM / SIGINT quit the way a system quit request does, saving the state;
// the audio device is guarded (AudioDeviceGuard): a device that hangs cannot
// take the application down, and one that fails is reopened; and a filter list
// file dropped onto the window sets the equaliser from it.

#include <juce_core/system/juce_TargetPlatform.h>

// JUCE leaves its application class out when the application is customised;
// bring it into this file so the customisation derives from it.
#undef JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP
#define JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP 0
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterApp.cpp>

#include "AudioDeviceGuard.h"
#include "FilterListFile.h"

#include <atomic>
#include <optional>

#if JUCE_WINDOWS
 #include "WineRepaints.h"
#endif

#if JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <csignal>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace
{
class StateAutosave final : private juce::Timer
{
public:
    StateAutosave (juce::StandalonePluginHolder& holderToWatch, juce::PropertiesFile& settingsFile)
        : holder (holderToWatch), settings (settingsFile)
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

        holder.savePluginState();
        settings.saveIfNeeded();
        saved = lastSeen;
    }

    juce::StandalonePluginHolder& holder;
    juce::PropertiesFile& settings;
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

// JUCE's window, also the target of files dropped anywhere on it (the editor
// inside has no drop target of its own): a filter list Orvo makes sets every
// parameter at once; for one it can only approach, the fit's figures are shown
// and it is applied when the user agrees; one it cannot use changes nothing and
// says why in a message box.
class OrvoWindow final : public juce::StandaloneFilterWindow,
                         public juce::FileDragAndDropTarget
{
public:
    using StandaloneFilterWindow::StandaloneFilterWindow;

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
};

class OrvoStandaloneApp final : public juce::StandaloneFilterApp
{
public:
    juce::StandaloneFilterWindow* createWindow() override
    {
        // As JUCE's own, but the window takes dropped filter lists.
        return new OrvoWindow (getApplicationName(),
                               juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                               appProperties.getUserSettings(), false, {}, nullptr, {});
    }

    void initialise (const juce::String& commandLine) override
    {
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
            StandaloneFilterApp::initialise (commandLine);
        }

        auto& holder = *mainWindow->pluginHolder;
        standInSetup = holder.deviceManager.createStateXml();
        devices.emplace (holder.deviceManager);
        devices->openSavedSetup (std::move (savedSetup), holder.getNumInputChannels(), holder.getNumOutputChannels());
        autosave.emplace (holder, settings);
    }

    void shutdown() override
    {
        autosave.reset();
        devices.reset();

        // Without a saved setup and no device chosen since, the wrapper would
        // save the stand-in; it saves no setup then, as JUCE's wrapper does.
        if (mainWindow != nullptr)
        {
            const auto chosen = mainWindow->pluginHolder->deviceManager.createStateXml();
            const bool noneChosen = chosen != nullptr && chosen->isEquivalentTo (standInSetup.get(), true);

            mainWindow = nullptr;

            if (noneChosen)
                appProperties.getUserSettings()->setValue ("audioSetup", juce::var());
        }

        StandaloneFilterApp::shutdown();
       #if JUCE_LINUX || JUCE_BSD
        quitSignals.reset();
       #endif
    }

private:
   #if JUCE_LINUX || JUCE_BSD
    std::optional<QuitSignalRoute> quitSignals;
   #endif
    std::unique_ptr<juce::XmlElement> standInSetup;
    std::optional<AudioDeviceGuard> devices;
    std::optional<StateAutosave> autosave;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new OrvoStandaloneApp();
}
