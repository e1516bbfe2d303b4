#pragma once

// A JACK server of the tests' own: jackd on the dummy backend at 48 kHz, not
// real-time, under a name of its own, its output in a log file, stopped when
// it goes out of scope (asked first, so that it removes its shared memory).

#include "ChildProcess.h"

namespace testing_support
{
class JackServer
{
public:
    JackServer (const std::string& serverName, int periodFrames, const juce::File& logFile)
        : name (serverName),
          process ({ "jackd", "--no-realtime", "-n", serverName, "-d", "dummy", "-r", "48000", "-p", std::to_string (periodFrames) },
                   Environment {}, logFile)
    {
    }

    const std::string& getName() const noexcept { return name; }

    // True once the server has ended: a server started right after another of
    // the same name stopped may find the name still taken.
    bool ended() { return process.waitForExit (0ms).has_value(); }

    void stop() { process.stop(); }

private:
    std::string name;
    ChildProcess process;
};
} // namespace testing_support
