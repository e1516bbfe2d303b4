#include "CommandLineOptions.h"
#include "AppTexts.h"
#include "surfaces/web/WebServer.h"

#include <optional>

namespace orvo::app
{
std::variant<CommandLineOptions, juce::String> parseCommandLine (const juce::StringArray& args)
{
    CommandLineOptions options;
    bool oscBindGiven = false, webBindGiven = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const auto value = [&]() -> std::optional<juce::String>
        {
            if (i + 1 >= args.size())
                return std::nullopt;

            return args[++i];
        };

        if (arg == "--headless")
            options.headless = true;
        else if (arg == "--help" || arg == "-h")
            options.help = true;
        else if (arg == "--osc-port" || arg == "--web-port")
        {
            const auto port = value();
            const bool osc = arg == "--osc-port";

            if (! port || ! port->containsOnly ("0123456789") || port->getIntValue() < 1 || port->getIntValue() > 65535 || port->length() > 5)
                return juce::String (osc ? texts::oscPortExpected : texts::webPortExpected);

            (osc ? options.oscPort : options.webPort) = port->getIntValue();
        }
        else if (arg == "--osc-bind" || arg == "--web-bind")
        {
            const auto address = value();
            const bool osc = arg == "--osc-bind";

            if (! address || address->isEmpty() || (! osc && ! WebServer::isAddress (address->toStdString())))
                return juce::String (osc ? texts::oscBindExpected : texts::webBindExpected);

            (osc ? options.oscBindAddress : options.webBindAddress) = *address;
            (osc ? oscBindGiven : webBindGiven) = true;
        }
        else if (arg == "--web-new-token")
            options.webNewToken = true;
        else if (arg == "--state")
        {
            const auto path = value();

            if (! path || path->isEmpty())
                return juce::String (texts::stateFileExpected);

            options.stateFile = juce::File::getCurrentWorkingDirectory().getChildFile (*path);
        }
        else if (arg == "--midi-in")
        {
            const auto name = value();

            if (! name || name->isEmpty())
                return juce::String (texts::midiInputExpected);

            options.midiInput = *name;
        }
        else if (arg == "--midi-map")
        {
            const auto path = value();

            if (! path || path->isEmpty())
                return juce::String (texts::midiMapExpected);

            options.midiMapFile = juce::File::getCurrentWorkingDirectory().getChildFile (*path);
        }
        else
            return texts::unknownOption (arg);
    }

    if (oscBindGiven && options.oscPort == 0)
        return juce::String (texts::oscBindNeedsPort);

    if (webBindGiven && options.webPort == 0)
        return juce::String (texts::webBindNeedsPort);

    if (options.webNewToken && options.webPort == 0)
        return juce::String (texts::webNewTokenNeedsPort);

    if (options.stateFile != juce::File() && ! options.headless)
        return juce::String (texts::stateNeedsHeadless);

    return options;
}
} // namespace orvo::app
