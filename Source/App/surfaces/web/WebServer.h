#pragma once

// An HTTP and WebSocket server on a thread of its own, with Boost.Beast
// (compiled in WebServer.cpp alone, so that no other file pays for it): fixed
// resources over HTTP and text messages over WebSockets, both behind a token.
// It serves nothing but the resources it is given, takes GET and HEAD only,
// limits header and message sizes, the number of connections and their idle
// time, checks a WebSocket's Origin, and closes a client that cannot keep up
// with what it is sent or that floods it with fragments or pings. Plain C++.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::app
{
class WebServer
{
public:
    using ClientId = std::uint64_t;

    struct Resource
    {
        std::string path; // "/", "/remote.js"
        std::string contentType;
        std::string_view body;
        bool needsToken = false;
    };

    // Called on the server's thread.
    struct Events
    {
        std::function<void (ClientId, const std::string& address)> connected;
        // The client's next message is read once messageHandled says so.
        std::function<void (ClientId, std::string text)> message;
        std::function<void (ClientId)> closed;
        // Counted and logged by the owner, at most once a second.
        std::function<void (const std::string& reason)> refused;
        std::function<void (const std::string& line)> log;
    };

    // The WebSocket's path ("/ws"), and what a request without the token is told.
    WebServer (std::vector<Resource> resources, std::string webSocketPath, std::string unauthorisedText, Events events);
    ~WebServer();

    // An IPv4 or IPv6 address as start takes it ("0.0.0.0", "::1"); no host name.
    static bool isAddress (const std::string& text);

    // Listens on this address and port with this token; why it cannot, when it cannot.
    std::string start (const std::string& address, int port, const std::string& token);

    // Replaces the token: clients holding the old one are closed.
    void setToken (const std::string& token);

    // Queued for one client, or for every client; one whose queue is full is closed.
    void send (ClientId client, std::shared_ptr<const std::string> text);
    void sendToAll (std::shared_ptr<const std::string> text);

    void messageHandled (ClientId client);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace orvo::app
