#include "OrvoStandaloneApp.h"
#include "window/OrvoWindow.h"
#include "AppTexts.h"

#include <iostream>

#if JUCE_WINDOWS
 #include "window/WineRepaints.h"
#endif

#if JUCE_LINUX
 #include "audio/JackDevice.h"
#endif

#if JUCE_LINUX || JUCE_BSD
 #include <X11/Xlib.h>
#endif

namespace orvo::app
{
namespace
{
void logLine (const juce::String& line)
{
    std::cerr << "orvo: " << line << std::endl;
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
} // namespace

juce::StandaloneFilterWindow* OrvoStandaloneApp::createWindow()
{
    // As JUCE's own, but the window takes dropped filter lists.
    return new OrvoWindow (getApplicationName(),
                           juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                           appProperties.getUserSettings());
}

void OrvoStandaloneApp::initialise (const juce::String&)
{
    const auto parsed = parseCommandLine (getCommandLineParameterArray());

    if (const auto* refusal = std::get_if<juce::String> (&parsed))
        return refuseToStart (*refusal, 2);

    options = std::get<CommandLineOptions> (parsed);

    if (options.help)
    {
        std::cout << texts::usage;
        return refuseToStart ({}, 0);
    }

    if (! options.headless && ! hasDisplay())
        return refuseToStart (texts::noDisplay, 1);

   #if JUCE_LINUX
    // Before JUCE's wrapper first asks libjack for servers.
    silenceJackLibrary();
   #endif
   #if JUCE_LINUX || JUCE_BSD
    quitSignals.emplace ([this]
    {
        systemRequestedQuit();
    });
   #elif JUCE_WINDOWS
    keepRepaintingUnderWine();
   #endif
    auto& settings = *appProperties.getUserSettings();

    deviceSetup.emplace (settings, [&]
    {
        if (options.headless)
            headlessHolder = std::make_unique<juce::StandalonePluginHolder> (&settings, false);
        else
            StandaloneFilterApp::initialise ({});
    });

    auto& holder = getHolder();

    if (options.headless)
    {
        // Nobody can unmute the input without the window: a headless equaliser always passes it.
        if (settings.containsKey ("shouldMuteInput"))
            savedMuteInput = settings.getValue ("shouldMuteInput");

        holder.getMuteInputValue() = false;

        if (options.stateFile != juce::File() && ! loadStateFile (*holder.processor))
            return refuseToStart (texts::cannotReadStateFile (options.stateFile.getFullPathName()), 1);
    }

    devices.emplace (holder.deviceManager, logLine);
    devices->onNotice = [this] (const juce::String& text)
    {
        if (auto* window = dynamic_cast<OrvoWindow*> (mainWindow.get()))
            window->showDeviceNotice (text);
    };
    devices->openSavedSetup (*deviceSetup, holder.getNumInputChannels(), holder.getNumOutputChannels());
    controller.emplace ([this]
    {
        return getHolder().processor.get();
    }, settings);
    autosave.emplace (*controller, [this]
    {
        saveState();
    });
    midi.emplace (*controller, holder.deviceManager, settings, logLine);

    if (options.midiMapFile != juce::File())
        if (const auto imported = midi->importMap (options.midiMapFile); imported.failed())
            return refuseToStart (texts::cannotReadMidiMap (options.midiMapFile.getFullPathName(), imported.getErrorMessage()), 1);

    // A device missing now may come later: it is chosen in the settings dialog then.
    if (options.midiInput.isNotEmpty() && ! midi->openInput (options.midiInput))
        logLine ("MIDI: no input device is called \"" + options.midiInput + "\"");

    if (auto* window = dynamic_cast<OrvoWindow*> (mainWindow.get()))
        window->setSurfaces (&*controller, &*midi);

    if (options.oscPort != 0)
    {
        osc.emplace (*controller, logLine);

        if (const auto error = osc->start (options.oscBindAddress, options.oscPort); error.isNotEmpty())
            return refuseToStart (error, 1);
    }

    if (options.webPort != 0)
    {
        remotePage.emplace (*controller, [this]
        {
            return getHolder().processor.get();
        }, settings, logLine);

        if (const auto error = remotePage->start (options.webBindAddress, options.webPort, options.webNewToken); error.isNotEmpty())
            return refuseToStart (error, 1);

        if (auto* window = dynamic_cast<OrvoWindow*> (mainWindow.get()))
            window->setRemotePage (&*remotePage);
    }

    if (options.headless)
        logLine ("running headless");
}

void OrvoStandaloneApp::systemRequestedQuit()
{
    if (headlessHolder == nullptr)
        return StandaloneFilterApp::systemRequestedQuit();

    saveState();
    quit();
}

void OrvoStandaloneApp::shutdown()
{
    if (auto* window = dynamic_cast<OrvoWindow*> (mainWindow.get()))
        window->setRemotePage (nullptr);

    remotePage.reset();
    osc.reset();
    autosave.reset();

    if (auto* window = dynamic_cast<OrvoWindow*> (mainWindow.get()))
        window->setSurfaces (nullptr, nullptr);

    if (controller.has_value())
        controller->saveSettings();

    midi.reset();
    controller.reset();
    devices.reset();

    if (mainWindow != nullptr || headlessHolder != nullptr)
    {
        // With no device chosen since, the wrapper would save the stand-in: the
        // settings keep what they held instead (no setup, as JUCE's wrapper saves
        // when there was none).
        const bool noneChosen = deviceSetup->isStillChosen (getHolder().deviceManager);
        std::optional<juce::Point<int>> position;
        if (auto* window = dynamic_cast<OrvoWindow*> (mainWindow.get()))
            position = window->getPositionOnScreen();

        mainWindow = nullptr;
        headlessHolder = nullptr;

        auto& settings = *appProperties.getUserSettings();

        if (noneChosen)
            deviceSetup->putBack (settings);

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

juce::StandalonePluginHolder& OrvoStandaloneApp::getHolder()
{
    return headlessHolder != nullptr ? *headlessHolder : *mainWindow->pluginHolder;
}

// Says why on standard error, and ends with this exit status.
void OrvoStandaloneApp::refuseToStart (const juce::String& reason, int exitStatus)
{
    if (reason.isNotEmpty())
        logLine (reason);

    setApplicationReturnValue (exitStatus);
    quit();
}

bool OrvoStandaloneApp::loadStateFile (juce::AudioProcessor& processor) const
{
    juce::MemoryBlock block;

    if (! options.stateFile.existsAsFile() || ! options.stateFile.loadFileAsData (block))
        return false;

    processor.setStateInformation (block.getData(), (int) block.getSize());
    return true;
}

// The state goes to the settings file, or to the --state file.
void OrvoStandaloneApp::saveState()
{
    auto& holder = getHolder();

    if (controller.has_value())
        controller->saveSettings();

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
        logLine (texts::cannotWriteStateFile (options.stateFile.getFullPathName()));
}
} // namespace orvo::app
