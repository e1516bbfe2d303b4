/*
 * Runs the server on one thread, which runs the io_context. An accepted socket begins as an
 * HttpSession, which answers requests one after another or, on an authorised upgrade, hands its
 * stream and its place in the connection count to a WebSocketSession. The sending and token
 * methods may be called from other threads: they post their work to the context, so that the
 * token, the client map and the queues need no lock. A session lives as long as a pending handler
 * or the client map holds it.
 */
#include "WebServer.h"
#include "RemoteProtocol.h"
#include "RemoteToken.h"

// Beast's string views are the standard's, as the rest of Orvo's.
#define BOOST_BEAST_USE_STD_STRING_VIEW 1

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <thread>

namespace orvo::app
{
namespace
{
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// Pages, their scripts and WebSockets together; more are closed at once.
constexpr size_t maxConnections = 32;
constexpr std::uint32_t maxHeaderBytes = 8 * 1024;
// A request must come whole within it, and a kept-alive connection is closed after it.
constexpr auto requestTimeout = 15s;
// A WebSocket that says nothing for half of it is pinged, and closed when it
// still says nothing: a phone that went to sleep leaves no connection behind.
constexpr auto webSocketIdleTimeout = 20s;
// Messages waiting for a client that reads slowly; more close it.
constexpr size_t maxQueuedMessages = 256;
// Bytes a client may send between two whole messages: a largest message with
// its framing, and pings. Beyond it the client floods with empty fragments or
// control frames, which Beast takes without end.
constexpr size_t maxBytesBetweenMessages = 2 * core::maxRemoteMessageBytes;

// Counts what a WebSocket client sends between whole messages, and says when
// it is more than any page sends; it limits no rate.
class FloodWatch
{
public:
    // Called at most once for each time it is set. It is empty while the stream serves HTTP, so
    // the count has no effect there.
    std::function<void()> onFlood;

    void messageDone() noexcept { bytesSinceMessage = 0; }

private:
    friend class beast::rate_policy_access;

    // Beast asks the policy how much it may transfer now; the largest number means that nothing is
    // ever held back.
    static constexpr size_t unlimited = std::numeric_limits<size_t>::max();

    size_t available_read_bytes() const noexcept { return unlimited; }
    size_t available_write_bytes() const noexcept { return unlimited; }

    // Beast reports here what each read brought in, so frames that never complete a message are
    // counted too. The callback is taken out before it is called, so that further reads over the
    // limit do not report the same flood again.
    void transfer_read_bytes (size_t bytes)
    {
        bytesSinceMessage += bytes;

        if (bytesSinceMessage > maxBytesBetweenMessages && onFlood != nullptr)
            std::exchange (onFlood, nullptr)();
    }

    void transfer_write_bytes (size_t) noexcept {}
    void on_timer() noexcept {}

    size_t bytesSinceMessage = 0;
};

using Stream = beast::basic_stream<tcp, net::any_io_executor, FloodWatch>;

// The value of a query's field ("token" of "/?token=abc"), as given.
std::optional<std::string_view> queryField (std::string_view target, std::string_view name)
{
    const auto question = target.find ('?');

    if (question == std::string_view::npos)
        return std::nullopt;

    auto query = target.substr (question + 1);

    while (! query.empty())
    {
        // Without another '&' this is npos, and the field is the rest of the query.
        const auto end = query.find ('&');
        const auto field = query.substr (0, end);

        // In "/?a=1&token=abc" the field "a=1" is passed over and "token=abc" gives "abc". The
        // size is tested first, so that the '=' is looked for inside the field. "token=" gives an
        // empty value, not nullopt, and nothing is percent-decoded.
        if (field.size() > name.size() && field.substr (0, name.size()) == name && field[name.size()] == '=')
            return field.substr (name.size() + 1);

        if (end == std::string_view::npos)
            break;

        query.remove_prefix (end + 1);
    }

    return std::nullopt;
}

// Without a '?' the search gives npos and the whole target is the path; "/remote.js?token=abc"
// gives "/remote.js".
std::string_view pathOf (std::string_view target)
{
    return target.substr (0, target.find ('?'));
}

std::string describe (const tcp::endpoint& endpoint)
{
    boost::system::error_code ignored;
    return endpoint.address().to_string (ignored) + ":" + std::to_string (endpoint.port());
}
} // namespace

struct WebServer::Impl
{
    class HttpSession;
    class WebSocketSession;

    // Held by each connection, so that they are counted however they end.
    struct Connection
    {
        // Its owner passes it on by unique_ptr from the HTTP session to the WebSocket session, so
        // an upgraded connection goes on counting as one.
        explicit Connection (Impl& server) : owner (server) { ++owner.connections; }
        ~Connection() { --owner.connections; }

        Impl& owner;
    };

    Impl (std::vector<Resource> r, std::string path, std::string unauthorised, Events e)
        : resources (std::move (r)), webSocketPath (std::move (path)), unauthorisedText (std::move (unauthorised)), events (std::move (e))
    {
    }

    void accept();

    // The bodies are views: the bytes behind them must stay in place for as long as the server
    // runs.
    const std::vector<Resource> resources;
    const std::string webSocketPath, unauthorisedText;
    // Called without a test for empty, so each of the functions must be set.
    const Events events;

    // On the server's thread only. Before the context: what its handlers
    // release as it goes still finds them.
    std::string token;
    size_t connections = 0;
    // Raised before each use, so the first client is 1. Ids are not used again, and something sent
    // late to a closed client cannot reach a newer one.
    ClientId lastClient = 0;
    // Open WebSockets, held here between a message and the next read.
    std::map<ClientId, std::shared_ptr<WebSocketSession>> clients;

    // The 1 tells Asio that a single thread runs the context.
    net::io_context context { 1 };
    tcp::acceptor acceptor { context };
    std::thread thread;
};

// One WebSocket, from the handshake to its removal from the client map. start enters it there,
// read takes one text message and then waits for messageHandled, send queues texts that write
// sends one at a time, and a failed read or fail takes it out again through disconnect.
class WebServer::Impl::WebSocketSession final : public std::enable_shared_from_this<WebSocketSession>
{
public:
    // Members are initialised in the order of their declaration: ignored and socket stand before
    // address, which needs both.
    WebSocketSession (Impl& server, Stream&& stream, std::unique_ptr<Connection> held)
        : owner (server), socket (std::move (stream)), connection (std::move (held)), id (++server.lastClient),
          address (describe (beast::get_lowest_layer (socket).socket().remote_endpoint (ignored)))
    {
    }

    void start (const http::request<http::empty_body>& request)
    {
        // Each change goes out at once, not held back to be sent with the next.
        beast::get_lowest_layer (socket).socket().set_option (tcp::no_delay (true), ignored);
        // The WebSocket stream keeps time itself from here on; the HTTP session's deadline, left
        // running below it, would cut off a working page.
        beast::get_lowest_layer (socket).expires_never();
        // The handshake's limit, the idle limit, and keep-alive pings switched on: without them a
        // page that is merely quiet would be closed as idle.
        socket.set_option (websocket::stream_base::timeout { requestTimeout, webSocketIdleTimeout, true });
        socket.read_message_max (core::maxRemoteMessageBytes);
        // No compression: a message costs what its size says, and no inflater runs on what a client sends.
        socket.set_option (websocket::permessage_deflate {});
        socket.text (true);

        // The HTTP session has already read the upgrade request, so the handshake answers that one
        // instead of reading another.
        socket.async_accept (request, [self = shared_from_this()] (beast::error_code error)
        {
            if (error)
                return self->fail ("a WebSocket handshake: " + error.message());

            auto& watch = beast::get_lowest_layer (self->socket).rate_policy();
            // Counting starts afresh, so that the bytes of the HTTP requests before the upgrade
            // are not held against the first message.
            watch.messageDone();
            // Held weakly: the callback lives in the session's own stream, and a shared pointer
            // there would keep the session alive for good.
            watch.onFlood = [weak = std::weak_ptr<WebSocketSession> (self)]
            {
                // This is called from within Beast's read, so the session is not torn down here
                // but in a handler of its own, which holds it until then.
                if (auto session = weak.lock())
                    net::post (session->owner.context, [session]
                    {
                        session->fail ("a flood of fragments or pings from " + session->address);
                    });
            };

            // Entered before connected is reported, so that each client the owner hears of is one
            // that disconnect will later report as closed.
            self->owner.clients[self->id] = self;
            self->owner.events.connected (self->id, self->address);
            self->read();
        });
    }

    void read()
    {
        // After a text message no new read is started: messageHandled does that. It must come once
        // for each message, since Beast allows only one read at a time on a stream; until it
        // comes, the client's further messages wait.
        socket.async_read (buffer, [self = shared_from_this()] (beast::error_code error, size_t)
        {
            if (error)
                return self->end (error);

            beast::get_lowest_layer (self->socket).rate_policy().messageDone();

            if (! self->socket.got_text())
            {
                // The owner does not get this message and so will not answer with messageHandled;
                // the session has to read on by itself.
                self->buffer.consume (self->buffer.size());
                self->owner.events.refused ("a binary message from " + self->address);
                return self->read();
            }

            auto text = beast::buffers_to_string (self->buffer.data());
            self->buffer.consume (self->buffer.size());
            self->owner.events.message (self->id, std::move (text));
        });
    }

    void send (std::shared_ptr<const std::string> text)
    {
        if (closing)
            return;

        // Its connection is dropped at once: a close frame would wait behind what it does not read.
        if (queue.size() >= maxQueuedMessages)
        {
            owner.events.log ("remote page: " + address + " reads too slowly, closed");
            closing = true;
            queue.clear();
            // The client stays in the map for now. The read that fails on the closed socket,
            // pending or next, takes it out and reports it closed.
            beast::get_lowest_layer (socket).socket().close (ignored);
            return;
        }

        queue.push_back (std::move (text));

        // The text being written stays at the front of the queue. A size of one therefore means
        // that no write was running and one is started here; otherwise the running write's handler
        // comes to this text in its turn. Beast allows only one write at a time.
        if (queue.size() == 1)
            write();
    }

    void close (websocket::close_code code)
    {
        // A second call does nothing, nor does one for a client already dropped as too slow.
        if (std::exchange (closing, true))
            return;

        queue.clear();
        socket.async_close (code, [self = shared_from_this()] (beast::error_code)
        {
            beast::error_code ignored;
            beast::get_lowest_layer (self->socket).socket().close (ignored);
        });
    }

private:
    void write()
    {
        socket.async_write (net::buffer (*queue.front()), [self = shared_from_this()] (beast::error_code error, size_t)
        {
            // Once closing is set the queue has been emptied, and there is no front to pop. After
            // an error the front stays, so that no later send starts a write on the broken stream.
            if (error || self->closing)
                return;

            self->queue.pop_front();

            if (! self->queue.empty())
                self->write();
        });
    }

    // Errors of the client's making are refusals; a close or a dropped connection is not.
    void end (const beast::error_code& error)
    {
        // The two named errors come first because they belong to the same category as the protocol
        // errors tested last. In that category closed is the ordinary end and is left out; errors
        // of other categories, such as a reset connection, are the network's and go straight to
        // disconnect.
        if (error == websocket::error::message_too_big)
            owner.events.refused ("a message over " + std::to_string (core::maxRemoteMessageBytes) + " bytes from " + address);
        else if (error == websocket::error::bad_frame_payload)
            owner.events.refused ("text that is not UTF-8 from " + address);
        else if (error.category() == make_error_code (websocket::error::closed).category() && error != websocket::error::closed)
            owner.events.refused ("a WebSocket protocol error from " + address + ": " + error.message());

        disconnect();
    }

    void fail (const std::string& reason)
    {
        owner.events.refused (reason);
        // No close frame is sent. A read still pending ends with an error and comes to disconnect
        // a second time, which does no harm.
        beast::get_lowest_layer (socket).socket().close (ignored);
        disconnect();
    }

    void disconnect()
    {
        // Only the call that really removes the client reports it, so the owner hears closed once
        // for each connected. A session whose handshake failed was never entered and is not
        // reported.
        if (owner.clients.erase (id) > 0)
            owner.events.closed (id);
    }

    Impl& owner;
    beast::error_code ignored;
    websocket::stream<Stream> socket;
    const std::unique_ptr<Connection> connection;
    beast::flat_buffer buffer;
    std::deque<std::shared_ptr<const std::string>> queue;
    // Once set it stays set: from then on send takes nothing and write does not go on.
    bool closing = false;

public:
    const ClientId id;
    const std::string address;
};

// One connection as long as it speaks HTTP. read, handle and respond follow one another, and
// respond returns to read when the connection is kept alive. Each pending operation's handler
// holds the session, which goes when none is left.
class WebServer::Impl::HttpSession final : public std::enable_shared_from_this<HttpSession>
{
public:
    HttpSession (Impl& server, tcp::socket&& s, std::unique_ptr<Connection> held)
        : owner (server), stream (std::move (s)), connection (std::move (held))
    {
    }

    void read()
    {
        // A parser takes a single message, so each request gets a new one. The buffer stays, as it
        // may already hold the start of the next request.
        parser.emplace();
        parser->header_limit (maxHeaderBytes);
        stream.expires_after (requestTimeout);

        http::async_read (stream, buffer, *parser, [self = shared_from_this()] (beast::error_code error, size_t)
        {
            // A client that closes between requests, lets the time run out or drops off is an
            // everyday end, not a refusal.
            if (error == http::error::end_of_stream || error == beast::error::timeout || error == net::error::connection_reset)
                return self->shutdown();

            if (error)
            {
                // Headers over the limit end here, and so does a request with a body, which
                // empty_body does not take. The connection is not kept, since where the next
                // request would begin is no longer certain.
                self->owner.events.refused ("an HTTP request: " + error.message());
                return self->respond (http::status::bad_request, "text/plain; charset=utf-8", "Bad request\n", false);
            }

            self->handle (self->parser->release());
        });
    }

private:
    void handle (const http::request<http::empty_body>& request)
    {
        const auto target = std::string_view (request.target().data(), request.target().size());
        const auto given = queryField (target, "token");
        // A missing field counts as a wrong token. It is not refused yet, because some resources
        // are served without one.
        const bool authorised = given.has_value() && tokensMatch (*given, owner.token);

        if (websocket::is_upgrade (request))
        {
            if (pathOf (target) != owner.webSocketPath)
                return refuse (http::status::not_found, "a WebSocket for " + std::string (pathOf (target)));

            if (! authorised)
                return refuse (http::status::unauthorized, "a WebSocket with a wrong token");

            // A page of another site, open in the same browser, must not reach it.
            const auto origin = request.find (http::field::origin);
            const auto host = request.find (http::field::host);

            if (origin != request.end() && (host == request.end() || origin->value() != "http://" + std::string (host->value())))
                return refuse (http::status::forbidden, "a WebSocket from the origin " + std::string (origin->value()));

            // The stream and the connection have moved away, so this session must not read or
            // respond after this.
            return std::make_shared<WebSocketSession> (owner, std::move (stream), std::move (connection))->start (request);
        }

        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return refuse (http::status::method_not_allowed, "an HTTP " + std::string (request.method_string()));

        const auto path = pathOf (target);

        for (const auto& resource : owner.resources)
        {
            if (resource.path != path)
                continue;

            // Only a resource that asks for the token is held back; the others go out whatever the
            // query says.
            if (resource.needsToken && ! authorised)
                return refuse (http::status::unauthorized, "a page request with a wrong token");

            return respond (http::status::ok, resource.contentType, resource.body, request.keep_alive(), request.method() == http::verb::head);
        }

        refuse (http::status::not_found, "a request for " + std::string (path));
    }

    void refuse (http::status status, const std::string& reason)
    {
        // The precise reason goes to the owner alone. The client gets the text for a missing token
        // or the status's standard phrase, and then the connection ends.
        owner.events.refused (reason);
        respond (status, "text/plain; charset=utf-8",
                 status == http::status::unauthorized ? std::string_view (owner.unauthorisedText) : std::string_view (http::obsolete_reason (status)),
                 false);
    }

    void respond (http::status status, const std::string& contentType, std::string_view body, bool keepAlive, bool headOnly = false)
    {
        // The write works on the response after this method has returned, so the handler shares
        // its ownership. 11 is HTTP/1.1.
        auto response = std::make_shared<http::response<http::string_body>> (status, 11);
        response->set (http::field::content_type, contentType);
        response->set (http::field::cache_control, "no-store");
        // The page's address carries the token, which would otherwise go along as the referrer
        // when the page asks for something else.
        response->set ("Referrer-Policy", "no-referrer");
        response->set ("X-Content-Type-Options", "nosniff");
        response->set ("X-Frame-Options", "DENY");
        // Everything is forbidden first and then allowed from this server only. Scripts and styles
        // written inline in a page do not run under it: they must be resources of their own.
        response->set ("Content-Security-Policy", "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                                                  "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        response->keep_alive (keepAlive);

        if (! headOnly)
            response->body() = body;

        // Set from the body given, not the one sent: HEAD for a body of 1200 bytes answers with a
        // length of 1200 and no body.
        response->content_length (body.size());

        stream.expires_after (requestTimeout);
        http::async_write (stream, *response, [self = shared_from_this(), response] (beast::error_code error, size_t)
        {
            if (error || ! response->keep_alive())
                return self->shutdown();

            self->read();
        });
    }

    void shutdown()
    {
        beast::error_code ignored;
        // The sending side ends first, so that the client sees a regular end after the last
        // response.
        stream.socket().shutdown (tcp::socket::shutdown_send, ignored);
        stream.close();
    }

    Impl& owner;
    Stream stream;
    std::unique_ptr<Connection> connection;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::empty_body>> parser;
};

void WebServer::Impl::accept()
{
    // One accept is pending at a time and its handler starts the next, also after an error or a
    // refused connection; only an aborted accept ends the chain.
    acceptor.async_accept ([this] (beast::error_code error, tcp::socket socket)
    {
        if (error == net::error::operation_aborted)
            return;

        if (! error)
        {
            // With 32 connections open, the next is closed without an HTTP answer.
            if (connections >= maxConnections)
            {
                events.refused ("a connection beyond " + std::to_string (maxConnections));
                socket.close (error);
            }
            else
            {
                std::make_shared<HttpSession> (*this, std::move (socket), std::make_unique<Connection> (*this))->read();
            }
        }

        accept();
    });
}

WebServer::WebServer (std::vector<Resource> resources, std::string webSocketPath, std::string unauthorisedText, Events events)
    : impl (std::make_unique<Impl> (std::move (resources), std::move (webSocketPath), std::move (unauthorisedText), std::move (events)))
{
}

WebServer::~WebServer()
{
    // The thread exists only when start succeeded. Once it is joined no handler runs, and the rest
    // can be taken down from here. The server's own thread must not come here, as it cannot join
    // itself.
    if (impl->thread.joinable())
    {
        impl->context.stop();
        impl->thread.join();
    }

    // Their sockets go while the context is there.
    impl->clients.clear();
}

bool WebServer::isAddress (const std::string& text)
{
    // The same parser as in start, so that what passes here is an address there too.
    beast::error_code error;
    net::ip::make_address (text, error);
    return ! error;
}

std::string WebServer::start (const std::string& address, int port, const std::string& token)
{
    beast::error_code error;
    const auto ip = net::ip::make_address (address, error);

    if (error)
        return error.message();

    // The cast keeps the low 16 bits, so the port must be between 0 and 65535: 65536 would become
    // 0.
    const tcp::endpoint endpoint (ip, (unsigned short) port);
    auto& acceptor = impl->acceptor;
    acceptor.open (endpoint.protocol(), error);

   #ifndef _WIN32
    // Orvo restarted takes its port back at once. (On Windows the option would
    // let another program take the port from it.)
    if (! error)
        acceptor.set_option (net::socket_base::reuse_address (true), error);
   #endif

    // Each step runs only if the one before succeeded, so the error returned is the first one, and
    // no thread is started.
    if (! error)
        acceptor.bind (endpoint, error);

    if (! error)
        acceptor.listen (net::socket_base::max_listen_connections, error);

    if (error)
        return error.message();

    // The thread does not run yet, so the token can be set directly. The first accept has to be
    // pending before run, which returns at once when it has nothing to wait for.
    impl->token = token;
    impl->accept();
    impl->thread = std::thread ([this]
    {
        impl->context.run();
    });
    return {};
}

void WebServer::setToken (const std::string& token)
{
    net::post (impl->context, [this, token]
    {
        impl->token = token;

        // close only begins the closing and leaves the map as it is, so the loop may go through
        // it. The sessions remove themselves later.
        for (const auto& [id, session] : impl->clients)
            session->close (websocket::close_code::policy_error);
    });
}

void WebServer::send (ClientId client, std::shared_ptr<const std::string> text)
{
    // Looked up when the post runs: the client may have gone by then, and the text is dropped.
    net::post (impl->context, [this, client, text = std::move (text)]
    {
        if (const auto found = impl->clients.find (client); found != impl->clients.end())
            found->second->send (text);
    });
}

void WebServer::sendToAll (std::shared_ptr<const std::string> text)
{
    // One string is shared by all the queues; it is not copied for each client.
    net::post (impl->context, [this, text = std::move (text)]
    {
        for (const auto& [id, session] : impl->clients)
            session->send (text);
    });
}

void WebServer::messageHandled (ClientId client)
{
    // Lets the client's next message in. For a client that has gone meanwhile it does nothing.
    net::post (impl->context, [this, client]
    {
        if (const auto found = impl->clients.find (client); found != impl->clients.end())
            found->second->read();
    });
}
} // namespace orvo::app
