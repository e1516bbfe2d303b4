/*
 * Wraps a type of audio device so that the devices it creates are guarded ones, and passes the
 * wrapped type's list changes on to its own listeners. createDevice() puts a guard around what
 * createInnerDevice() makes, and the guarded device calls back here when it opens, to ask about a
 * quarantine, replace a lost device or report a hang. Quarantines are kept here by pair of names,
 * so they outlast the device that hung.
 */
#include "GuardedAudioDeviceType.h"
#include "GuardedAudioDevice.h"

#if JUCE_LINUX
 #include "JackDevice.h"
#endif

namespace orvo::app
{
namespace
{
// The waits run 10, 20, 40, 80 and 160 s, then stay at 300 s, as 320 is over the limit.
constexpr juce::uint32 firstQuarantineMs = 10000, longestQuarantineMs = 300000;
} // namespace

GuardedAudioDeviceType::GuardedAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> typeToGuard,
                                                std::shared_ptr<const bool> guardOpensWithoutRate)
    : AudioIODeviceType (typeToGuard->getTypeName()),
      inner (std::move (typeToGuard)),
      policy (DevicePolicy::forType (getTypeName())),
      openingWithoutRate (std::move (guardOpensWithoutRate))
{
    inner->addListener (this);
}

GuardedAudioDeviceType::~GuardedAudioDeviceType()
{
    inner->removeListener (this);
}

int GuardedAudioDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    auto* guarded = dynamic_cast<GuardedAudioDevice*> (device);

    if (guarded == nullptr)
        return -1;

    // A device of our own is found by its name, as its type finds its own.
    if (auto* innerDevice = guarded->getInner(); innerDevice != nullptr && ! policy.ownDevice)
        return inner->getIndexOfDevice (innerDevice, asInput);

    return getDeviceNames (asInput).indexOf (asInput ? guarded->getInputName() : guarded->getOutputName());
}

juce::AudioIODevice* GuardedAudioDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName)
{
    if (auto device = createInnerDevice (outputDeviceName, inputDeviceName))
        return new GuardedAudioDevice (*this, std::move (device), outputDeviceName, inputDeviceName, policy.mayHangInDriver);

    return nullptr;
}

std::unique_ptr<juce::AudioIODevice> GuardedAudioDeviceType::createInnerDevice (const juce::String& outputDeviceName,
                                                                                const juce::String& inputDeviceName)
{
   #if JUCE_LINUX
    if (policy.ownDevice)
    {
        // One listed name is enough, as a device may have just an input or just an output side.
        if (! getDeviceNames (false).contains (outputDeviceName) && ! getDeviceNames (true).contains (inputDeviceName))
            return nullptr;

        // The input name goes first here, the reverse of this method's own order. The callback
        // holds this, so the type must outlive its devices.
        return createJackDevice (inputDeviceName, outputDeviceName, [this]
        {
            callDeviceChangeListeners();
        });
    }
   #endif

    return std::unique_ptr<juce::AudioIODevice> (inner->createDevice (outputDeviceName, inputDeviceName));
}

juce::String GuardedAudioDeviceType::quarantineMessage (const juce::String& outputDeviceName, const juce::String& inputDeviceName) const
{
    // The newline keeps the names apart: "ab" with "c" and "a" with "bc" give different keys.
    const auto entry = hungDevices.find (outputDeviceName + "\n" + inputDeviceName);

    if (entry == hungDevices.end() || hasPassed (entry->second.untilMs, juce::Time::getMillisecondCounter()))
        return {};

    return entry->second.message;
}

juce::String GuardedAudioDeviceType::noteHung (const juce::String& outputDeviceName, const juce::String& inputDeviceName,
                                               const juce::String& deviceName)
{
    auto& entry = hungDevices[outputDeviceName + "\n" + inputDeviceName];
    // An entry stays after its time is up, so the next hang of the same pair doubles the last wait
    // instead of beginning again at the first.
    entry.lengthMs = entry.lengthMs == 0 ? firstQuarantineMs : juce::jmin (2 * entry.lengthMs, longestQuarantineMs);
    entry.untilMs = juce::Time::getMillisecondCounter() + entry.lengthMs;
    entry.message = texts::deviceDeliveredNoAudio (deviceName);
    return entry.message;
}

void GuardedAudioDeviceType::audioDeviceListChanged()
{
    callDeviceChangeListeners();
}
} // namespace orvo::app
