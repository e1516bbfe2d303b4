#pragma once

// Orvo's OSC server (UDP): the address space of OscAddressSpace.h on a socket
// of its own, read with OscPacket.h (JUCE 7.0.5's OSC receiver does not say
// who sent a packet, and its reader overruns its buffers on text that is not
// UTF-8). Packets are read on a thread of the server's and handled on the
// message thread; parameters are set as a host's automation sets them, and the
// audio thread sees a recalled snapshot whole at one block boundary. Snapshots
// live in the application's settings as saved states.

#include "OscAddressSpace.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <deque>
#include <functional>
#include <memory>

namespace orvo::app
{
class OscServer final : private juce::Thread,
                        private juce::AsyncUpdater,
                        private juce::Timer
{
public:
    using Log = std::function<void (const juce::String&)>;

    // The processor is looked up at each use: the window's "Reset to default
    // state" replaces it.
    OscServer (std::function<juce::AudioProcessor*()> processorToControl, juce::PropertySet& settingsForSnapshots, Log logLine);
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
    void handleAsyncUpdate() override;
    void timerCallback() override;

    void handlePacket (const Packet& packet);
    void handleRequest (const core::OscRequest& request, const core::OscEndpoint& sender);
    void refuse (const juce::String& reason);
    void sendValue (const juce::RangedAudioParameter& parameter, const core::OscEndpoint& to);
    void sendAllValues (juce::AudioProcessor& current, const core::OscEndpoint& to);
    void sendChangesToSubscribers();
    void logRefusals();

    std::function<juce::AudioProcessor*()> processor;
    juce::PropertySet& settings;
    Log log;

    std::unique_ptr<juce::DatagramSocket> socket;

    juce::CriticalSection queueLock;
    std::deque<Packet> queue;
    int packetsDropped = 0;

    core::OscSubscribers subscribers;
    std::vector<float> lastSentValues;

    int refusedSinceLog = 0;
    juce::String lastRefusal;
    juce::uint32 lastRefusalLogMs = 0;

    JUCE_DECLARE_NON_COPYABLE (OscServer)
};
} // namespace orvo::app
