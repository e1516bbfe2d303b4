#pragma once

// The application's settings file under a home folder, and the state blocks it holds.

#include "OrvoAudioProcessor.h"

#include <juce_core/juce_core.h>

#include <map>

namespace testing_support
{
// A processor's state block.
juce::MemoryBlock stateOf (juce::AudioProcessor& processor);

// The state of a processor with these plain parameter values, the rest at their defaults.
juce::MemoryBlock stateWith (const std::map<juce::String, float>& plainValues);

// A device setup as JUCE saves it, for the "system" ports of a JACK server at
// 48 kHz and this buffer size.
juce::String jackDeviceSetup (int bufferSize);

// The settings file the application keeps under a home folder.
juce::File settingsFileIn (const juce::File& home);

void writeSettings (const juce::File& home, const std::map<juce::String, juce::String>& values);
void writeSettingsFile (const juce::File& file, const std::map<juce::String, juce::String>& values);
juce::String readSetting (const juce::File& home, const juce::String& key);

// The state block the settings file holds under "filterState" (empty if none).
juce::MemoryBlock savedState (const juce::File& home);

} // namespace testing_support
