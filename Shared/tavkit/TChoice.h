#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tavkit
{
// A combo box bound to one choice parameter, with its caption on top; its
// component ID is the parameter's identifier.
class TChoice : public juce::Component
{
public:
    TChoice (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
             const juce::String& labelText, juce::LookAndFeel& lookAndFeelToUse, const juce::String& description);
    ~TChoice() override;

    void resized() override;

    juce::Label label;
    juce::ComboBox box;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TChoice)
};
} // namespace tavkit
