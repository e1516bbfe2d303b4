#include "OscServer.h"

#include "OscPacket.h"
#include "AppTexts.h"

namespace orvo::app
{
namespace
{
// The largest UDP payload, so that a datagram is never cut short unseen.
constexpr int maxDatagramBytes = 65536;
// Larger than any request Orvo answers (a bundle setting all 31 parameters is
// about 800 bytes) and than one a sender would fragment.
constexpr size_t maxPacketBytes = 8192;
// Packets waiting for the message thread; a flood beyond it is dropped.
constexpr size_t maxQueuedPackets = 4096;
} // namespace

OscServer::OscServer (Controller& controllerToUse, Log logLine)
    : juce::Thread ("OSC server"), controller (controllerToUse), log (logLine), refusals ("OSC", std::move (logLine)),
      packets ({ [this] (Packet& packet)
{
    handlePacket (packet);
},
                 [this] (int dropped)
{
    for (int i = 0; i < dropped; ++i)
        refusals.refuse ("too many packets at once");
} },
               maxQueuedPackets)
{
    controller.addListener (*this);
}

OscServer::~OscServer()
{
    // The reader first, so that nothing is queued or announced after it: the
    // socket shut wakes it from its wait.
    if (socket != nullptr)
    {
        signalThreadShouldExit();
        socket->shutdown();
        stopThread (2000);
    }

    controller.removeListener (*this);
}

juce::String OscServer::start (const juce::String& address, int port)
{
    socket = std::make_unique<juce::DatagramSocket> (false);

    if (! socket->bindToPort (port, address))
    {
        socket.reset();
        return texts::cannotListenForOsc (address, port);
    }

    startThread();
    log ("OSC: listening on " + address + " port " + juce::String (port));
    return {};
}

void OscServer::run()
{
    juce::HeapBlock<char> buffer (maxDatagramBytes);

    while (! threadShouldExit())
    {
        // No timeout: the thread sleeps until a packet comes or the socket is shut.
        const auto ready = socket->waitUntilReady (true, -1);

        if (ready < 0 || threadShouldExit())
            return;

        if (ready == 0)
            continue;

        juce::String senderAddress;
        int senderPort = 0;
        const auto size = socket->read (buffer.get(), maxDatagramBytes, false, senderAddress, senderPort);

        if (size < 0)
            continue;

        packets.push ({ juce::MemoryBlock (buffer.get(), (size_t) size), { senderAddress.toStdString(), senderPort } });
    }
}

void OscServer::handlePacket (const Packet& packet)
{
    const auto size = packet.data.getSize();

    if (size > maxPacketBytes)
        return refusals.refuse ("a packet of " + juce::String ((juce::int64) size) + " bytes (at most " + juce::String ((int) maxPacketBytes) + ")");

    const auto read = core::readOscPacket (static_cast<const unsigned char*> (packet.data.getData()), size);

    for (const auto& problem : read.problems)
        refusals.refuse (juce::String (problem) + " from " + juce::String (packet.sender.host) + ":" + juce::String (packet.sender.port));

    for (const auto& message : read.messages)
    {
        const auto interpretation = core::interpretOscMessage (message.address, message.arguments, controller.getParameterIds());

        if (const auto* reason = std::get_if<std::string> (&interpretation))
            refusals.refuse (*reason);
        else
            handleRequest (std::get<core::ControlRequest> (interpretation), packet.sender);
    }
}

void OscServer::handleRequest (const core::ControlRequest& request, const core::OscEndpoint& sender)
{
    const auto senderText = juce::String (sender.host) + ":" + juce::String (sender.port);

    if (std::holds_alternative<core::request::Subscribe> (request))
    {
        switch (subscribers.add (sender))
        {
            case core::OscSubscribers::Added::full:
                return refusals.refuse ("a subscription from " + senderText + ": " + juce::String (core::maxOscSubscribers) + " clients are subscribed");
            case core::OscSubscribers::Added::added:
                log ("OSC: " + senderText + " subscribed");
                break;
            case core::OscSubscribers::Added::alreadyThere:
                break;
        }
    }

    if (std::holds_alternative<core::request::Unsubscribe> (request) && subscribers.remove (sender))
        log ("OSC: " + senderText + " unsubscribed");

    const auto reply = controller.handle (request);

    if (const auto* reason = std::get_if<std::string> (&reply))
        return refusals.refuse (juce::String (*reason));

    if (const auto snapshot = core::snapshotEvent (request))
        log ("OSC: " + juce::String (*snapshot));

    // A new subscriber starts from every current value.
    send (std::get<core::ControlReport> (reply), sender);
}

void OscServer::send (const core::ControlReport& report, const core::OscEndpoint& to)
{
    const auto& ids = controller.getParameterIds();
    const auto write = [&] (const std::vector<unsigned char>& message)
    {
        socket->write (to.host, to.port, message.data(), (int) message.size());
    };

    for (const auto& [parameter, value] : report.parameters)
        write (core::writeOscMessage (core::oscPrefix + ids[(size_t) parameter], value));

    if (report.activeSetting.has_value())
        write (core::writeOscMessage (std::string (core::oscPrefix) + "ab", *report.activeSetting));

    if (report.bypassed.has_value())
        write (core::writeOscMessage (std::string (core::oscPrefix) + "bypass", *report.bypassed ? 1 : 0));

    // The finder's state, then each proposed cut: its number, the ring's
    // frequency and onset, the band it takes (1 to 6, 0 when none is free),
    // and the cut's frequency, gain and Q.
    if (const auto& ringing = report.ringing)
    {
        const std::string prefix = std::string (core::oscPrefix) + "ringing";
        write (core::writeOscMessage (prefix + "/arm", ringing->armed ? 1 : 0));
        write (core::writeOscMessage (prefix + "/proposals", (int) ringing->proposals.size()));

        for (size_t i = 0; i < ringing->proposals.size(); ++i)
        {
            const auto& proposal = ringing->proposals[i];
            // clang-format off
            write (core::writeOscMessage (prefix, { { 'i', (double) i + 1 }, { 'f', proposal.ring.frequencyHz }, { 'f', proposal.ring.onsetSeconds },
                                                    { 'i', proposal.band ? (double) *proposal.band + 1 : 0.0 },
                                                    { 'f', proposal.settings.freq }, { 'f', proposal.settings.gain }, { 'f', proposal.settings.q } }));
            // clang-format on
        }
    }
}

void OscServer::controlChanged (const core::ControlReport& change)
{
    for (const auto& subscriber : subscribers.all())
        send (change, subscriber);
}
} // namespace orvo::app
