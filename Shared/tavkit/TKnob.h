#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tavkit
{
// A rotary knob bound to one parameter, with a read-only value box and a caption
// below; its component ID is the parameter's identifier.
class TKnob : public juce::Component
{
public:
    TKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterID,
           const juce::String& labelText, juce::LookAndFeel& lookAndFeelToUse, const juce::String& description);
    ~TKnob() override;

    void resized() override;

    juce::Slider slider;
    juce::Label label;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TKnob)
};
} // namespace tavkit
