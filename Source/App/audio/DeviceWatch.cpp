/*
 * On Linux, watches through inotify the folders where sound devices and server sockets appear, and
 * filters the events by name. A match sets a flag and runs the callback on the message loop;
 * takeChange later reads and clears that flag. Elsewhere the constructor watches nothing.
 */
#include "DeviceWatch.h"

#if JUCE_LINUX
 #include <juce_events/juce_events.h>

 #include <sys/inotify.h>
 #include <unistd.h>
#endif

#include <algorithm>
#include <utility>
#include <vector>

namespace orvo::app
{
#if JUCE_LINUX
namespace
{
constexpr auto folderChanges = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM;

struct Place
{
    juce::String folder;
    // Prefixes of the names that matter; an empty list lets every name in the folder count.
    juce::StringArray names;
};

std::vector<Place> places()
{
    // The socket of the JACK server libjack joins, as jackd names it.
    const auto jackServer = juce::SystemStats::getEnvironmentVariable ("JACK_DEFAULT_SERVER", "default");

    // With no JACK_DEFAULT_SERVER and user id 1000, the JACK prefix is "jack_default_1000_".
    std::vector<Place> result {
        // ALSA's devices, and their folder, made with the first sound card.
        { "/dev/snd", {} },
        { "/dev", { "snd" } },
        { "/dev/shm", { "jack_" + jackServer + "_" + juce::String ((int) ::getuid()) + "_" } },
    };

    // PipeWire's socket (its ALSA and JACK services use it) and PulseAudio's folder.
    if (const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {}); runtime.isNotEmpty())
        result.push_back ({ runtime, { "pipewire-", "pulse" } });

    return result;
}
} // namespace

DeviceWatch::DeviceWatch (std::function<void()> onChange)
    : changed (std::move (onChange)), fd (inotify_init1 (IN_NONBLOCK | IN_CLOEXEC))
{
    if (fd < 0)
        return;

    // A folder that cannot be watched, such as one that does not exist, is left out and the others
    // still work.
    for (const auto& place : places())
        if (const auto watch = inotify_add_watch (fd, place.folder.toRawUTF8(), folderChanges); watch >= 0)
            watches[watch] = place.names;

    juce::LinuxEventLoop::registerFdCallback (fd, [this] (int)
    {
        readChanges();
    });
}

DeviceWatch::~DeviceWatch()
{
    if (fd < 0)
        return;

    juce::LinuxEventLoop::unregisterFdCallback (fd);
    ::close (fd);
}

void DeviceWatch::readChanges()
{
    alignas (inotify_event) char buffer[4096];
    bool matters = false;
    ssize_t size = 0;

    // Empties the queue before reporting, so a burst of events makes one callback.
    while ((size = ::read (fd, buffer, sizeof (buffer))) > 0)
    {
        for (auto* at = buffer; at < buffer + size;)
        {
            // Events vary in length: each is a fixed header followed by len bytes of name, so the
            // step to the next one adds both.
            const auto* event = reinterpret_cast<const inotify_event*> (at);
            const auto names = watches.find (event->wd);
            const juce::String name (event->len > 0 ? event->name : "");

            // clang-format off
            if (names != watches.end() && (names->second.isEmpty()
                                           || std::any_of (names->second.begin(), names->second.end(),
                                                           [&] (const auto& start) { return name.startsWith (start); })))
                matters = true;
            // clang-format on

            at += sizeof (inotify_event) + event->len;
        }
    }

    if (matters)
    {
        // Set before the callback, so that takeChange already sees the change if called from
        // there.
        changeSeen = true;
        changed();
    }
}
#else
DeviceWatch::DeviceWatch (std::function<void()>) {}
DeviceWatch::~DeviceWatch() = default;
#endif

bool DeviceWatch::takeChange()
{
    // Without a working watch this is true at each call, so the caller rescans every time; with
    // one, a change is reported once.
    return ! isWatching() || std::exchange (changeSeen, false);
}
} // namespace orvo::app
