/*
 * Prepares the settings file the application reads at its start and reads back what it left there.
 * Parameter values pass through a temporary processor to become a state block, which the file
 * holds as text under "filterState". Every read or write opens the file anew, so nothing is cached
 * between calls.
 */
#include "AppSettings.h"

#include <juce_data_structures/juce_data_structures.h>

namespace testing_support
{
juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

juce::MemoryBlock stateWith (const std::map<juce::String, float>& plainValues)
{
    OrvoAudioProcessor processor;
    for (const auto& [id, value] : plainValues)
        orvo::plugin::setPlainValue (processor, id, value);

    return stateOf (processor);
}

juce::String jackDeviceSetup (int bufferSize)
{
    return "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\""
           " audioDeviceRate=\"48000\" audioDeviceBufferSize=\""
           + juce::String (bufferSize) + "\""
                                         " useDefaultInputChannels=\"1\" useDefaultOutputChannels=\"1\"/>";
}

juce::File settingsFileIn (const juce::File& home)
{
    return home.getChildFile (".config/Orvo.settings");
}

namespace
{
std::unique_ptr<juce::PropertiesFile> openSettingsFile (const juce::File& file)
{
    juce::PropertiesFile::Options options;
    // A negative delay turns off JUCE's timed saving, so changes stay in memory until
    // saveIfNeeded.
    options.millisecondsBeforeSaving = -1;
    return std::make_unique<juce::PropertiesFile> (file, options);
}

std::unique_ptr<juce::PropertiesFile> openSettings (const juce::File& home)
{
    return openSettingsFile (settingsFileIn (home));
}
} // namespace

void writeSettings (const juce::File& home, const std::map<juce::String, juce::String>& values)
{
    writeSettingsFile (settingsFileIn (home), values);
}

void writeSettingsFile (const juce::File& file, const std::map<juce::String, juce::String>& values)
{
    // A fresh home has no .config folder yet.
    file.getParentDirectory().createDirectory();
    auto settings = openSettingsFile (file);

    // Opening loaded what the file already held, so keys not named here keep their values.
    for (const auto& [key, value] : values)
        settings->setValue (key, value);

    settings->saveIfNeeded();
}

juce::String readSetting (const juce::File& home, const juce::String& key)
{
    return openSettings (home)->getValue (key);
}

juce::MemoryBlock savedState (const juce::File& home)
{
    juce::MemoryBlock block;
    // This is JUCE's own Base64 form, which begins with the byte count, so the text must come from
    // MemoryBlock::toBase64Encoding.
    block.fromBase64Encoding (readSetting (home, "filterState"));
    return block;
}
} // namespace testing_support
