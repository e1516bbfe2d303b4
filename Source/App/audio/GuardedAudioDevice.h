/*
 * Declares a device that owns another one and is also its callback, a side kept private so that
 * outside callers do not use it. Queries go to the wrapped device and give neutral values while
 * there is none, which is the case from when a stuck device is set aside until open() gets another
 * from the Owner. The callbacks and the control calls share just the atomic members.
 */
#pragma once

// A device of a guarded type (GuardedAudioDeviceType.h): it watches the device
// it wraps from the message thread, and sets one that may wait in its driver
// aside rather than stopping it.

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>

namespace orvo::app
{
class GuardedAudioDevice final : public juce::AudioIODevice,
                                 private juce::AudioIODeviceCallback
{
public:
    // What the device asks of the type that made it (GuardedAudioDeviceType).
    class Owner
    {
    public:
        virtual ~Owner() = default;

        // Null when there is nothing to make, which open() reports as a device no longer
        // available.
        virtual std::unique_ptr<juce::AudioIODevice> createInnerDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) = 0;
        // When true, open() passes 0.0 in place of the rate it was asked for.
        virtual bool opensAtOwnRate() const = 0;
        // Empty when the pair may be opened now, otherwise the error that open() returns.
        virtual juce::String quarantineMessage (const juce::String& outputDeviceName, const juce::String& inputDeviceName) const = 0;
        // Records the hang and returns the message to show for it.
        virtual juce::String noteHung (const juce::String& outputDeviceName, const juce::String& inputDeviceName, const juce::String& deviceName) = 0;
    };

    // The device must not be null, as its names are read at once. The owner is held by reference
    // and has to outlive this object.
    GuardedAudioDevice (Owner& ownerType, std::unique_ptr<juce::AudioIODevice> device,
                        const juce::String& outputDeviceName, const juce::String& inputDeviceName, bool deviceMayHang);
    ~GuardedAudioDevice() override;

    // Still owned here: open() and close() can set the device aside, so the pointer should not be
    // kept across them.
    juce::AudioIODevice* getInner() const noexcept { return inner.get(); }
    const juce::String& getOutputName() const noexcept { return outputName; }
    const juce::String& getInputName() const noexcept { return inputName; }

    juce::StringArray getOutputChannelNames() override { return inner != nullptr ? inner->getOutputChannelNames() : juce::StringArray(); }
    juce::StringArray getInputChannelNames() override { return inner != nullptr ? inner->getInputChannelNames() : juce::StringArray(); }
    juce::Array<double> getAvailableSampleRates() override { return inner != nullptr ? inner->getAvailableSampleRates() : juce::Array<double>(); }
    juce::Array<int> getAvailableBufferSizes() override { return inner != nullptr ? inner->getAvailableBufferSizes() : juce::Array<int>(); }
    int getDefaultBufferSize() override { return inner != nullptr ? inner->getDefaultBufferSize() : 512; }
    int getCurrentBufferSizeSamples() override { return inner != nullptr ? inner->getCurrentBufferSizeSamples() : 0; }
    double getCurrentSampleRate() override { return inner != nullptr ? inner->getCurrentSampleRate() : 0.0; }
    int getCurrentBitDepth() override { return inner != nullptr ? inner->getCurrentBitDepth() : 0; }
    juce::BigInteger getActiveOutputChannels() const override { return inner != nullptr ? inner->getActiveOutputChannels() : juce::BigInteger(); }
    juce::BigInteger getActiveInputChannels() const override { return inner != nullptr ? inner->getActiveInputChannels() : juce::BigInteger(); }
    int getOutputLatencyInSamples() override { return inner != nullptr ? inner->getOutputLatencyInSamples() : 0; }
    int getInputLatencyInSamples() override { return inner != nullptr ? inner->getInputLatencyInSamples() : 0; }
    bool hasControlPanel() const override { return inner != nullptr && inner->hasControlPanel(); }
    bool showControlPanel() override { return inner != nullptr && inner->showControlPanel(); }
    bool setAudioPreprocessingEnabled (bool enabled) override { return inner != nullptr && inner->setAudioPreprocessingEnabled (enabled); }
    // JUCE uses -1 for a device that cannot count its xruns.
    int getXRunCount() const noexcept override { return inner != nullptr ? inner->getXRunCount() : -1; }
    bool isOpen() override { return inner != nullptr && inner->isOpen(); }
    // Our own callback is asked for too, so this is false after stop() whatever the wrapped device
    // says.
    bool isPlaying() override { return callback.load() != nullptr && inner != nullptr && inner->isPlaying(); }

    juce::String getLastError() override;
    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    void start (juce::AudioIODeviceCallback* newCallback) override;
    void stop() override;

    // Whether the running device stopped by itself, reported an error, stalled,
    // or delivers blocks faster than time passes (an ALSA stream whose sound
    // server went away). Called on the message thread at a steady interval.
    bool hasFailed();

    // Tells a device that merely started from one whose driver works: start() sets the count to 0,
    // and the first block makes this true.
    bool hasDelivered() const noexcept { return callback.load() != nullptr && blocksDelivered.load() > 0; }

private:
    // Measured from the last block, or from start() when none has come yet.
    bool isSilentFor (juce::uint32 limitMs) const;

    // Runs on the audio thread, and adds no lock or allocation of its own to what the callback
    // does.
    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples, const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& errorMessage) override;

    Owner& type;
    std::unique_ptr<juce::AudioIODevice> inner;
    // Kept to make the same pair again in open(), and to name it to the Owner when it hangs.
    const juce::String outputName, inputName;
    // Without this a device is not set aside, however slow or silent it is.
    const bool mayHang;
    juce::String lastError;

    // Null means stopped. The audio thread loads it once for each block.
    std::atomic<juce::AudioIODeviceCallback*> callback { nullptr };
    std::atomic<juce::uint32> lastBlockMs { 0 };
    // The first is emptied at each rate check in hasFailed(), the second runs on until the next
    // start().
    std::atomic<juce::int64> framesSinceCheck { 0 }, blocksDelivered { 0 };
    // stopping is true just around inner->stop(), to tell a stop asked for here from one the
    // device made itself.
    std::atomic<bool> failed { false }, stopping { false };
    // Not atomic, as the audio thread does not touch it.
    juce::uint32 rateCheckMs = 0;
    // Set by stop() and used up by close().
    bool suspectedStuck = false;

    JUCE_DECLARE_NON_COPYABLE (GuardedAudioDevice)
};
} // namespace orvo::app
