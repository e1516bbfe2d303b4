/*
 * Turns a signal into a normal callback through a non-blocking pipe. The constructor has the event
 * loop watch the read end before it installs the handlers, and the destructor restores the
 * previous handlers before it unregisters and closes the pipe.
 */
#include "QuitSignalRoute.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace orvo::app
{
QuitSignalRoute::QuitSignalRoute (std::function<void()> onSignal)
{
    if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    writeEnd.store (fds[1]);

    juce::LinuxEventLoop::registerFdCallback (fds[0], [onSignal = std::move (onSignal)] (int fd)
    {
        char bytes[16];
        // Reads until the pipe is empty, so signals that arrive close together can share one
        // onSignal call.
        while (::read (fd, bytes, sizeof (bytes)) > 0) {}
        onSignal();
    });

    struct sigaction action {};
    action.sa_handler = handleSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    for (size_t i = 0; i < signals.size(); ++i)
        sigaction (signals[i], &action, &previousActions[i]);
}

QuitSignalRoute::~QuitSignalRoute()
{
    if (fds[0] < 0)
        return;

    for (size_t i = 0; i < signals.size(); ++i)
        sigaction (signals[i], &previousActions[i], nullptr);

    writeEnd.store (-1);
    juce::LinuxEventLoop::unregisterFdCallback (fds[0]);
    ::close (fds[0]);
    ::close (fds[1]);
}

void QuitSignalRoute::handleSignal (int)
{
    // The write can change errno, which the interrupted code may be about to read.
    const auto savedErrno = errno;
    [[maybe_unused]] const auto written = ::write (writeEnd.load(), "q", 1);
    errno = savedErrno;
}
} // namespace orvo::app
