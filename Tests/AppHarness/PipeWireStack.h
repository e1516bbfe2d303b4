#pragma once

#include "ChildProcess.h"

namespace testing_support
{
// PipeWire as a desktop runs it (the server, its session manager WirePlumber
// unless left out, its PulseAudio service) on a private runtime folder, home
// and session bus, with two virtual devices at 48 kHz that WirePlumber makes
// the defaults: the sink "orvo-sink" and the source "orvo-source". The graph
// runs at a fixed quantum of 1024 frames: smaller ones drop periods on a
// loaded machine even without the application in the path.
class PipeWireStack
{
public:
    PipeWireStack (const juce::File& folder, bool withSessionManager);
    ~PipeWireStack();

    // Starts the server processes and the devices; true once clients can use them.
    bool start();
    // Stops the server processes; the session bus stays.
    void stop();

    // What a client needs to reach this server (runtime folder, session bus).
    const Environment& getEnvironment() const noexcept { return environment; }

private:
    bool tool (const std::vector<std::string>& arguments);
    bool defaultsSet();

    juce::File folder;
    bool sessionManager;
    Environment environment;
    std::optional<ChildProcess> bus, server, manager, pulse;
};

} // namespace testing_support
