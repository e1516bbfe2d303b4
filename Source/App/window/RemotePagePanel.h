#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace orvo::app
{
// The remote page's address as a QR code to scan with a phone (where Orvo is
// built with a QR library) and as text to copy, with a button that opens it
// in this machine's browser. When Orvo listens on every network, each of the
// machine's addresses can be chosen.
class RemotePagePanel final : public juce::Component
{
public:
    explicit RemotePagePanel (const juce::StringArray& urls);

    void paint (juce::Graphics& g) override;
    void resized() override;

    // Opens the panel in a dialog window of its own.
    static void show (const juce::StringArray& urls);

private:
    void showUrl (const juce::String& url);
    juce::Rectangle<int> codeArea() const;

    juce::Label help;
    juce::ComboBox choice;
    juce::TextEditor address;
    juce::TextButton open, close;
    // The code's modules, row by row; empty without a QR library.
    std::vector<std::vector<bool>> modules;
};
} // namespace orvo::app
