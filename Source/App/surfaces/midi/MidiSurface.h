#pragma once

// MIDI control surfaces, one more surface of the Controller: what JUCE's MIDI
// inputs (ALSA, Windows) and the JACK device's "midi_in" receive goes through
// the MIDI map (MidiControl.h) to the controller on the message thread, so a
// knob's move is a change like any other: an undo step once it rests, heard
// by every subscriber. The receiving threads only queue bytes (MidiQueue):
// JUCE's MIDI thread then wakes the message thread itself; JACK's process
// thread may neither lock nor allocate, so while "midi_in" is connected the
// message thread looks for its bytes every few milliseconds instead. The map
// lives in the settings file as its text.

#include "control/Controller.h"
#include "MidiControl.h"
#include "audio/MidiQueue.h"
#include "Log.h"

#include <juce_audio_devices/juce_audio_devices.h>

namespace orvo::app
{
class MidiSurface final : private juce::MidiInputCallback,
                          private juce::AsyncUpdater,
                          private juce::Timer,
                          private Controller::Listener
{
public:
    MidiSurface (Controller& controllerToUse, juce::AudioDeviceManager& devices, juce::PropertySet& settingsToUse, Log logLine);
    ~MidiSurface() override;

    // Opens the MIDI input whose name is this (or holds it); false when there is none.
    bool openInput (const juce::String& name);

    // Takes the map in this file in place of the current one, or nothing and says why.
    juce::Result importMap (const juce::File& file);
    bool exportMap (const juce::File& file) const;

private:
    core::ControlReply handleRequest (const core::ControlRequest& request);
    void setMap (core::midi::Map map);

    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override;
    void handleAsyncUpdate() override;
    void timerCallback() override;
    void controlChanged (const core::ControlReport& change) override;

    void readQueues();
    void handle (const core::midi::Message& message);

    Controller& controller;
    juce::AudioDeviceManager& deviceManager;
    juce::PropertySet& settings;
    const Log log;

    core::midi::Mapper mapper;
    // Learning waits for a control of the window's to be moved first.
    bool awaitingWindowControl = false;

    MidiQueue fromMidiInputs;
    core::midi::MidiReader jackReader, inputReader;
};
} // namespace orvo::app
