// JUCE's X11 classes, and the X headers they need, come with this option.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "QueuedXEvents.h"

#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace orvo::app
{
namespace
{
void handleQueuedEvents()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

    if (display == nullptr)
        return;

    auto& x11 = *juce::X11Symbols::getInstance();
    bool queued = false;
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        // Xlib's own queue, read without a call to the system: a wait for an
        // answer puts there all it read before the answer came.
        queued = x11.xEventsQueued (display, QueuedAlready) > 0;
    }

    if (queued)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (x11.xConnectionNumber (display));
}
} // namespace

QueuedXEvents::QueuedXEvents (juce::Component& window)
    : frames (&window, handleQueuedEvents)
{
}
} // namespace orvo::app
