#pragma once

// A JACK client of the tests' own on a named server: opened without starting
// a server, its xruns counted. A derived client registers its ports, then
// activates it with its own process callback, and closes it first thing in its
// destructor, so that the callback never runs on a half-destroyed object.

#include <jack/jack.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace testing_support
{
class JackClient
{
public:
    JackClient (const std::string& clientName, const std::string& serverName)
    {
        // libjack reports each refused connection while the server starts.
        jack_set_error_function ([] (const char*) {});

        jack_status_t status {};
        client = jack_client_open (clientName.c_str(), (jack_options_t) (JackNoStartServer | JackServerName), &status, serverName.c_str());
    }

    virtual ~JackClient() { close(); }

    bool opened() const noexcept { return client != nullptr; }
    jack_client_t* getClient() const noexcept { return client; }
    int xruns() const { return xrunCount.load(); }

    bool hasPort (const std::string& name) const { return jack_port_by_name (client, name.c_str()) != nullptr; }

    // A connection made by an earlier try counts.
    static bool connected (int result) { return result == 0 || result == EEXIST; }

    bool connect (jack_port_t* from, const std::string& to) { return connected (jack_connect (client, jack_port_name (from), to.c_str())); }
    bool connect (const std::string& from, jack_port_t* to) { return connected (jack_connect (client, from.c_str(), jack_port_name (to))); }

protected:
    jack_port_t* registerPort (const std::string& name, bool output)
    {
        return jack_port_register (client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, output ? JackPortIsOutput : JackPortIsInput, 0);
    }

    void activate()
    {
        jack_set_process_callback (client, [] (jack_nframes_t numFrames, void* self)
        {
            return static_cast<JackClient*> (self)->process (numFrames);
        }, this);
        jack_set_xrun_callback (client, [] (void* self)
        {
            static_cast<JackClient*> (self)->xrunCount.fetch_add (1);
            return 0;
        }, this);
        jack_activate (client);
    }

    void close()
    {
        if (client != nullptr)
            jack_client_close (client);
        client = nullptr;
    }

    virtual int process (jack_nframes_t numFrames) = 0;

    jack_client_t* client = nullptr;

private:
    std::atomic<int> xrunCount { 0 };

    JackClient (const JackClient&) = delete;
    JackClient& operator= (const JackClient&) = delete;
};
} // namespace testing_support
