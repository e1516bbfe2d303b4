#include "OscServer.h"

#include "OrvoAudioProcessor.h"
#include "OscPacket.h"
#include "Texts.h"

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
constexpr int feedbackIntervalMs = 20;
constexpr juce::uint32 refusalLogIntervalMs = 1000;

juce::String snapshotKey (int index)
{
    return "snapshot" + juce::String (index);
}

juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& identifier)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getParameterID() == identifier)
            return ranged;

    return nullptr;
}
} // namespace

OscServer::OscServer (std::function<juce::AudioProcessor*()> processorToControl, juce::PropertySet& settingsForSnapshots, Log logLine)
    : juce::Thread ("OSC server"), processor (std::move (processorToControl)), settings (settingsForSnapshots), log (std::move (logLine))
{
}

OscServer::~OscServer()
{
    // The reader first, so that nothing is queued or announced after it.
    if (socket != nullptr)
        stopThread (2000);

    cancelPendingUpdate();
    stopTimer();
}

juce::String OscServer::start (const juce::String& address, int port)
{
    socket = std::make_unique<juce::DatagramSocket> (false);

    if (! socket->bindToPort (port, address))
    {
        socket.reset();
        return plugin::texts::app::cannotListenForOsc (address, port);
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
        if (socket->waitUntilReady (true, 100) <= 0)
            continue;

        juce::String senderAddress;
        int senderPort = 0;
        const auto size = socket->read (buffer.get(), maxDatagramBytes, false, senderAddress, senderPort);

        if (size < 0)
            continue;

        {
            const juce::ScopedLock lock (queueLock);

            if (queue.size() >= maxQueuedPackets)
            {
                ++packetsDropped;
                continue;
            }

            queue.push_back ({ juce::MemoryBlock (buffer.get(), (size_t) size), { senderAddress.toStdString(), senderPort } });
        }

        triggerAsyncUpdate();
    }
}

void OscServer::handleAsyncUpdate()
{
    for (;;)
    {
        Packet packet;
        int dropped = 0;
        {
            const juce::ScopedLock lock (queueLock);

            if (queue.empty())
                return;

            packet = std::move (queue.front());
            queue.pop_front();
            dropped = std::exchange (packetsDropped, 0);
        }

        for (int i = 0; i < dropped; ++i)
            refuse ("too many packets at once");

        handlePacket (packet);
    }
}

void OscServer::handlePacket (const Packet& packet)
{
    const auto size = packet.data.getSize();

    if (size > maxPacketBytes)
        return refuse ("a packet of " + juce::String ((juce::int64) size) + " bytes (at most " + juce::String ((int) maxPacketBytes) + ")");

    const auto read = core::readOscPacket (static_cast<const unsigned char*> (packet.data.getData()), size);

    for (const auto& problem : read.problems)
        refuse (juce::String (problem) + " from " + juce::String (packet.sender.host) + ":" + juce::String (packet.sender.port));

    auto* current = processor();

    for (const auto& message : read.messages)
    {
        const auto interpretation = core::interpretOscMessage (message.address, message.arguments, [current] (const std::string& id)
        {
            return current != nullptr && findParameter (*current, id) != nullptr;
        });

        if (const auto* reason = std::get_if<std::string> (&interpretation))
            refuse (*reason);
        else
            handleRequest (std::get<core::OscRequest> (interpretation), packet.sender);
    }
}

void OscServer::handleRequest (const core::OscRequest& request, const core::OscEndpoint& sender)
{
    auto* current = processor();

    if (current == nullptr)
        return;

    const auto senderText = juce::String (sender.host) + ":" + juce::String (sender.port);

    switch (request.kind)
    {
        case core::OscRequest::Kind::setParameter:
            plugin::setPlainValue (*current, request.parameterId, request.value);
            break;

        case core::OscRequest::Kind::queryParameter:
            sendValue (*findParameter (*current, request.parameterId), sender);
            break;

        case core::OscRequest::Kind::dump:
            sendAllValues (*current, sender);
            break;

        case core::OscRequest::Kind::subscribe:
            switch (subscribers.add (sender))
            {
                case core::OscSubscribers::Added::full:
                    return refuse ("a subscription from " + senderText + ": " + juce::String (core::maxOscSubscribers) + " clients are subscribed");
                case core::OscSubscribers::Added::added:
                    log ("OSC: " + senderText + " subscribed");
                    break;
                case core::OscSubscribers::Added::alreadyThere:
                    break;
            }

            // A new subscriber starts from every current value.
            sendAllValues (*current, sender);

            if (lastSentValues.empty())
                for (auto* parameter : current->getParameters())
                    lastSentValues.push_back (parameter->getValue());

            startTimer (feedbackIntervalMs);
            break;

        case core::OscRequest::Kind::unsubscribe:
            if (subscribers.remove (sender))
                log ("OSC: " + senderText + " unsubscribed");
            break;

        case core::OscRequest::Kind::storeSnapshot:
        {
            juce::MemoryBlock state;
            current->getStateInformation (state);
            settings.setValue (snapshotKey (request.snapshot), state.toBase64Encoding());
            log ("OSC: snapshot " + juce::String (request.snapshot) + " stored");
            break;
        }

        case core::OscRequest::Kind::recallSnapshot:
        {
            juce::MemoryBlock state;

            if (! state.fromBase64Encoding (settings.getValue (snapshotKey (request.snapshot))) || state.isEmpty())
                return refuse ("a recall of snapshot " + juce::String (request.snapshot) + ", which is empty");

            // One gesture per parameter around the whole change, as a host's automation would make it.
            for (auto* parameter : current->getParameters())
                parameter->beginChangeGesture();

            current->setStateInformation (state.getData(), (int) state.getSize());

            for (auto* parameter : current->getParameters())
                parameter->endChangeGesture();

            log ("OSC: snapshot " + juce::String (request.snapshot) + " recalled");
            break;
        }
    }
}

void OscServer::sendValue (const juce::RangedAudioParameter& parameter, const core::OscEndpoint& to)
{
    const auto message = core::writeOscMessage (("/orvo/" + parameter.getParameterID()).toStdString(), parameter.convertFrom0to1 (parameter.getValue()));
    socket->write (to.host, to.port, message.data(), (int) message.size());
}

void OscServer::sendAllValues (juce::AudioProcessor& current, const core::OscEndpoint& to)
{
    for (auto* parameter : current.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            sendValue (*ranged, to);
}

void OscServer::timerCallback()
{
    sendChangesToSubscribers();
    logRefusals();

    if (subscribers.all().empty() && refusedSinceLog == 0)
        stopTimer();
}

void OscServer::sendChangesToSubscribers()
{
    auto* current = processor();

    if (current == nullptr || subscribers.all().empty())
        return;

    const auto& parameters = current->getParameters();
    lastSentValues.resize ((size_t) parameters.size());

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto value = parameters[i]->getValue();

        if (value == lastSentValues[(size_t) i])
            continue;

        lastSentValues[(size_t) i] = value;

        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]))
            for (const auto& subscriber : subscribers.all())
                sendValue (*ranged, subscriber);
    }
}

void OscServer::refuse (const juce::String& reason)
{
    ++refusedSinceLog;
    lastRefusal = reason;

    // A flood of bad packets makes a line a second, not one each.
    if (! isTimerRunning())
        startTimer (feedbackIntervalMs);

    if (juce::Time::getMillisecondCounter() - lastRefusalLogMs >= refusalLogIntervalMs)
        logRefusals();
}

void OscServer::logRefusals()
{
    if (refusedSinceLog == 0 || juce::Time::getMillisecondCounter() - lastRefusalLogMs < refusalLogIntervalMs)
        return;

    log ("OSC: refused " + juce::String (refusedSinceLog) + (refusedSinceLog == 1 ? " message" : " messages")
         + " (last: " + lastRefusal + ")");
    refusedSinceLog = 0;
    lastRefusalLogMs = juce::Time::getMillisecondCounter();
}
} // namespace orvo::app
