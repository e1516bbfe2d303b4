// A stand-in for libjack.so.0 with one server, one client and the system's two
// capture and two playback ports, for tests of the application's JACK device.
// Its process thread is a std::thread started by jack_activate and joined by
// jack_deactivate, as libjack's own is started and waited for; other programs'
// connection changes and a server shutdown are reported from threads of their
// own, as libjack's notification thread does. ThreadSanitizer sees all of it.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Keeps one process-wide Server whose single slot holds the open client, while ports, callbacks
// and the process thread hang off that client. A caller opens the client, stores its callbacks,
// registers ports and activates it; a thread then runs the process callback until deactivation,
// close or a server stop joins it. The callback pointers are plain fields read by that thread, so
// they must be set before activation. Connections are mere counts on the ports, and no audio moves
// between them. The fake_jack functions change this same state from the test's side.
struct _jack_port
{
    std::string name;
    unsigned long flags = 0;
    // Empty for the system's ports; a client port gets one period of zeroed samples.
    std::vector<float> buffer;
    int connections = 0;
};

struct _jack_client
{
    // Held by pointer so that the jack_port_t addresses handed out stay valid when the vector
    // grows.
    std::vector<std::unique_ptr<_jack_port>> ports;
    JackProcessCallback process = nullptr;
    void* processArg = nullptr;
    JackPortConnectCallback portConnect = nullptr;
    void* portConnectArg = nullptr;
    JackInfoShutdownCallback shutdown = nullptr;
    void* shutdownArg = nullptr;
    std::thread processThread;
    std::atomic<bool> running { false };
};

namespace
{
constexpr jack_nframes_t bufferSize = 256, sampleRate = 48000;

struct Server
{
    Server()
    {
        // Capture ports carry the output flag because they are sources to a client; playback ports
        // are inputs for the same reason.
        for (const auto* name : { "system:capture_1", "system:capture_2" })
            ports.push_back (std::make_unique<_jack_port> (_jack_port { name, JackPortIsOutput, {}, 0 }));

        for (const auto* name : { "system:playback_1", "system:playback_2" })
            ports.push_back (std::make_unique<_jack_port> (_jack_port { name, JackPortIsInput, {}, 0 }));
    }

    std::vector<std::unique_ptr<_jack_port>> ports;
    // Not owned here: the caller ends its life with jack_client_close, which also empties this
    // slot.
    jack_client_t* client = nullptr;
    // Once cleared it stays false, so later opens and activations fail for the rest of the
    // process.
    bool running = true;
    std::atomic<long> periods { 0 };
};

Server& server()
{
    static Server instance;
    return instance;
}

jack_port_t* findPort (const char* name)
{
    for (auto* list : { &server().ports, server().client != nullptr ? &server().client->ports : nullptr })
        if (list != nullptr)
            for (auto& port : *list)
                if (port->name == name)
                    return port.get();

    return nullptr;
}

// What libjack's notification thread does: call the client back from a thread of its own.
template <typename Function>
void notify (Function&& function)
{
    // The join makes the caller wait until the callback has returned, so a callback that waits for
    // the calling thread would deadlock.
    std::thread (std::forward<Function> (function)).join();
}

void stopProcessing (jack_client_t* client)
{
    // Relaxed is enough because the join below orders everything the thread did before what
    // follows. A second call finds nothing joinable and does nothing.
    client->running.store (false, std::memory_order_relaxed);

    if (client->processThread.joinable())
        client->processThread.join();
}
} // namespace

extern "C"
{
jack_client_t* jack_client_open (const char*, jack_options_t, jack_status_t* status, ...)
{
    if (! server().running || server().client != nullptr)
    {
        *status = JackFailure;
        return nullptr;
    }

    *status = {};
    return server().client = new jack_client_t();
}

int jack_client_close (jack_client_t* client)
{
    // Must come before the delete: the thread still uses the client, and destroying a joinable
    // std::thread terminates the program.
    stopProcessing (client);

    if (server().client == client)
        server().client = nullptr;

    delete client;
    return 0;
}

int jack_activate (jack_client_t* client)
{
    if (! server().running || client->process == nullptr)
        return 1;

    // Set before the thread exists, or its loop could read false and end without running a period.
    client->running.store (true, std::memory_order_relaxed);
    client->processThread = std::thread ([client]
    {
        while (client->running.load (std::memory_order_relaxed))
        {
            client->process (bufferSize, client->processArg);
            // Counted after the callback returns, and relaxed so that the count adds no ordering
            // between threads that could mask a race.
            server().periods.fetch_add (1, std::memory_order_relaxed);
            // A real period would last 256 / 48000 s, about 5.3 ms; this short pause runs them
            // much faster.
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });
    return 0;
}

int jack_deactivate (jack_client_t* client)
{
    stopProcessing (client);
    return 0;
}

void jack_set_error_function (void (*) (const char*)) {}

int jack_set_process_callback (jack_client_t* client, JackProcessCallback callback, void* arg)
{
    client->process = callback;
    client->processArg = arg;
    return 0;
}

int jack_set_xrun_callback (jack_client_t*, JackXRunCallback, void*)
{
    return 0;
}

int jack_set_port_connect_callback (jack_client_t* client, JackPortConnectCallback callback, void* arg)
{
    client->portConnect = callback;
    client->portConnectArg = arg;
    return 0;
}

void jack_on_info_shutdown (jack_client_t* client, JackInfoShutdownCallback callback, void* arg)
{
    client->shutdown = callback;
    client->shutdownArg = arg;
}

jack_nframes_t jack_get_sample_rate (jack_client_t*)
{
    return sampleRate;
}

jack_nframes_t jack_get_buffer_size (jack_client_t*)
{
    return bufferSize;
}

jack_port_t* jack_port_register (jack_client_t* client, const char* name, const char*, unsigned long flags, unsigned long)
{
    // The prefix is fixed, whatever name the client was opened with: "out_1" becomes "Orvo:out_1",
    // the full name findPort compares.
    client->ports.push_back (std::make_unique<_jack_port> (_jack_port { std::string ("Orvo:") + name, flags,
                                                                        std::vector<float> (bufferSize), 0 }));
    return client->ports.back().get();
}

void* jack_port_get_buffer (jack_port_t* port, jack_nframes_t)
{
    return port->buffer.data();
}

const char* jack_port_name (const jack_port_t* port)
{
    return port->name.c_str();
}

int jack_port_connected (const jack_port_t* port)
{
    return port->connections;
}

void jack_port_get_latency_range (jack_port_t*, jack_latency_callback_mode_t, jack_latency_range_t* range)
{
    *range = {};
}

const char** jack_get_ports (jack_client_t* client, const char*, const char*, unsigned long flags)
{
    std::vector<const char*> names;

    // Only the flags filter; the name and type patterns are ignored. JackPortIsOutput gives the
    // two capture ports first, then the client's own outputs.
    for (auto* list : { &server().ports, &client->ports })
        for (auto& port : *list)
            if ((port->flags & flags) != 0)
                names.push_back (port->name.c_str());

    // The extra zeroed entry is the null that ends the list, so two names take three slots. The
    // strings still belong to the ports; the caller releases only the array, through jack_free.
    auto** result = static_cast<const char**> (std::calloc (names.size() + 1, sizeof (const char*)));
    std::copy (names.begin(), names.end(), result);
    return result;
}

int jack_connect (jack_client_t*, const char* source, const char* destination)
{
    auto* from = findPort (source);
    auto* to = findPort (destination);

    if (from == nullptr || to == nullptr)
        return 1;

    // Unlike fake_jack_set_connected, this does not call the connect callback, and a repeated call
    // counts again.
    ++from->connections;
    ++to->connections;
    return 0;
}

void jack_free (void* pointer)
{
    std::free (pointer);
}

// No MIDI ever arrives.
uint32_t jack_midi_get_event_count (void*)
{
    return 0;
}

int jack_midi_event_get (jack_midi_event_t*, void*, uint32_t)
{
    return ENODATA;
}

// What the tests drive: another program connects or disconnects one of the
// client's ports, the server stops, how many periods it has run, and whether
// a client is open.
void fake_jack_set_connected (const char* portName, int connected)
{
    auto* client = server().client;
    auto* port = findPort (portName);
    // Overwrites the count before notifying, so the callback already sees the new state. Needs an
    // open client with a connect callback and a known port name.
    port->connections = connected;
    notify ([client]
    {
        // The arguments are the same for every change, so the client has to ask the ports
        // themselves what is connected.
        client->portConnect (0, 0, 1, client->portConnectArg);
    });
}

void fake_jack_stop_server()
{
    auto* client = server().client;
    server().running = false;
    // Joined first, so no process callback is running when shutdown is reported. The client stays
    // open until it is closed by its owner.
    stopProcessing (client);
    notify ([client]
    {
        client->shutdown (JackServerError, "server stopped", client->shutdownArg);
    });
}

long fake_jack_periods()
{
    // A total over all clients that is never reset, so callers compare differences; it stands
    // still while no process thread runs.
    return server().periods.load (std::memory_order_relaxed);
}

int fake_jack_has_client()
{
    return server().client != nullptr ? 1 : 0;
}
}
