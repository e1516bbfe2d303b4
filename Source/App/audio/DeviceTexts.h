#pragma once

#include <juce_core/juce_core.h>

// The audio devices' notices and errors, in English as the wrapper's windows
// around them are.
namespace orvo::app::texts
{
// The notice of a device that does not open, and the reasons it gives.
inline juce::String deviceCannotOpen (const juce::String& deviceName, const juce::String& typeName, const juce::String& reason)
{
    return "The audio device \"" + deviceName + "\" (" + typeName + ") cannot be opened: "
           + reason + ". Orvo keeps trying and plays as soon as it opens.";
}

inline constexpr const char* deviceNotListed = "it is not connected, or its sound server is not running";
inline constexpr const char* noJackServer = "no JACK server is running";
inline constexpr const char* deviceHasNoChannels = "it offers no audio channels; the sound server or driver behind it may not be running";
inline constexpr const char* deviceDidNotStart = "it did not start";

// Errors of a device being opened, shown in the audio settings.
inline juce::String deviceDeliveredNoAudio (const juce::String& deviceName)
{
    return "The audio device \"" + deviceName + "\" opened but delivered no audio.\n\n"
                                                "If it is a sound server's device (PipeWire, PulseAudio), check that the server and its "
                                                "session manager are running, then choose the device again in Audio/MIDI Settings.";
}

inline juce::String deviceNoLongerAvailable (const juce::String& deviceName)
{
    return "The audio device \"" + deviceName + "\" is no longer available.";
}

inline constexpr const char* noJackClient = "No JACK client running";
inline constexpr const char* jackRefusedClient = "The JACK server refused to start the client";
} // namespace orvo::app::texts
