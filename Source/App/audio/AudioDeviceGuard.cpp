#include "AudioDeviceGuard.h"
#include "DevicePolicy.h"
#include "GuardedAudioDevice.h"
#include "GuardedAudioDeviceType.h"
#include "SettingStandIn.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

namespace orvo::app
{
namespace
{
// A device that does not open is tried every second at first, then less often:
// each try asks its driver, which can cost tens of milliseconds of CPU (ALSA's
// default device in front of a sound server that is not running loads the
// server's client libraries at each try).
constexpr int quickAttempts = 10;
constexpr juce::uint32 slowAttemptIntervalMs = 5000;

// A device missing altogether (not listed, or no sound server behind it) is
// tried again when something changes where devices come from, every second for
// a while (a server takes moments to offer its devices), and otherwise this
// seldom, for what the watch cannot see (a server over the network).
constexpr juce::uint32 missingAttemptIntervalMs = 60000;

// The first attempt waits this long, so that the window shows while a device takes its time.
constexpr juce::uint32 firstAttemptAfterMs = 250;

// A running device is checked this often for a stall.
constexpr int runningCheckIntervalMs = 1000;

juce::AudioIODeviceType* findType (juce::AudioDeviceManager& manager, const juce::String& typeName)
{
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == typeName)
            return type;

    return nullptr;
}

bool lists (const juce::AudioIODeviceType& type, const juce::String& deviceName)
{
    return type.getDeviceNames (false).contains (deviceName) || type.getDeviceNames (true).contains (deviceName);
}

// The device the start opens: the saved one, or else the current type's default.
struct WantedDevice
{
    juce::String typeName, name;
};

WantedDevice wantedDevice (juce::AudioDeviceManager& manager, const juce::XmlElement* savedSetup)
{
    if (savedSetup != nullptr)
    {
        juce::String name;

        for (const auto* attribute : { "audioDeviceName", "audioOutputDeviceName", "audioInputDeviceName" })
            if (name.isEmpty())
                name = savedSetup->getStringAttribute (attribute);

        return { savedSetup->getStringAttribute ("deviceType", manager.getCurrentAudioDeviceType()), name };
    }

    if (auto* type = manager.getCurrentDeviceTypeObject())
        for (const bool input : { false, true })
            if (const auto name = type->getDeviceNames (input)[type->getDefaultDeviceIndex (input)]; name.isNotEmpty())
                return { type->getTypeName(), name };

    return {};
}

// Why the device did not open, for someone who does not know its driver's words,
// and whether it is missing altogether: only a change where devices come from
// brings such a device.
struct Failure
{
    juce::String reason;
    bool deviceMissing = false, deviceListed = true;
};

Failure failureOf (juce::AudioDeviceManager& manager, const WantedDevice& wanted, const juce::String& error)
{
    const auto* type = findType (manager, wanted.typeName);

    if (type == nullptr || ! lists (*type, wanted.name))
        return { DevicePolicy::forType (wanted.typeName).notListedReason, true, false };

    // JUCE's ALSA device finds no channels on a device whose sound server or driver is missing.
    if (error == "no channels")
        return { texts::deviceHasNoChannels, true };

    if (error.isEmpty())
        return { texts::deviceDidNotStart };

    return { error.upToFirstOccurrenceOf ("\n", false, false).trimCharactersAtEnd (".!") };
}
} // namespace

DeviceSetupStandIn::DeviceSetupStandIn (juce::PropertySet& settings, const std::function<void()>& buildWrapper)
    : savedSetup (settings.getXmlValue ("audioSetup"))
{
    const SettingStandIn noDeviceYet (settings, "audioSetup",
                                      "<DEVICESETUP deviceType=\"\" audioOutputDeviceName=\"\" audioInputDeviceName=\"\"/>");
    buildWrapper();
}

std::unique_ptr<juce::XmlElement> DeviceSetupStandIn::handOver (const juce::AudioDeviceManager& manager)
{
    standIn = manager.createStateXml();
    handedOver = true;
    return std::move (savedSetup);
}

bool DeviceSetupStandIn::isStillChosen (const juce::AudioDeviceManager& manager) const
{
    if (! handedOver)
        return true;

    const auto chosen = manager.createStateXml();
    return chosen != nullptr && chosen->isEquivalentTo (standIn.get(), true);
}

void DeviceSetupStandIn::putBack (juce::PropertySet& settings) const
{
    settings.setValue ("audioSetup", savedSetup.get());
}

AudioDeviceGuard::AudioDeviceGuard (juce::AudioDeviceManager& managerToGuard, Log logLine)
    : manager (managerToGuard), log (std::move (logLine))
{
    juce::OwnedArray<juce::AudioIODeviceType> types;
    manager.createAudioDeviceTypes (types);

    while (! manager.getAvailableDeviceTypes().isEmpty())
        manager.removeAudioDeviceType (manager.getAvailableDeviceTypes().getFirst());

    for (auto* type : types)
        manager.addAudioDeviceType (std::make_unique<GuardedAudioDeviceType> (std::unique_ptr<juce::AudioIODeviceType> (type), openingWithoutRate));

    types.clear (false);

    for (auto* type : manager.getAvailableDeviceTypes())
        type->scanForDevices();

    // A device chosen in the settings, opened or closed, is looked at once.
    manager.addChangeListener (this);
}

AudioDeviceGuard::~AudioDeviceGuard()
{
    manager.removeChangeListener (this);
    stopTimer();
}

void AudioDeviceGuard::openSavedSetup (DeviceSetupStandIn& standIn, int numInputChannels, int numOutputChannels)
{
    pendingOpen = PendingOpen { standIn.handOver (manager), numInputChannels, numOutputChannels, {}, {} };
    const auto nowMs = juce::Time::getMillisecondCounter();
    pendingOpen->retries.lastAttemptMs = nowMs;
    pendingOpen->retries.nextAttemptMs = nowMs + firstAttemptAfterMs;
    scheduleCheck();
}

void AudioDeviceGuard::timerCallback()
{
    check();
}

void AudioDeviceGuard::changeListenerCallback (juce::ChangeBroadcaster*)
{
    check();
}

void AudioDeviceGuard::check()
{
    if (pendingOpen.has_value())
        openAtStart();
    else
        checkCurrentDevice();

    if (notice.isNotEmpty() && manager.getCurrentAudioDevice() != nullptr)
        notify ({});

    scheduleCheck();
}

// The timer runs to the next attempt, or to the next check of a running device; otherwise it stops.
void AudioDeviceGuard::scheduleCheck()
{
    const auto* retries = pendingOpen.has_value() ? &pendingOpen->retries : nullptr;

    if (retries == nullptr && reconnection.has_value() && manager.getCurrentAudioDevice() == nullptr)
        retries = &reconnection->retries;

    if (retries != nullptr)
        startTimer (juce::jmax (1, (int) (retries->nextAttemptMs - juce::Time::getMillisecondCounter())));
    else if (manager.getCurrentAudioDevice() != nullptr)
        startTimer (runningCheckIntervalMs);
    else
        stopTimer();
}

void AudioDeviceGuard::openAtStart()
{
    auto& open = *pendingOpen;

    // The user chose a device meanwhile; the settings report on it.
    if (open.chosenSetup.has_value() && chosenSetupText() != *open.chosenSetup)
    {
        pendingOpen.reset();
        notify ({});
        return;
    }

    const auto attemptMs = juce::Time::getMillisecondCounter();

    if (! hasPassed (open.retries.nextAttemptMs, attemptMs))
        return;

    // Not under a dialog: the audio settings would change under the user's hands.
    if (juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
    {
        open.retries.nextAttemptMs = attemptMs + reconnectIntervalMs;
        return;
    }

    open.retries.lastAttemptMs = attemptMs;

    // As on reconnecting: a JACK server seen back is joined at the next attempt.
    if (const auto wanted = wantedDevice (manager, open.setup.get());
        open.chosenSetup.has_value() && joinsNextTime (wanted.typeName, wanted.name, open.retries))
        return;

    *openingWithoutRate = open.setup == nullptr || ! open.setup->hasAttribute ("audioDeviceRate");
    const auto error = manager.initialise (open.numInputChannels, open.numOutputChannels, open.setup.get(), true);
    *openingWithoutRate = false;
    const auto wanted = wantedDevice (manager, open.setup.get());

    // Opened, or there is no device at all to open or to report on.
    if (manager.getCurrentAudioDevice() != nullptr || (wanted.name.isEmpty() && ! open.chosenSetup.has_value()))
    {
        pendingOpen.reset();

        if (manager.getCurrentAudioDevice() != nullptr)
            logCurrentDevice ("opened");
        return;
    }

    // An attempt this slow left a thread waiting in the driver; another would leave one more.
    if (hasPassed (attemptMs + slowOpenMs, juce::Time::getMillisecondCounter()))
    {
        notify (error.replace ("\n\n", " "));
        pendingOpen.reset();
        return;
    }

    const auto failure = failureOf (manager, wanted, error);

    // A device that left the list meanwhile keeps the notice that named it.
    if (wanted.name.isNotEmpty())
        notify (texts::deviceCannotOpen (wanted.name, wanted.typeName, failure.reason));

    open.chosenSetup = chosenSetupText();
    scheduleRetry (open.retries, failure.deviceMissing, failure.deviceListed);
}

// Rescans the device's type when something may have brought a device, or the
// type did not list it; true when a JACK server is seen back just now: jackd
// can leave a client that joins it in its first moments stalled, so it is
// joined at the next attempt, a second later.
bool AudioDeviceGuard::joinsNextTime (const juce::String& typeName, const juce::String& deviceName, Retries& retries)
{
    if (! watch.takeChange() && ! retries.deviceUnlisted)
        return false;

    auto* type = findType (manager, typeName);

    if (type == nullptr)
        return false;

    type->scanForDevices();

    if (! DevicePolicy::forType (typeName).joinsServerLater || ! lists (*type, deviceName) || std::exchange (retries.deviceListed, true))
        return false;

    retries.nextAttemptMs = juce::Time::getMillisecondCounter() + reconnectIntervalMs;
    return true;
}

void AudioDeviceGuard::scheduleRetry (Retries& retries, bool deviceMissing, bool deviceListed)
{
    const auto nowMs = juce::Time::getMillisecondCounter();
    const bool waitsForChange = deviceMissing && watch.isWatching();
    retries.deviceUnlisted = ! deviceListed;

    // A missing device is tried quickly only after a change, other devices after each start too.
    if ((! waitsForChange || retries.sinceChange) && ++retries.attempts < quickAttempts)
    {
        retries.nextAttemptMs = nowMs + reconnectIntervalMs;
        return;
    }

    retries.sinceChange = false;
    retries.nextAttemptMs = nowMs + (waitsForChange ? missingAttemptIntervalMs : slowAttemptIntervalMs);
}

void AudioDeviceGuard::deviceMayHaveCome()
{
    auto* retries = pendingOpen.has_value() ? &pendingOpen->retries : reconnection.has_value() ? &reconnection->retries
                                                                                               : nullptr;

    if (retries == nullptr)
        return;

    retries->attempts = 0;
    retries->sinceChange = true;

    // No sooner than a second after the last attempt: a server that starts makes several files.
    if (const auto soonestMs = retries->lastAttemptMs + reconnectIntervalMs; hasPassed (soonestMs, retries->nextAttemptMs))
        retries->nextAttemptMs = soonestMs;

    scheduleCheck();
}

void AudioDeviceGuard::notify (const juce::String& text)
{
    if (text == notice)
        return;

    notice = text;

    if (notice.isNotEmpty())
        log (notice);

    if (onNotice != nullptr)
        onNotice (notice);
}

juce::String AudioDeviceGuard::chosenSetupText() const
{
    const auto xml = manager.createStateXml();
    return xml != nullptr ? xml->toString() : juce::String();
}

void AudioDeviceGuard::checkCurrentDevice()
{
    auto* device = dynamic_cast<GuardedAudioDevice*> (manager.getCurrentAudioDevice());

    if (device == nullptr)
    {
        if (reconnection.has_value())
            tryToReconnect();

        return;
    }

    if (device->hasFailed())
    {
        logCurrentDevice ("lost");
        const auto lostMs = juce::Time::getMillisecondCounter();
        reconnection = Reconnection { manager.getCurrentAudioDeviceType(), chosenSetupText(), manager.getAudioDeviceSetup(),
                                      Retries { lostMs + reconnectIntervalMs, lostMs } };
        manager.closeAudioDevice();
    }
    else if (device->hasDelivered())
    {
        reconnection.reset();
    }
}

void AudioDeviceGuard::tryToReconnect()
{
    auto& lost = *reconnection;

    // The user chose another device meanwhile.
    if (manager.getCurrentAudioDeviceType() != lost.typeName || chosenSetupText() != lost.chosenSetup)
    {
        reconnection.reset();
        return;
    }

    const auto attemptMs = juce::Time::getMillisecondCounter();

    if (! hasPassed (lost.retries.nextAttemptMs, attemptMs))
        return;

    lost.retries.lastAttemptMs = attemptMs;
    const auto setup = lost.setup;
    const auto deviceName = setup.outputDeviceName.isNotEmpty() ? setup.outputDeviceName : setup.inputDeviceName;

    // A JACK server that has just come back lists its ports anew.
    if (joinsNextTime (lost.typeName, deviceName, lost.retries))
        return;

    const auto error = manager.setAudioDeviceSetup (setup, false);

    if (error.isEmpty() && manager.getCurrentAudioDevice() != nullptr)
    {
        logCurrentDevice ("reopened");
        return;
    }

    const auto failure = failureOf (manager, { lost.typeName, deviceName }, error);
    scheduleRetry (lost.retries, failure.deviceMissing, failure.deviceListed);
}

void AudioDeviceGuard::logCurrentDevice (const juce::String& what)
{
    if (auto* device = manager.getCurrentAudioDevice())
        log ("audio device " + what + ": " + device->getTypeName() + " \"" + device->getName() + "\" at "
             + juce::String (device->getCurrentSampleRate()) + " Hz, " + juce::String (device->getCurrentBufferSizeSamples()) + " frames");
    else
        log ("no audio device " + what);
}
} // namespace orvo::app
