#pragma once

// What the desktop application's audio-device guard must know of a device type:
// each driver's rules, chosen once per type by its name, so that the guard and
// the devices read rules rather than names; and the times they share.

#include "DeviceTexts.h"

#include <juce_core/juce_core.h>

namespace orvo::app
{
// The guard tries a device that does not open again this often at first, and never sooner.
inline constexpr juce::uint32 reconnectIntervalMs = 1000;

// JUCE's ALSA device waits five seconds for its first block before it fails;
// an open that failed this late left its thread waiting in the driver.
inline constexpr juce::uint32 slowOpenMs = 1000;

// Whether the millisecond counter has reached timeMs, across its wrap.
inline bool hasPassed (juce::uint32 timeMs, juce::uint32 nowMs) noexcept
{
    return (juce::int32) (nowMs - timeMs) >= 0;
}

// JUCE's name for the JACK device type, which the application's own JACK device takes too.
inline constexpr auto jackTypeName = "JACK";

struct DevicePolicy
{
    // The device's thread can wait for good in its driver (ALSA): a device
    // that stops delivering is set aside, never stopped, and one slow to
    // open is not tried again for a while. Otherwise it is closed.
    bool mayHangInDriver = true;

    // The application's own device stands in for the type's (JackDevice.h).
    bool ownDevice = false;

    // A server seen back is joined one reconnect attempt later: jackd can
    // leave a client that joins it in its first moments stalled.
    bool joinsServerLater = false;

    // Given no rate, the device opens at its own (WASAPI's shared-mode rate),
    // where JUCE would pick 44.1 kHz and leave the system to resample.
    bool opensAtOwnRate = false;

    // Why a device the type does not list cannot open, in plain words.
    const char* notListedReason = texts::deviceNotListed;

    static DevicePolicy forType (const juce::String& typeName)
    {
        if (typeName == jackTypeName)
        {
           #if JUCE_LINUX
            constexpr bool ownDevice = true;
           #else
            constexpr bool ownDevice = false;
           #endif
            return { ! ownDevice, ownDevice, true, false, texts::noJackServer };
        }

        if (typeName.startsWith ("Windows Audio"))
            return { true, false, false, true };

        return {};
    }
};
} // namespace orvo::app
