#pragma once

// Orvo's OSC server (UDP): the address space of OscAddressSpace.h on a socket
// of its own, read with OscPacket.h (JUCE 7.0.5's OSC receiver does not say
// who sent a packet, and its reader overruns its buffers on text that is not
// UTF-8), one surface of the Controller. Packets are read on a thread of the
// server's and handled on the message thread; subscribers hear the
// controller's change feed.

#include "control/Controller.h"
#include "control/MessageThreadQueue.h"
#include "OscAddressSpace.h"
#include "control/RefusalLog.h"
#include "Log.h"

#include <functional>
#include <memory>

namespace orvo::app
{
class OscServer final : private juce::Thread,
                        private Controller::Listener
{
public:
    OscServer (Controller& controllerToUse, Log logLine);
    ~OscServer() override;

    // Listens on this address and port; what went wrong when it cannot.
    juce::String start (const juce::String& address, int port);

private:
    struct Packet
    {
        juce::MemoryBlock data;
        core::OscEndpoint sender;
    };

    void run() override;

    void controlChanged (const core::ControlReport& change) override;

    void handlePacket (const Packet& packet);
    void handleRequest (const core::ControlRequest& request, const core::OscEndpoint& sender);
    void send (const core::ControlReport& report, const core::OscEndpoint& to);

    Controller& controller;
    Log log;
    RefusalLog refusals;

    std::unique_ptr<juce::DatagramSocket> socket;

    core::OscSubscribers subscribers;

    // Filled by the reader thread, which the destructor stops first.
    MessageThreadQueue<Packet> packets;

    JUCE_DECLARE_NON_COPYABLE (OscServer)
};
} // namespace orvo::app
