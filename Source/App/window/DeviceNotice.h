#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace orvo::app
{
// What the audio device guard has to tell the user, over the editor's empty
// heading rather than in a dialog: nothing waits for it. Painted as the
// wrapper's own notification bar, with the same way to the settings.
class DeviceNotice final : public juce::Component
{
public:
    explicit DeviceNotice (std::function<void()> openSettings);

    void setText (const juce::String& newText);

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    juce::Rectangle<int> textArea() const;

    juce::String text;
    juce::TextButton settingsButton;
};
} // namespace orvo::app
