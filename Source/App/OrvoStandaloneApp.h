#pragma once

// The desktop application: JUCE's standalone application and window, with
// additions for live use. The state reaches the settings file shortly after the
// parameters stop changing (StateAutosave); SIGTERM / SIGINT quit the way a
// system quit request does, saving the state (QuitSignalRoute); the audio
// device is guarded (AudioDeviceGuard): a device that hangs cannot take the
// application down, one that fails is reopened, and one that does not open is
// reported in the window without a dialog; a filter list file dropped onto the
// window sets the equaliser from it (OrvoWindow); an OSC server (OscServer)
// runs when asked for, and so does the remote page (RemotePage) that Orvo
// serves to phones and tablets; the window's menu and keys, OSC, the page and
// MIDI controllers (MidiSurface) reach the equaliser through one Controller
// (undo, A/B, bypass, snapshots); and --headless runs all of it but the
// window, with no display.

#include "audio/AudioDeviceGuard.h"
#include "CommandLineOptions.h"
#include "control/Controller.h"
#include "surfaces/midi/MidiSurface.h"
#include "surfaces/osc/OscServer.h"
#include "surfaces/web/RemotePage.h"
#include "StandaloneWrapper.h"
#include "StateAutosave.h"

#if JUCE_LINUX || JUCE_BSD
 #include "QuitSignalRoute.h"
#endif

#include <memory>
#include <optional>

namespace orvo::app
{
class OrvoStandaloneApp final : public juce::StandaloneFilterApp
{
public:
    juce::StandaloneFilterWindow* createWindow() override;
    void initialise (const juce::String&) override;
    void systemRequestedQuit() override;
    void shutdown() override;

private:
    juce::StandalonePluginHolder& getHolder();
    void refuseToStart (const juce::String& reason, int exitStatus);
    bool loadStateFile (juce::AudioProcessor& processor) const;
    void saveState();

    CommandLineOptions options;
    std::optional<juce::String> savedMuteInput;
   #if JUCE_LINUX || JUCE_BSD
    std::optional<QuitSignalRoute> quitSignals;
   #endif
    std::unique_ptr<juce::StandalonePluginHolder> headlessHolder;
    std::optional<DeviceSetupStandIn> deviceSetup;
    std::optional<AudioDeviceGuard> devices;
    std::optional<Controller> controller;
    std::optional<StateAutosave> autosave;
    std::optional<MidiSurface> midi;
    std::optional<OscServer> osc;
    std::optional<RemotePage> remotePage;
};
} // namespace orvo::app
