// Remote control under load: the headless application on a JACK dummy server
// of its own at 48 kHz and 64 frames, sent one message a millisecond for ten
// seconds, over OSC (UDP) or as MIDI (a 14-bit controller pair from a JACK
// MIDI client into Orvo's "midi_in"). Each message sets the output gain to a
// value of its own; a JACK client plays a constant level through Orvo and
// reads back which message's gain every period carries. Prints JACK's xruns
// and the delay from each message to the first period that carries it (or a
// later message's gain). With --via web they come from a WebSocket client
// speaking the remote page's protocol, as a page's slider sends them. With --pages N, Orvo serves its remote page too, to
// N clients that take every change as a page does: it also prints the delay
// from each OSC message to each page, and Orvo's share of a core at rest
// without and with the pages open, and while sending.
//
//     build/Benchmarks/OrvoControlLoad [--via osc|midi|web] [--messages N] [--seconds S] [--pages N]
//
// Everything it starts runs with a home folder of its own and is stopped by
// its process id.

#include "AppSettings.h"
#include "JackClient.h"
#include "JackMidiSender.h"
#include "JackServer.h"
#include "OscPacket.h"
#include "Parameters.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <thread>
#include <vector>

using namespace orvo::core;

namespace
{
using namespace testing_support;

constexpr int periodFrames = 64;
constexpr float playedLevel = 0.5f;
// OSC message i sets the output gain to lowestDb + i * stepDb; MIDI message i
// sets the 14-bit pair bound to it to i, which spans the gain's whole range.
constexpr double lowestDb = -20.0, stepDb = 0.004;
constexpr double midiSteps = 16383.0;
const auto& gainRange = orvo::core::outputGainRangeDb;

class LevelReader : public JackClient
{
public:
    explicit LevelReader (const std::string& serverName)
        : JackClient ("orvo-load", serverName)
    {
        if (client == nullptr)
            return;

        output = registerPort ("out", true);
        input = registerPort ("in", false);
        periods.resize (1 << 20);
        activate();
    }

    ~LevelReader() override { close(); }

    bool connectTo (const std::string& app)
    {
        return connect (output, app + ":in_1") && connect (app + ":out_1", input);
    }

    struct Period
    {
        jack_time_t startUs;
        float level;
    };

    std::vector<Period> recorded() const { return { periods.begin(), periods.begin() + (long) count.load() }; }
    float lastLevel() const { return count.load() > 0 ? periods[count.load() - 1].level : 0.0f; }

private:
    int process (jack_nframes_t numFrames) override
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (output, numFrames));
        const auto* in = static_cast<const float*> (jack_port_get_buffer (input, numFrames));
        std::fill (out, out + numFrames, playedLevel);

        const auto index = count.load();

        if (index < periods.size())
        {
            periods[index] = { jack_frames_to_time (client, jack_last_frame_time (client)), in[0] };
            count.store (index + 1);
        }

        return 0;
    }

    jack_port_t* output = nullptr;
    jack_port_t* input = nullptr;
    std::vector<Period> periods;
    std::atomic<size_t> count { 0 };
};

// Which message's gain a level carries; negative before the first.
long messageOf (float level, bool viaMidi)
{
    const auto db = 20.0 * std::log10 (level / playedLevel);

    if (viaMidi)
        return std::lround ((db - gainRange.minimum) / (gainRange.maximum - gainRange.minimum) * midiSteps);

    return std::lround ((db - lowestDb) / stepDb);
}

// The process's time on the processor so far, in seconds.
double cpuSeconds (pid_t pid)
{
    // clang-format off
    const auto fields = juce::StringArray::fromTokens (juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString()
                                                           .fromLastOccurrenceOf (")", false, false), false);
    // clang-format on
    return (fields[11].getDoubleValue() + fields[12].getDoubleValue()) / (double) ::sysconf (_SC_CLK_TCK);
}

juce::String percentOfCore (double cpu, double seconds)
{
    return juce::String (100.0 * cpu / seconds, 2) + " %";
}

double percentile (std::vector<double> values, double p)
{
    std::sort (values.begin(), values.end());
    return values[std::min (values.size() - 1, (size_t) (p * (double) values.size()))];
}
} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juce;
    int messages = 10000;
    double seconds = 10.0;
    juce::String via ("osc");
    int pages = 0;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (juce::String (argv[i]) == "--messages")
            messages = juce::String (argv[i + 1]).getIntValue();
        else if (juce::String (argv[i]) == "--seconds")
            seconds = juce::String (argv[i + 1]).getDoubleValue();
        else if (juce::String (argv[i]) == "--via")
            via = argv[i + 1];
        else if (juce::String (argv[i]) == "--pages")
            pages = juce::String (argv[i + 1]).getIntValue();
    }

    const bool viaMidi = via == "midi", viaWeb = via == "web";
    messages = std::min (messages, viaMidi ? (int) midiSteps + 1 : messages);

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvo-control-load", "");
    const auto home = folder.getChildFile ("home");
    const std::string serverName = "orvo-load-" + std::to_string (::getpid());
    const int oscPort = 47000 + ::getpid() % 1000;
    const int webPort = 48000 + ::getpid() % 1000;

    // MIDI starts where its first message is, or the knob would wait to take the gain over.
    const auto map = folder.getChildFile ("load.map");
    folder.createDirectory();
    map.replaceWithText ("program off\ncc14 1 1 master absolute\n");
    writeSettings (home, { { "audioSetup", jackDeviceSetup (periodFrames) },
                           { "filterState", stateWith ({ { "master", (float) gainRange.minimum } }).toBase64Encoding() } });

    JackServer jackd (serverName, periodFrames, folder.getChildFile ("jackd.log"));
    std::optional<LevelReader> reader;

    if (! eventually ([&]
    {
        reader.emplace (serverName);
        return reader->opened();
    }, 10s))
    {
        std::cerr << "the JACK server did not start\n";
        return 1;
    }

    std::vector<std::string> arguments { ORVO_APP_PATH, "--headless", "--osc-port", std::to_string (oscPort), "--midi-map", map.getFullPathName().toStdString() };
    if (pages > 0 || viaWeb)
        arguments.insert (arguments.end(), { "--web-port", std::to_string (webPort) });

    ChildProcess app (arguments, { { "DISPLAY", "" }, { "HOME", home.getFullPathName().toStdString() }, { "JACK_DEFAULT_SERVER", serverName } },
                      folder.getChildFile ("app.log"));

    const auto lowestLevel = playedLevel * std::pow (10.0f, (float) gainRange.minimum / 20.0f);

    if (! eventually ([&]
    {
        return reader->connectTo ("Orvo") && std::abs (reader->lastLevel() - lowestLevel) < 1e-6f;
    }, 15s))
    {
        std::cerr << "no sound came back through Orvo\n"
                  << folder.getChildFile ("app.log").loadFileAsString();
        return 1;
    }

    std::optional<JackMidiSender> midi;

    if (viaMidi && ! eventually ([&]
    {
        midi.emplace (serverName);
        return midi->opened() && midi->connectTo ("Orvo:midi_in");
    }, 10s))
    {
        std::cerr << "Orvo's midi_in cannot be reached\n";
        return 1;
    }

    // The same time without messages first, for the xruns the machine makes anyway.
    juce::Thread::sleep (1000);
    const int xrunsAtStart = reader->xruns();
    auto cpuBefore = cpuSeconds (app.getPid());
    juce::Thread::sleep ((int) (seconds * 1000.0));
    const int xrunsUnloaded = reader->xruns() - xrunsAtStart;
    const auto cpuAtRest = cpuSeconds (app.getPid()) - cpuBefore;

    // The pages stay until the messages have come, and then say what they heard when.
    std::optional<ChildProcess> pageClients;
    const auto pagesLog = folder.getChildFile ("pages.log");
    double cpuAtRestWithPages = 0.0;

    const auto logged = folder.getChildFile ("app.log").loadFileAsString();
    const auto url = "http://" + logged.fromFirstOccurrenceOf ("remote page: http://", false, false).upToFirstOccurrenceOf ("\n", false, false);

    if (pages > 0)
    {
        pageClients.emplace (std::vector<std::string> { "node", ORVO_NODE_CLIENTS_DIR "/remote-pages.js", url.toStdString(), std::to_string (pages),
                                                        std::to_string (2.0 * seconds + 3.0) },
                             Environment {}, pagesLog, -1, ChildProcess::Output::standardOutput);

        if (! eventually ([&]
        {
            return pagesLog.loadFileAsString().startsWith ("ready");
        }, 20s))
        {
            std::cerr << "the pages did not open\n";
            return 1;
        }

        cpuBefore = cpuSeconds (app.getPid());
        juce::Thread::sleep ((int) (seconds * 1000.0));
        cpuAtRestWithPages = cpuSeconds (app.getPid()) - cpuBefore;
    }

    juce::DatagramSocket socket (false);
    std::vector<jack_time_t> sentUs ((size_t) messages);
    // On the clock the pages note arrivals by (the monotonic clock).
    std::vector<std::chrono::steady_clock::time_point> sentAt ((size_t) messages);
    const int xrunsBefore = reader->xruns();
    cpuBefore = cpuSeconds (app.getPid());
    const auto started = std::chrono::steady_clock::now();

    if (viaWeb)
    {
        // The sender notes its sending on the monotonic clock; JACK's clock is another.
        const auto jackMinusSteadyUs = (long long) jack_get_time()
                                       - std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now().time_since_epoch()).count();
        const auto sends = runProgram ({ "node", ORVO_NODE_CLIENTS_DIR "/remote-send.js", url.toStdString(), std::to_string (messages),
                                         std::to_string (seconds), std::to_string (lowestDb), std::to_string (stepDb) },
                                       RunOptions { {}, ChildProcess::Output::standardOutput, std::chrono::seconds ((int) seconds + 30) });

        for (const auto& line : juce::StringArray::fromLines (sends.output))
        {
            const auto fields = juce::StringArray::fromTokens (line, false);
            const auto i = (size_t) fields[0].getIntValue();

            if (fields.size() == 2 && i < sentAt.size())
            {
                sentAt[i] = std::chrono::steady_clock::time_point (std::chrono::nanoseconds (fields[1].getLargeIntValue()));
                sentUs[i] = (jack_time_t) (fields[1].getLargeIntValue() / 1000 + jackMinusSteadyUs);
            }
        }
    }

    for (int i = 0; i < messages && ! viaWeb; ++i)
    {
        // Paced against the start, so that the rate holds whatever a send costs.
        std::this_thread::sleep_until (started + std::chrono::microseconds ((long long) (seconds * 1e6 * i / messages)));

        sentUs[(size_t) i] = jack_get_time();
        sentAt[(size_t) i] = std::chrono::steady_clock::now();

        if (viaMidi)
        {
            midi->send ({ { 0xb0, 1, (std::uint8_t) (i >> 7), 33, (std::uint8_t) (i & 0x7f) } });
        }
        else
        {
            const auto packet = writeOscMessage ("/orvo/master", (float) (lowestDb + stepDb * i));
            socket.write ("127.0.0.1", oscPort, packet.data(), (int) packet.size());
        }
    }

    const auto sendingMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();
    const auto cpuWhileSending = cpuSeconds (app.getPid()) - cpuBefore;
    juce::Thread::sleep (1000);
    const int xruns = reader->xruns() - xrunsBefore;
    const auto periods = reader->recorded();

    // For each message, the first period at or after its sending that carries it or a later one.
    std::vector<double> delaysMs;
    size_t next = 0;
    int neverSeen = 0;

    for (int i = 0; i < messages; ++i)
    {
        while (next < periods.size() && (periods[next].startUs < sentUs[(size_t) i] || messageOf (periods[next].level, viaMidi) < i))
            ++next;

        if (next == periods.size())
            ++neverSeen;
        else
            delaysMs.push_back ((double) (periods[next].startUs - sentUs[(size_t) i]) / 1000.0);
    }

    const auto periodMs = 1000.0 * periodFrames / 48000.0;
    // clang-format off
    std::cout << (viaMidi ? "MIDI" : viaWeb ? "WebSocket" : "OSC") << " messages sent: " << messages << " in " << juce::String (sendingMs / 1000.0, 2) << " s\n"
              << "JACK xruns while sending: " << xruns << " (in as long without messages: " << xrunsUnloaded << ")\n"
              << "messages whose effect never came: " << neverSeen << "\n";
    // clang-format on

    if (! delaysMs.empty())
        std::cout << "delay from a message to the first period that carries it (ms; a period is "
                  << juce::String (periodMs, 2) << " ms, and the loop adds one):\n"
                  << "  median " << juce::String (percentile (delaysMs, 0.5), 2)
                  << ", 95th percentile " << juce::String (percentile (delaysMs, 0.95), 2)
                  << ", 99th percentile " << juce::String (percentile (delaysMs, 0.99), 2)
                  << ", largest " << juce::String (percentile (delaysMs, 1.0), 2) << "\n";

    std::cout << "Orvo's share of a core at rest: " << percentOfCore (cpuAtRest, seconds)
              << (pages > 0 ? " with no page, " + percentOfCore (cpuAtRestWithPages, seconds) + " with " + juce::String (pages) + " open" : juce::String())
              << "; while sending: " << percentOfCore (cpuWhileSending, sendingMs / 1000.0) << "\n";

    if (pages > 0)
    {
        // For each page and message, the first gain heard at or after its sending that is it or a later one's.
        pageClients->waitForExit (std::chrono::milliseconds ((int) (1000.0 * seconds) + 20000));
        const auto lines = juce::StringArray::fromLines (pagesLog.loadFileAsString());
        std::vector<std::vector<std::pair<long, std::chrono::steady_clock::time_point>>> heard ((size_t) pages);

        for (const auto& line : lines)
        {
            const auto fields = juce::StringArray::fromTokens (line, false);

            if (line.startsWith ("weight"))
                std::cout << "page weight: " << fields[1] << " bytes (the page, its script and its style)\n";
            else if (fields.size() == 3)
                heard[(size_t) fields[0].getIntValue()].push_back ({ std::lround ((fields[1].getDoubleValue() - lowestDb) / stepDb),
                                                                     std::chrono::steady_clock::time_point (std::chrono::nanoseconds (fields[2].getLargeIntValue())) });
        }

        std::vector<double> pageDelaysMs;
        int notHeard = 0;

        for (const auto& page : heard)
        {
            size_t at = 0;

            for (int i = 0; i < messages; ++i)
            {
                while (at < page.size() && (page[at].second < sentAt[(size_t) i] || page[at].first < i))
                    ++at;

                if (at == page.size())
                    ++notHeard;
                else
                    pageDelaysMs.push_back (std::chrono::duration<double, std::milli> (page[at].second - sentAt[(size_t) i]).count());
            }
        }

        std::cout << "messages a page never heard: " << notHeard << "\n";

        if (! pageDelaysMs.empty())
            std::cout << "delay from a message to each of " << pages << " pages (ms): median " << juce::String (percentile (pageDelaysMs, 0.5), 2)
                      << ", 95th percentile " << juce::String (percentile (pageDelaysMs, 0.95), 2)
                      << ", 99th percentile " << juce::String (percentile (pageDelaysMs, 0.99), 2)
                      << ", largest " << juce::String (percentile (pageDelaysMs, 1.0), 2) << "\n";
    }

    midi.reset();
    reader.reset();
    app.stop();
    jackd.stop();
    folder.deleteRecursively();
    return 0;
}
