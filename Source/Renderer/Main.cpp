// orvo-render: runs the equaliser's own processor over audio files, prints its
// parameters or its response curve.

#include "RenderActions.h"

#include <iostream>

namespace orvo::renderer
{
namespace
{
int run (const juce::StringArray& args)
{
    const auto options = parseOptions (args);

    if (options.help)
    {
        std::cout << helpText();
        return 0;
    }

    const std::unique_ptr<juce::AudioProcessor> created (createPluginFilter());
    auto& processor = dynamic_cast<OrvoAudioProcessor&> (*created);

    applySettings (processor, options);
    writeOutputs (processor, options);
    return 0;
}
} // namespace
} // namespace orvo::renderer

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        return orvo::renderer::run (args);
    }
    catch (const orvo::renderer::UsageError& e)
    {
        std::cerr << "orvo-render: " << e.message << '\n';
        return 2;
    }
    catch (const orvo::renderer::RunError& e)
    {
        std::cerr << "orvo-render: " << e.message << '\n';
        return 1;
    }
}
