#pragma once

// Keeps the desktop application's audio device from taking the application
// down with it, and brings it back when it returns.
//
// JUCE's ALSA thread can block for good inside the driver (a PipeWire stream
// that no session manager links, a capture device that never delivers), and
// stopping it then kills the thread, which aborts the process. The guard wraps
// every device type so that such a device is set aside instead of stopped,
// reports what happened, and reopens the running setup when its device fails
// (a stopped JACK server, an ALSA stream whose sound server went away). What
// differs between drivers comes from each type's DevicePolicy.
//
// It wakes only when there is something to do: a running device is checked
// once a second, a device that does not open is tried again when its time
// comes or when something changed where devices come from (DeviceWatch.h).

#include "DeviceWatch.h"
#include "Log.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>
#include <optional>

namespace orvo::app
{
// JUCE's wrapper opens the saved device setup while it builds its window,
// before the device types can be guarded. This stands a setup with no device
// in for the saved one while the wrapper is built, so that it opens none, and
// keeps the saved one for the guard to open.
class DeviceSetupStandIn final
{
public:
    DeviceSetupStandIn (juce::PropertySet& settings, const std::function<void()>& buildWrapper);

    // Gives up the saved setup, and remembers the manager's as the stand-in.
    std::unique_ptr<juce::XmlElement> handOver (const juce::AudioDeviceManager& manager);

    // Whether the manager still has the stand-in: no device was chosen since,
    // and the wrapper would save the stand-in.
    bool isStillChosen (const juce::AudioDeviceManager& manager) const;

    // Puts back what the wrapper's save of the stand-in replaced: the saved
    // setup when the application stopped before handing it over, else none.
    void putBack (juce::PropertySet& settings) const;

private:
    std::unique_ptr<juce::XmlElement> savedSetup, standIn;
    bool handedOver = false;

    JUCE_DECLARE_NON_COPYABLE (DeviceSetupStandIn)
};

class AudioDeviceGuard final : private juce::Timer,
                               private juce::ChangeListener
{
public:
    // Replaces the manager's device types by guarded ones; the manager must
    // not have a device open yet. Devices opened, lost and reopened, and
    // every notice, make a line each in the log.
    AudioDeviceGuard (juce::AudioDeviceManager& managerToGuard, Log logLine);
    ~AudioDeviceGuard() override;

    // Opens the setup the stand-in kept as JUCE's standalone wrapper does (the
    // default device when there is none or it fails) once the message loop runs.
    // When no device opens, it reports why through onNotice and tries again
    // until one does or the user chooses another in the settings.
    void openSavedSetup (DeviceSetupStandIn& standIn, int numInputChannels, int numOutputChannels);

    // Called with a sentence for the user when the device wanted at start does
    // not open, and with an empty text once that is over.
    std::function<void (const juce::String&)> onNotice;

private:
    // The attempts to open a device that is not there.
    struct Retries
    {
        juce::uint32 nextAttemptMs = 0;
        juce::uint32 lastAttemptMs = 0; // or when the device was lost
        int attempts = 0;               // since the start, or since the last change seen
        bool sinceChange = false;       // a change was seen since the quick attempts after the last one
        bool deviceUnlisted = false;    // its type did not list it at the last attempt
        bool deviceListed = false;      // a JACK server was seen back, to be joined at the next attempt
    };

    struct PendingOpen
    {
        std::unique_ptr<juce::XmlElement> setup;
        int numInputChannels = 0, numOutputChannels = 0;
        // Set once an attempt failed: what the user had chosen then, so that a
        // choice made since ends the attempts.
        std::optional<juce::String> chosenSetup;
        Retries retries;
    };

    struct Reconnection
    {
        juce::String typeName, chosenSetup;
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        Retries retries;
    };

    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void check();
    void openAtStart();
    void notify (const juce::String& text);
    void checkCurrentDevice();
    void tryToReconnect();
    bool joinsNextTime (const juce::String& typeName, const juce::String& deviceName, Retries& retries);
    void scheduleRetry (Retries& retries, bool deviceMissing, bool deviceListed);
    void deviceMayHaveCome();
    void scheduleCheck();
    juce::String chosenSetupText() const;
    void logCurrentDevice (const juce::String& what);

    juce::AudioDeviceManager& manager;
    const Log log;
    DeviceWatch watch { [this]
    {
        deviceMayHaveCome();
    } };
    // Set while a setup that names no rate opens; the guarded types read it.
    const std::shared_ptr<bool> openingWithoutRate = std::make_shared<bool> (false);
    std::optional<PendingOpen> pendingOpen;
    std::optional<Reconnection> reconnection;
    juce::String notice;

    JUCE_DECLARE_NON_COPYABLE (AudioDeviceGuard)
};
} // namespace orvo::app
