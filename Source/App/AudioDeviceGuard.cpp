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
// A device missing at start is tried every second at first, then less often:
// each try scans the devices, which costs a busy machine a few per cent of a core.
constexpr int quickAttemptsAtStart = 10;
constexpr juce::uint32 slowAttemptIntervalMs = 5000;
constexpr int checkIntervalMs = 250;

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

// Why the device did not open, for someone who does not know its driver's words.
juce::String plainReason (juce::AudioDeviceManager& manager, const WantedDevice& wanted, const juce::String& error)
{
    const auto* type = findType (manager, wanted.typeName);

    if (type == nullptr || ! lists (*type, wanted.name))
        return DevicePolicy::forType (wanted.typeName).notListedReason;

    // JUCE's ALSA device finds no channels on a device whose sound server or driver is missing.
    if (error == "no channels")
        return plugin::texts::app::deviceHasNoChannels;

    if (error.isEmpty())
        return plugin::texts::app::deviceDidNotStart;

    return error.upToFirstOccurrenceOf ("\n", false, false).trimCharactersAtEnd (".!");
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
}

AudioDeviceGuard::~AudioDeviceGuard()
{
    stopTimer();
}

void AudioDeviceGuard::openSavedSetup (DeviceSetupStandIn& standIn, int numInputChannels, int numOutputChannels)
{
    // Once the message loop runs, so that the window shows while a device takes its time.
    pendingOpen = PendingOpen { standIn.handOver (manager), numInputChannels, numOutputChannels };
    startTimer (checkIntervalMs);
}

void AudioDeviceGuard::timerCallback()
{
    if (pendingOpen.has_value())
        openAtStart();
    else
        checkCurrentDevice();

    if (notice.isNotEmpty() && manager.getCurrentAudioDevice() != nullptr)
        notify ({});
}

void AudioDeviceGuard::openAtStart()
{
    auto& open = *pendingOpen;
    const auto attemptMs = juce::Time::getMillisecondCounter();

    if (open.chosenSetup.has_value())
    {
        // Not under a dialog: the audio settings would change under the user's hands.
        if (! hasPassed (open.nextAttemptMs, attemptMs) || juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
            return;

        // The user chose a device meanwhile; the settings report on it.
        if (chosenSetupText() != *open.chosenSetup)
        {
            pendingOpen.reset();
            notify ({});
            return;
        }

        open.nextAttemptMs = attemptMs + reconnectIntervalMs;

        // As on reconnecting: a JACK server seen back is joined at the next attempt.
        const auto wanted = wantedDevice (manager, open.setup.get());

        if (auto* type = findType (manager, wanted.typeName))
        {
            type->scanForDevices();

            if (DevicePolicy::forType (wanted.typeName).joinsServerLater && lists (*type, wanted.name) && ! std::exchange (open.deviceListed, true))
                return;
        }
    }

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

    // A device that left the list meanwhile keeps the notice that named it.
    if (wanted.name.isNotEmpty())
        notify (plugin::texts::app::deviceCannotOpen (wanted.name, wanted.typeName, plainReason (manager, wanted, error)));

    open.chosenSetup = chosenSetupText();
    open.nextAttemptMs = juce::Time::getMillisecondCounter()
                       + (++open.attempts < quickAttemptsAtStart ? reconnectIntervalMs : slowAttemptIntervalMs);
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
        reconnection = Reconnection { manager.getCurrentAudioDeviceType(), chosenSetupText(), manager.getAudioDeviceSetup(),
                                      juce::Time::getMillisecondCounter() + reconnectIntervalMs };
        manager.closeAudioDevice();
    }
    else if (device->hasDelivered())
    {
        reconnection.reset();
    }
}

void AudioDeviceGuard::tryToReconnect()
{
    if (! hasPassed (reconnection->nextAttemptMs, juce::Time::getMillisecondCounter()))
        return;

    // The user chose another device meanwhile.
    if (manager.getCurrentAudioDeviceType() != reconnection->typeName || chosenSetupText() != reconnection->chosenSetup)
    {
        reconnection.reset();
        return;
    }

    reconnection->nextAttemptMs = juce::Time::getMillisecondCounter() + reconnectIntervalMs;
    const auto setup = reconnection->setup;

    // A JACK server that has just come back lists its ports anew. jackd can
    // leave a client that joins it in its first moments stalled, so a server
    // seen back is joined at the next attempt.
    if (auto* type = manager.getCurrentDeviceTypeObject())
    {
        type->scanForDevices();
        const auto listed = type->getDeviceNames (false).contains (setup.outputDeviceName)
                         || type->getDeviceNames (true).contains (setup.inputDeviceName);

        if (DevicePolicy::forType (type->getTypeName()).joinsServerLater && listed && ! std::exchange (reconnection->deviceListed, true))
            return;
    }

    if (manager.setAudioDeviceSetup (setup, false).isEmpty() && manager.getCurrentAudioDevice() != nullptr)
        logCurrentDevice ("reopened");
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
