// JUCE's own floor at rest, for Benchmarks/idle-cpu: an application with one
// window like Orvo's (JUCE's title bar, the same size) and nothing in it. Given
// a device setup (a DEVICESETUP element, as JUCE saves it) as its argument, it
// also passes the device's input to its output, as an application playing
// through JUCE's own device would.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
class PassThrough final : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        for (int i = 0; i < numOutputs; ++i)
            if (i < numInputs)
                juce::FloatVectorOperations::copy (outputs[i], inputs[i], numSamples);
            else
                juce::FloatVectorOperations::clear (outputs[i], numSamples);
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
};

class EmptyWindowApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Empty JUCE window"; }
    const juce::String getApplicationVersion() override { return "1.0"; }

    void initialise (const juce::String&) override
    {
        window = std::make_unique<juce::DocumentWindow> (getApplicationName(), juce::Colours::lightgrey,
                                                         juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton);
        window->centreWithSize (1228, 764);
        window->setVisible (true);

        if (const auto setup = juce::parseXML (getCommandLineParameterArray()[0]))
        {
            devices.initialise (2, 2, setup.get(), false);
            devices.addAudioCallback (&passThrough);
        }
    }

    void shutdown() override
    {
        devices.removeAudioCallback (&passThrough);
        devices.closeAudioDevice();
        window = nullptr;
    }

private:
    std::unique_ptr<juce::DocumentWindow> window;
    juce::AudioDeviceManager devices;
    PassThrough passThrough;
};
} // namespace

START_JUCE_APPLICATION (EmptyWindowApp)
