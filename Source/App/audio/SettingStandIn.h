#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace orvo::app
{
// Stands another value in for a setting while in scope, without marking the
// settings changed, so that the file is not written for it.
class SettingStandIn final
{
public:
    SettingStandIn (juce::PropertySet& settingsToChange, const juce::String& settingKey, const juce::String& standIn);
    ~SettingStandIn();

private:
    juce::PropertySet& settings;
    const juce::String key;
    std::optional<juce::String> original;

    JUCE_DECLARE_NON_COPYABLE (SettingStandIn)
};
} // namespace orvo::app
