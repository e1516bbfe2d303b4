/*
 * Runs a private PipeWire stack as child processes that share one environment map. The constructor
 * creates the folders, fills that map and launches the session bus, whose address it adds once the
 * bus reports it. After that, start() brings up the server, the optional session manager and the
 * PulseAudio service, then creates the devices and fixes the clock through command-line tools.
 * Each step relies on the one before, so the first failure ends start() with false.
 */
#include "PipeWireStack.h"

#include <cctype>

#include <sys/stat.h>

namespace testing_support
{
namespace
{
// D-Bus addresses take only a few characters as they are.
std::string dbusEscaped (const std::string& text)
{
    // Other bytes become a percent sign and two hex digits, so "/tmp/a b" turns into "/tmp/a%20b".
    // Working byte by byte, a multi-byte UTF-8 character yields several such groups.
    std::string escaped;
    for (const char c : text)
    {
        // The cast matters: isalnum is undefined for negative values, which a plain char can hold
        // for non-ASCII bytes.
        if (std::isalnum ((unsigned char) c) || std::string ("-_/.\\*").find (c) != std::string::npos)
            escaped += c;
        else
            escaped += juce::String::formatted ("%%%02x", (unsigned char) c).toStdString();
    }
    return escaped;
}
} // namespace

PipeWireStack::PipeWireStack (const juce::File& stackFolder, bool withSessionManager)
    : folder (stackFolder), sessionManager (withSessionManager)
{
    const auto runtime = folder.getChildFile ("run"), home = folder.getChildFile ("pipewire-home");
    runtime.createDirectory();
    home.createDirectory();
    ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);

    environment = { { "XDG_RUNTIME_DIR", runtime.getFullPathName().toStdString() },
                    { "HOME", home.getFullPathName().toStdString() },
                    { "XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toStdString() },
                    { "XDG_STATE_HOME", home.getChildFile (".local/state").getFullPathName().toStdString() } };

    // The bus prints its address once it listens.
    // clang-format off
    const auto address = startAndReadReadyLine (bus, { "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3",
                                                       "--address=unix:path=" + dbusEscaped (runtime.getChildFile ("bus").getFullPathName().toStdString()) },
                                                environment, folder.getChildFile ("dbus.log"));
    // clang-format on

    if (address.has_value())
        environment["DBUS_SESSION_BUS_ADDRESS"] = *address;
}

PipeWireStack::~PipeWireStack()
{
    stop();
}

bool PipeWireStack::tool (const std::vector<std::string>& arguments)
{
    // A tool that fails or outlasts ten seconds counts as a failure.
    return runProgram (arguments, RunOptions { environment, ChildProcess::Output::both, 10s, folder.getChildFile ("pipewire-tools.log") }).succeeded();
}

bool PipeWireStack::defaultsSet()
{
    const auto metadata = runProgram ({ "pw-metadata", "0" }, RunOptions { environment, ChildProcess::Output::both, 10s });
    // The quotes are part of the search, so a longer name that merely begins with "orvo-sink" does
    // not match.
    return metadata.succeeded() && metadata.output.contains ("\"orvo-sink\"") && metadata.output.contains ("\"orvo-source\"");
}

bool PipeWireStack::start()
{
    // Without a bus address from the constructor nothing is launched.
    if (environment.count ("DBUS_SESSION_BUS_ADDRESS") == 0)
        return false;

    const auto socket = juce::File (environment["XDG_RUNTIME_DIR"]).getChildFile ("pipewire-0");
    server.emplace (std::vector<std::string> { "pipewire" }, environment, folder.getChildFile ("pipewire.log"));

    // The socket file can exist before the server answers, so a real request must succeed too;
    // checking the file first avoids running the tool in vain.
    if (! eventually ([&]
    {
        return socket.exists() && tool ({ "pw-cli", "info", "0" });
    }, 10s))
        return false;

    if (sessionManager)
        manager.emplace (std::vector<std::string> { "wireplumber" }, environment, folder.getChildFile ("wireplumber.log"));

    pulse.emplace (std::vector<std::string> { "pipewire-pulse" }, environment, folder.getChildFile ("pipewire-pulse.log"));

    for (const auto& [name, mediaClass] : { std::pair<std::string, std::string> { "orvo-sink", "Audio/Sink" },
                                            std::pair<std::string, std::string> { "orvo-source", "Audio/Source/Virtual" } })
    {
        // object.linger keeps the node alive after pw-cli, which created it, disconnects.
        if (! tool ({ "pw-cli", "create-node", "adapter",
                      "{ factory.name=support.null-audio-sink node.name=" + name + " node.description=" + name
                          + " media.class=" + mediaClass + " object.linger=true audio.position=[FL FR] audio.rate=48000 }" }))
            return false;
    }

    // 1024 frames at 48000 Hz make a period of about 21.3 ms.
    if (! tool ({ "pw-metadata", "-n", "settings", "0", "clock.force-rate", "48000" })
        || ! tool ({ "pw-metadata", "-n", "settings", "0", "clock.force-quantum", "1024" }))
        return false;

    // With no session manager started there is no wait for defaults.
    return ! sessionManager || eventually ([&]
    {
        return defaultsSet();
    }, 10s);
}

void PipeWireStack::stop()
{
    // Clients go before the server they use; the bus stays, so its address in the environment
    // remains usable for another start().
    pulse.reset();
    manager.reset();
    server.reset();
}
} // namespace testing_support
