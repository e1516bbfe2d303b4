#pragma once

// A device type wrapped by the guard (AudioDeviceGuard.h): its devices are
// guarded ones (GuardedAudioDevice.h), the application's own stands in for the
// type's where its policy says so, and a device that hung is kept from opening
// again for a while.

#include "DevicePolicy.h"
#include "GuardedAudioDevice.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <map>
#include <memory>

namespace orvo::app
{
class GuardedAudioDeviceType final : public juce::AudioIODeviceType,
                                     private GuardedAudioDevice::Owner,
                                     private juce::AudioIODeviceType::Listener
{
public:
    GuardedAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> typeToGuard, std::shared_ptr<const bool> guardOpensWithoutRate);
    ~GuardedAudioDeviceType() override;

    void scanForDevices() override { inner->scanForDevices(); }
    juce::StringArray getDeviceNames (bool wantInputNames) const override { return inner->getDeviceNames (wantInputNames); }
    int getDefaultDeviceIndex (bool forInput) const override { return inner->getDefaultDeviceIndex (forInput); }
    bool hasSeparateInputsAndOutputs() const override { return inner->hasSeparateInputsAndOutputs(); }

    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

private:
    std::unique_ptr<juce::AudioIODevice> createInnerDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    // Set by the guard while it opens a setup that names no rate.
    bool opensAtOwnRate() const override { return policy.opensAtOwnRate && *openingWithoutRate; }

    // A device that hung is not opened again for a while (longer each time),
    // as every try leaves one more thread waiting in its driver.
    juce::String quarantineMessage (const juce::String& outputDeviceName, const juce::String& inputDeviceName) const override;
    juce::String noteHung (const juce::String& outputDeviceName, const juce::String& inputDeviceName, const juce::String& deviceName) override;

    void audioDeviceListChanged() override;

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
} // namespace orvo::app
