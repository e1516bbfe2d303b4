#pragma once

// Tells the audio-device guard when something changed where audio devices come
// from, so that a device that is missing is tried again then, rather than
// scanned for over and over: a sound card added or opened to the user, a sound
// server's or a JACK server's socket made or removed.

#include <juce_core/juce_core.h>

#include <functional>
#include <map>

namespace orvo::app
{
class DeviceWatch final
{
public:
    // onChange is called on the message thread at each change seen.
    explicit DeviceWatch (std::function<void()> onChange);
    ~DeviceWatch();

    // Where nothing can be watched (not Linux, or no folder could be), any
    // moment may have brought a device.
    bool isWatching() const noexcept { return ! watches.empty(); }

    // Whether a change came since the last call (always, when not watching).
    bool takeChange();

private:
   #if JUCE_LINUX
    void readChanges();

    const std::function<void()> changed;
    const int fd;
   #endif
    // Each watched folder, with the starts of the names in it that matter (none: every name).
    std::map<int, juce::StringArray> watches;
    bool changeSeen = false;

    JUCE_DECLARE_NON_COPYABLE (DeviceWatch)
};
} // namespace orvo::app
