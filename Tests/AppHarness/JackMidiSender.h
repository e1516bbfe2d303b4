#pragma once

// A JACK client of the tests' own that sends MIDI from its port "midi_out":
// what it is handed goes out in the next periods, each event as given (whole
// messages, or any bytes at all), in order.

#include "JackClient.h"

#include <jack/midiport.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace testing_support
{
class JackMidiSender : public JackClient
{
public:
    using Event = std::vector<std::uint8_t>;

    explicit JackMidiSender (const std::string& serverName)
        : JackClient ("orvo-midi-test", serverName)
    {
        if (client == nullptr)
            return;

        port = jack_port_register (client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        activate();
    }

    ~JackMidiSender() override { close(); }

    bool connectTo (const std::string& destination) { return connect (port, destination); }

    void send (const std::vector<Event>& events)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        pending.insert (pending.end(), events.begin(), events.end());
    }

    bool allSent()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return pending.empty();
    }

private:
    int process (jack_nframes_t numFrames) override
    {
        auto* buffer = jack_port_get_buffer (port, numFrames);
        jack_midi_clear_buffer (buffer);

        // The test's thread may hold the queue a moment: the events wait a period.
        const std::unique_lock<std::mutex> lock (mutex, std::try_to_lock);

        if (! lock.owns_lock())
            return 0;

        // As many as the period's buffer holds, at its first frame, in order.
        while (! pending.empty() && jack_midi_event_write (buffer, 0, pending.front().data(), pending.front().size()) == 0)
            pending.pop_front();

        return 0;
    }

    jack_port_t* port = nullptr;
    std::mutex mutex;
    std::deque<Event> pending;
};
} // namespace testing_support
