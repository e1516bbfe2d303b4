#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace orvo::app
{
// JUCE handles the X server's events when its connection has bytes to read. A
// request that waits for its answer elsewhere (JUCE asks the server about its
// windows every 1.7 s) takes the events that come meanwhile into Xlib's queue,
// and nothing looks there until the next event comes: a file dropped or a key
// pressed just as another program let go of the server (window managers and
// screen grabbers hold it) waited for the pointer to move. At each of the
// window's frames, this hands what waits in that queue to JUCE.
class QueuedXEvents final
{
public:
    explicit QueuedXEvents (juce::Component& window);

private:
    juce::VBlankAttachment frames;
};
} // namespace orvo::app
