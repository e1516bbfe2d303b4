#include "SettingStandIn.h"

namespace orvo::app
{
SettingStandIn::SettingStandIn (juce::PropertySet& settingsToChange, const juce::String& settingKey, const juce::String& standIn)
    : settings (settingsToChange), key (settingKey)
{
    const juce::ScopedLock lock (settings.getLock());
    auto& values = settings.getAllProperties();
    original = values.containsKey (key) ? std::optional<juce::String> (values[key]) : std::nullopt;
    values.set (key, standIn);
}

SettingStandIn::~SettingStandIn()
{
    const juce::ScopedLock lock (settings.getLock());
    auto& values = settings.getAllProperties();

    // A key that was absent is removed again, not left with an empty value.
    if (original.has_value())
        values.set (key, *original);
    else
        values.remove (juce::StringRef (key));
}
} // namespace orvo::app
