#include "AudioDeviceGuard.h"
#include "DevicePolicy.h"

#if JUCE_LINUX
 #include "JackDevice.h"
#endif

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <utility>
#include <vector>

namespace
{
// A device that has not delivered a block for this long may be waiting in its
// driver: it is set aside rather than stopped. One that stays silent for the
// longer time has failed; on a loaded machine a working one can pause between.
constexpr juce::uint32 stuckAfterMs = 1000, failedAfterMs = 4000;
// JUCE's ALSA device waits five seconds for its first block before it fails;
// an open that failed this late left its thread waiting in the driver.
constexpr juce::uint32 slowOpenMs = 1000;
constexpr juce::uint32 firstQuarantineMs = 10000, longestQuarantineMs = 300000;
// A device missing at start is tried every second at first, then less often:
// each try scans the devices, which costs a busy machine a few per cent of a core.
constexpr int quickAttemptsAtStart = 10;
constexpr juce::uint32 slowAttemptIntervalMs = 5000;
constexpr int checkIntervalMs = 250;

bool hasPassed (juce::uint32 timeMs, juce::uint32 nowMs) noexcept
{
    return (juce::int32) (nowMs - timeMs) >= 0;
}

// Stopping a device whose thread waits in the driver kills the thread, and
// the process with it: such devices are kept, unused, until the process ends.
void setAside (std::unique_ptr<juce::AudioIODevice> device)
{
    static auto* const devicesSetAside = new std::vector<std::unique_ptr<juce::AudioIODevice>>();
    devicesSetAside->push_back (std::move (device));
}

class GuardedAudioDeviceType;

class GuardedAudioDevice final : public juce::AudioIODevice,
                                 private juce::AudioIODeviceCallback
{
public:
    GuardedAudioDevice (GuardedAudioDeviceType& ownerType, std::unique_ptr<juce::AudioIODevice> device,
                        const juce::String& outputDeviceName, const juce::String& inputDeviceName, bool deviceMayHang)
        : AudioIODevice (device->getName(), device->getTypeName()),
          type (ownerType), inner (std::move (device)),
          outputName (outputDeviceName), inputName (inputDeviceName), mayHang (deviceMayHang)
    {
    }

    ~GuardedAudioDevice() override
    {
        close();
    }

    juce::AudioIODevice* getInner() const noexcept { return inner.get(); }
    const juce::String& getOutputName() const noexcept { return outputName; }
    const juce::String& getInputName() const noexcept { return inputName; }

    juce::StringArray getOutputChannelNames() override     { return inner != nullptr ? inner->getOutputChannelNames() : juce::StringArray(); }
    juce::StringArray getInputChannelNames() override      { return inner != nullptr ? inner->getInputChannelNames() : juce::StringArray(); }
    juce::Array<double> getAvailableSampleRates() override { return inner != nullptr ? inner->getAvailableSampleRates() : juce::Array<double>(); }
    juce::Array<int> getAvailableBufferSizes() override    { return inner != nullptr ? inner->getAvailableBufferSizes() : juce::Array<int>(); }
    int getDefaultBufferSize() override                    { return inner != nullptr ? inner->getDefaultBufferSize() : 512; }
    int getCurrentBufferSizeSamples() override             { return inner != nullptr ? inner->getCurrentBufferSizeSamples() : 0; }
    double getCurrentSampleRate() override                 { return inner != nullptr ? inner->getCurrentSampleRate() : 0.0; }
    int getCurrentBitDepth() override                      { return inner != nullptr ? inner->getCurrentBitDepth() : 0; }
    juce::BigInteger getActiveOutputChannels() const override { return inner != nullptr ? inner->getActiveOutputChannels() : juce::BigInteger(); }
    juce::BigInteger getActiveInputChannels() const override  { return inner != nullptr ? inner->getActiveInputChannels() : juce::BigInteger(); }
    int getOutputLatencyInSamples() override               { return inner != nullptr ? inner->getOutputLatencyInSamples() : 0; }
    int getInputLatencyInSamples() override                { return inner != nullptr ? inner->getInputLatencyInSamples() : 0; }
    bool hasControlPanel() const override                  { return inner != nullptr && inner->hasControlPanel(); }
    bool showControlPanel() override                       { return inner != nullptr && inner->showControlPanel(); }
    bool setAudioPreprocessingEnabled (bool enabled) override { return inner != nullptr && inner->setAudioPreprocessingEnabled (enabled); }
    int getXRunCount() const noexcept override             { return inner != nullptr ? inner->getXRunCount() : -1; }
    bool isOpen() override                                 { return inner != nullptr && inner->isOpen(); }
    bool isPlaying() override                              { return callback.load() != nullptr && inner != nullptr && inner->isPlaying(); }

    juce::String getLastError() override
    {
        return lastError.isNotEmpty() || inner == nullptr ? lastError : inner->getLastError();
    }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;

    void close() override
    {
        stop();

        if (inner == nullptr)
            return;

        if (std::exchange (suspectedStuck, false))
            setAside (std::move (inner));
        else
            inner->close();
    }

    void start (juce::AudioIODeviceCallback* newCallback) override
    {
        if (newCallback == nullptr)
        {
            stop();
            return;
        }

        if (inner == nullptr || callback.load() == newCallback)
            return;

        stop();
        const auto nowMs = juce::Time::getMillisecondCounter();
        lastBlockMs.store (nowMs);
        rateCheckMs = nowMs;
        framesSinceCheck.store (0);
        blocksDelivered.store (0);
        failed.store (false);
        callback.store (newCallback);
        inner->start (this);

        if (! inner->isPlaying())
            callback.store (nullptr);
    }

    void stop() override
    {
        if (inner == nullptr || callback.load() == nullptr)
            return;

        suspectedStuck = suspectedStuck || (mayHang && isSilentFor (stuckAfterMs));
        stopping.store (true);
        inner->stop();
        stopping.store (false);
        callback.store (nullptr);
    }

    // Whether the running device stopped by itself, reported an error, stalled,
    // or delivers blocks faster than time passes (an ALSA stream whose sound
    // server went away). Called on the message thread at a steady interval.
    bool hasFailed()
    {
        if (callback.load() == nullptr || inner == nullptr)
            return false;

        if (failed.load() || ! inner->isOpen() || isSilentFor (failedAfterMs))
            return true;

        const auto nowMs = juce::Time::getMillisecondCounter();
        const auto elapsedMs = nowMs - rateCheckMs;

        if (elapsedMs < 200)
            return false;

        rateCheckMs = nowMs;
        const auto frames = (double) framesSinceCheck.exchange (0);
        const auto rate = inner->getCurrentSampleRate();
        const auto slack = 8.0 * inner->getCurrentBufferSizeSamples();
        return rate > 0.0 && frames > 4.0 * rate * elapsedMs / 1000.0 + slack;
    }

    bool hasDelivered() const noexcept { return callback.load() != nullptr && blocksDelivered.load() > 0; }

private:
    bool isSilentFor (juce::uint32 limitMs) const
    {
        return callback.load() != nullptr && inner != nullptr && inner->isOpen()
            && hasPassed (lastBlockMs.load() + limitMs, juce::Time::getMillisecondCounter());
    }

    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples, const juce::AudioIODeviceCallbackContext& context) override
    {
        lastBlockMs.store (juce::Time::getMillisecondCounter(), std::memory_order_relaxed);
        framesSinceCheck.fetch_add (numSamples, std::memory_order_relaxed);
        blocksDelivered.fetch_add (1, std::memory_order_relaxed);

        if (auto* target = callback.load())
            target->audioDeviceIOCallbackWithContext (inputChannelData, numInputChannels, outputChannelData,
                                                      numOutputChannels, numSamples, context);
        else
            for (int i = 0; i < numOutputChannels; ++i)
                if (outputChannelData[i] != nullptr)
                    juce::FloatVectorOperations::clear (outputChannelData[i], numSamples);
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override
    {
        // JACK stops and starts its device again when its ports' connections change.
        failed.store (false);

        if (auto* target = callback.load())
            target->audioDeviceAboutToStart (this);
    }

    void audioDeviceStopped() override
    {
        // JACK stops its device itself when the server goes away.
        if (! stopping.load())
            failed.store (true);

        if (auto* target = callback.load())
            target->audioDeviceStopped();
    }

    void audioDeviceError (const juce::String& errorMessage) override
    {
        failed.store (true);

        if (auto* target = callback.load())
            target->audioDeviceError (errorMessage);
    }

    GuardedAudioDeviceType& type;
    std::unique_ptr<juce::AudioIODevice> inner;
    const juce::String outputName, inputName;
    const bool mayHang;
    juce::String lastError;

    std::atomic<juce::AudioIODeviceCallback*> callback { nullptr };
    std::atomic<juce::uint32> lastBlockMs { 0 };
    std::atomic<juce::int64> framesSinceCheck { 0 }, blocksDelivered { 0 };
    std::atomic<bool> failed { false }, stopping { false };
    juce::uint32 rateCheckMs = 0;
    bool suspectedStuck = false;

    JUCE_DECLARE_NON_COPYABLE (GuardedAudioDevice)
};

class GuardedAudioDeviceType final : public juce::AudioIODeviceType,
                                     private juce::AudioIODeviceType::Listener
{
public:
    GuardedAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> typeToGuard, std::shared_ptr<const bool> guardOpensWithoutRate)
        : AudioIODeviceType (typeToGuard->getTypeName()),
          inner (std::move (typeToGuard)),
          policy (DevicePolicy::forType (getTypeName())),
          openingWithoutRate (std::move (guardOpensWithoutRate))
    {
        inner->addListener (this);
    }

    ~GuardedAudioDeviceType() override
    {
        inner->removeListener (this);
    }

    void scanForDevices() override                                   { inner->scanForDevices(); }
    juce::StringArray getDeviceNames (bool wantInputNames) const override { return inner->getDeviceNames (wantInputNames); }
    int getDefaultDeviceIndex (bool forInput) const override         { return inner->getDefaultDeviceIndex (forInput); }
    bool hasSeparateInputsAndOutputs() const override                { return inner->hasSeparateInputsAndOutputs(); }

    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        auto* guarded = dynamic_cast<GuardedAudioDevice*> (device);

        if (guarded == nullptr)
            return -1;

        // A device of our own is found by its name, as its type finds its own.
        if (auto* innerDevice = guarded->getInner(); innerDevice != nullptr && ! policy.ownDevice)
            return inner->getIndexOfDevice (innerDevice, asInput);

        return getDeviceNames (asInput).indexOf (asInput ? guarded->getInputName() : guarded->getOutputName());
    }

    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override
    {
        if (auto device = createInnerDevice (outputDeviceName, inputDeviceName))
            return new GuardedAudioDevice (*this, std::move (device), outputDeviceName, inputDeviceName, policy.mayHangInDriver);

        return nullptr;
    }

    std::unique_ptr<juce::AudioIODevice> createInnerDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName)
    {
       #if JUCE_LINUX
        if (policy.ownDevice)
        {
            if (! getDeviceNames (false).contains (outputDeviceName) && ! getDeviceNames (true).contains (inputDeviceName))
                return nullptr;

            return createJackDevice (inputDeviceName, outputDeviceName, [this] { callDeviceChangeListeners(); });
        }
       #endif

        return std::unique_ptr<juce::AudioIODevice> (inner->createDevice (outputDeviceName, inputDeviceName));
    }

    // Set by the guard while it opens a setup that names no rate.
    bool opensAtOwnRate() const { return policy.opensAtOwnRate && *openingWithoutRate; }

    // A device that hung is not opened again for a while (longer each time),
    // as every try leaves one more thread waiting in its driver.
    juce::String quarantineMessage (const juce::String& outputDeviceName, const juce::String& inputDeviceName) const
    {
        const auto entry = hungDevices.find (outputDeviceName + "\n" + inputDeviceName);

        if (entry == hungDevices.end() || hasPassed (entry->second.untilMs, juce::Time::getMillisecondCounter()))
            return {};

        return entry->second.message;
    }

    juce::String noteHung (const juce::String& outputDeviceName, const juce::String& inputDeviceName, const juce::String& deviceName)
    {
        auto& entry = hungDevices[outputDeviceName + "\n" + inputDeviceName];
        entry.lengthMs = entry.lengthMs == 0 ? firstQuarantineMs : juce::jmin (2 * entry.lengthMs, longestQuarantineMs);
        entry.untilMs = juce::Time::getMillisecondCounter() + entry.lengthMs;
        entry.message = "The audio device \"" + deviceName + "\" opened but delivered no audio.\n\n"
                        "If it is a sound server's device (PipeWire, PulseAudio), check that the server and its "
                        "session manager are running, then choose the device again in Audio/MIDI Settings.";
        return entry.message;
    }

private:
    void audioDeviceListChanged() override
    {
        callDeviceChangeListeners();
    }

    struct Quarantine
    {
        juce::uint32 untilMs = 0, lengthMs = 0;
        juce::String message;
    };

    std::unique_ptr<juce::AudioIODeviceType> inner;
    const DevicePolicy policy;
    const std::shared_ptr<const bool> openingWithoutRate;
    std::map<juce::String, Quarantine> hungDevices;

    JUCE_DECLARE_NON_COPYABLE (GuardedAudioDeviceType)
};

juce::String GuardedAudioDevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                       double sampleRate, int bufferSizeSamples)
{
    // Devices close themselves before opening again; closing here first sets a stuck one aside.
    close();
    lastError = type.quarantineMessage (outputName, inputName);

    if (lastError.isNotEmpty())
        return lastError;

    if (inner == nullptr)
        inner = type.createInnerDevice (outputName, inputName);

    if (inner == nullptr)
        return lastError = "The audio device \"" + getName() + "\" is no longer available.";

    const auto startMs = juce::Time::getMillisecondCounter();
    lastError = inner->open (inputChannels, outputChannels, type.opensAtOwnRate() ? 0.0 : sampleRate, bufferSizeSamples);

    if (lastError.isNotEmpty() && mayHang && hasPassed (startMs + slowOpenMs, juce::Time::getMillisecondCounter()))
    {
        setAside (std::move (inner));
        lastError = type.noteHung (outputName, inputName, getName());
    }

    return lastError;
}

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
        return "it offers no audio channels; the sound server or driver behind it may not be running";

    if (error.isEmpty())
        return "it did not start";

    return error.upToFirstOccurrenceOf ("\n", false, false).trimCharactersAtEnd (".!");
}
} // namespace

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

juce::String AudioDeviceGuard::noDeviceSetup()
{
    return "<DEVICESETUP deviceType=\"\" audioOutputDeviceName=\"\" audioInputDeviceName=\"\"/>";
}

void AudioDeviceGuard::openSavedSetup (std::unique_ptr<juce::XmlElement> savedSetup, int numInputChannels, int numOutputChannels)
{
    // Once the message loop runs, so that the window shows while a device takes its time.
    pendingOpen = PendingOpen { std::move (savedSetup), numInputChannels, numOutputChannels };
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
        notify ("The audio device \"" + wanted.name + "\" (" + wanted.typeName + ") cannot be opened: "
                + plainReason (manager, wanted, error) + ". Orvo keeps trying and plays as soon as it opens.");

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
