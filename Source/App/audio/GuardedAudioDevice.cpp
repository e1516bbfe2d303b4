/*
 * Passes an audio device's calls on to the wrapped one and serves as its callback, so that blocks,
 * errors and stops are noted before the application's callback hears of them. start() resets the
 * notes and stores the callback, the audio thread then updates atomic times and counts, and
 * hasFailed() judges them on the message thread. stop() records whether the device seemed stuck,
 * and close() reads that to choose between closing it and setting it aside. After that inner is
 * empty, and the next open() asks for a new device.
 */
#include "GuardedAudioDevice.h"
#include "DevicePolicy.h"

#include <utility>
#include <vector>

namespace orvo::app
{
namespace
{
// A device that has not delivered a block for this long may be waiting in its
// driver: it is set aside rather than stopped. One that stays silent for the
// longer time has failed; on a loaded machine a working one can pause between.
constexpr juce::uint32 stuckAfterMs = 1000, failedAfterMs = 4000;

// Stopping a device whose thread waits in the driver kills the thread, and
// the process with it: such devices are kept, unused, until the process ends.
void setAside (std::unique_ptr<juce::AudioIODevice> device)
{
    // Allocated and not deleted: a static vector would destroy its devices at exit, and so stop
    // the very threads that must be left alone.
    static auto* const devicesSetAside = new std::vector<std::unique_ptr<juce::AudioIODevice>>();
    devicesSetAside->push_back (std::move (device));
}
} // namespace

GuardedAudioDevice::GuardedAudioDevice (Owner& ownerType, std::unique_ptr<juce::AudioIODevice> device,
                                        const juce::String& outputDeviceName, const juce::String& inputDeviceName, bool deviceMayHang)
    : AudioIODevice (device->getName(), device->getTypeName()),
      type (ownerType), inner (std::move (device)),
      outputName (outputDeviceName), inputName (inputDeviceName), mayHang (deviceMayHang)
{
}

GuardedAudioDevice::~GuardedAudioDevice()
{
    close();
}

juce::String GuardedAudioDevice::getLastError()
{
    // Our own message comes first, as it may concern a device that inner no longer holds.
    return lastError.isNotEmpty() || inner == nullptr ? lastError : inner->getLastError();
}

juce::String GuardedAudioDevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                       double sampleRate, int bufferSizeSamples)
{
    // Devices close themselves before opening again; closing here first sets a stuck one aside.
    close();
    // Asked before a device is made or opened, so a pair of names in quarantine does not reach the
    // driver. An empty message means go ahead.
    lastError = type.quarantineMessage (outputName, inputName);

    if (lastError.isNotEmpty())
        return lastError;

    if (inner == nullptr)
        inner = type.createInnerDevice (outputName, inputName);

    if (inner == nullptr)
        return lastError = texts::deviceNoLongerAvailable (getName());

    const auto startMs = juce::Time::getMillisecondCounter();
    lastError = inner->open (inputChannels, outputChannels, type.opensAtOwnRate() ? 0.0 : sampleRate, bufferSizeSamples);

    // Only an open that failed and also ran past slowOpenMs counts as a hang. A quick refusal
    // keeps inner for the next try.
    if (lastError.isNotEmpty() && mayHang && hasPassed (startMs + slowOpenMs, juce::Time::getMillisecondCounter()))
    {
        setAside (std::move (inner));
        lastError = type.noteHung (outputName, inputName, getName());
    }

    return lastError;
}

void GuardedAudioDevice::close()
{
    stop();

    if (inner == nullptr)
        return;

    // The exchange clears the mark, so it applies to the device set aside here and not to the one
    // a later open() makes.
    if (std::exchange (suspectedStuck, false))
        setAside (std::move (inner));
    else
        inner->close();
}

void GuardedAudioDevice::start (juce::AudioIODeviceCallback* newCallback)
{
    if (newCallback == nullptr)
    {
        stop();
        return;
    }

    if (inner == nullptr || callback.load() == newCallback)
        return;

    stop();
    // The notes are reset before the device starts, as blocks may arrive during inner->start().
    // Counting silence from now gives the device the full limit for its first block.
    const auto nowMs = juce::Time::getMillisecondCounter();
    lastBlockMs.store (nowMs);
    rateCheckMs = nowMs;
    framesSinceCheck.store (0);
    blocksDelivered.store (0);
    failed.store (false);
    callback.store (newCallback);
    inner->start (this);

    // A device that did not start leaves no callback behind, so isPlaying() and hasFailed() both
    // answer false.
    if (! inner->isPlaying())
        callback.store (nullptr);
}

void GuardedAudioDevice::stop()
{
    if (inner == nullptr || callback.load() == nullptr)
        return;

    // Judged while the callback is still set, as isSilentFor() is false without one. The mark then
    // stays until close().
    suspectedStuck = suspectedStuck || (mayHang && isSilentFor (stuckAfterMs));
    // While stopping is set, audioDeviceStopped() is not taken for a failure. The callback is
    // cleared last, so that it still hears that call.
    stopping.store (true);
    inner->stop();
    stopping.store (false);
    callback.store (nullptr);
}

bool GuardedAudioDevice::hasFailed()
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
    // At 48000 Hz with blocks of 512, 200 ms should bring about 9600 frames, and the limit is 4 *
    // 48000 * 0.2 + 8 * 512 = 42496. The slack allows for blocks that arrive in a burst.
    return rate > 0.0 && frames > 4.0 * rate * elapsedMs / 1000.0 + slack;
}

bool GuardedAudioDevice::isSilentFor (juce::uint32 limitMs) const
{
    return callback.load() != nullptr && inner != nullptr && inner->isOpen()
           && hasPassed (lastBlockMs.load() + limitMs, juce::Time::getMillisecondCounter());
}

void GuardedAudioDevice::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                           float* const* outputChannelData, int numOutputChannels,
                                                           int numSamples, const juce::AudioIODeviceCallbackContext& context)
{
    // Relaxed order is enough, as each value is read by itself and guards no other data.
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

void GuardedAudioDevice::audioDeviceAboutToStart (juce::AudioIODevice*)
{
    // JACK stops and starts its device again when its ports' connections change.
    failed.store (false);

    // The callback is given this device, not the wrapped one, so what it asks also goes through
    // the guard.
    if (auto* target = callback.load())
        target->audioDeviceAboutToStart (this);
}

void GuardedAudioDevice::audioDeviceStopped()
{
    // JACK stops its device itself when the server goes away.
    if (! stopping.load())
        failed.store (true);

    if (auto* target = callback.load())
        target->audioDeviceStopped();
}

void GuardedAudioDevice::audioDeviceError (const juce::String& errorMessage)
{
    failed.store (true);

    if (auto* target = callback.load())
        target->audioDeviceError (errorMessage);
}
} // namespace orvo::app
