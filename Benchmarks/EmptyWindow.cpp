// JUCE's own floor at rest, for Benchmarks/idle-cpu: an application with one
// window like Orvo's (JUCE's title bar, the same size) and nothing in it.

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
class EmptyWindowApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override    { return "Empty JUCE window"; }
    const juce::String getApplicationVersion() override { return "1.0"; }

    void initialise (const juce::String&) override
    {
        window = std::make_unique<juce::DocumentWindow> (getApplicationName(), juce::Colours::lightgrey,
                                                         juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton);
        window->centreWithSize (1228, 764);
        window->setVisible (true);
    }

    void shutdown() override { window = nullptr; }

private:
    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

START_JUCE_APPLICATION (EmptyWindowApp)
