#pragma once

// The desktop application's JACK device, used in place of JUCE's.
//
// When the server shuts down, JUCE 7.0.5's JACK device drops its client
// without closing it: libjack keeps the client and its threads, which can still
// call the device back after it was deleted (the application then ends at a
// server restart). This device closes its client on the message thread once
// the server has gone, a moment after libjack has reported it, and its
// callbacks never reach a deleted device. Otherwise it behaves as JUCE's: the
// same client and port names, the same connections on opening, and active
// channels that follow the ports' connections. libjack is loaded when first
// needed, so the application still runs where it is not installed, and is told
// then to write nothing to standard error. It also has a MIDI input port,
// "midi_in", for control surfaces.

#include "MidiQueue.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

namespace orvo::app
{
// Loads libjack, when there is one, and silences it.
void silenceJackLibrary();

// A device on the ports of the JACK clients named (either name may be empty),
// or nullptr when there is no JACK library. onChannelsChanged is called on the
// message thread when a change of connections changed the active channels.
std::unique_ptr<juce::AudioIODevice> createJackDevice (const juce::String& inputClientName,
                                                       const juce::String& outputClientName,
                                                       std::function<void()> onChannelsChanged);

// What arrives on "midi_in", queued on JACK's process thread. One queue for
// the application's life, whichever device is open, so that no process
// thread can write to a queue that has gone.
MidiQueue& jackMidiInput();

// Told on the message thread when "midi_in" gets its first connection or
// loses its last: there is MIDI to read only in between.
void setJackMidiConnectionListener (std::function<void (bool connected)> listener);
} // namespace orvo::app
