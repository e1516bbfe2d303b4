#pragma once

// Ports on the loopback address that nothing listens on, for a server a test
// starts: the system picks one, and it is free again once the probe goes.

#include <juce_core/juce_core.h>

namespace testing_support
{
inline int freeUdpPort()
{
    juce::DatagramSocket probe (false);
    probe.bindToPort (0, "127.0.0.1");
    return probe.getBoundPort();
}

inline int freeTcpPort()
{
    juce::StreamingSocket probe;
    probe.createListener (0, "127.0.0.1");
    return probe.getBoundPort();
}
} // namespace testing_support
