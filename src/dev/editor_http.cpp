#include "dev/editor_http.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "dev/editor_platform.h"
#include "dev/editor_request.h"

namespace editor {

namespace {

// The page's own files: nothing else is served from its directory.
const std::vector<std::pair<std::string, std::string>> pageFiles = {
    {"index.html", "text/html; charset=utf-8"},
    {"editor.js", "text/javascript; charset=utf-8"},
    {"editor.css", "text/css; charset=utf-8"},
};

// One HTTP connection: requests in turn until one closes it or becomes a WebSocket.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(tcp::socket socket, std::size_t& connections, const HttpService& service)
        : stream(std::move(socket)), slot(connections), service(service)
    {
    }

    void read()
    {
        parser.emplace();
        // The body's limit is set once the request may send one at all: a
        // refusal for its origin or token comes first. (No limit is the
        // largest one: Beast 1.74 takes "none" for a limit of nothing.)
        parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        parser->header_limit(16 * 1024);
        stream.expires_after(headerTime);
        http::async_read_header(stream, buffer, *parser,
                                [self = shared_from_this()](beast::error_code error, std::size_t) {
                                    if (error)
                                        return self->close();
                                    self->route();
                                });
    }

private:
    // Only a command has a body, and only once the request passed every
    // check is it read; any other request is answered from its header, and
    // a body it comes with closes the connection after the answer.
    void route()
    {
        const auto& header = parser->get();
        keepAlive = header.keep_alive();
        head = header.method() == http::verb::head;
        bodyUnread = parser->chunked() || (parser->content_length() && *parser->content_length() > 0);
        std::string target(header.target());
        std::string path = pathOf(target);
        auto origin = header.find(http::field::origin);
        Caller caller{std::string(header[http::field::host]),
                      origin == header.end() ? std::nullopt : std::optional<std::string>(origin->value()), target,
                      std::string(header["X-Editor-Token"])};
        bool data = path.starts_with("/api/") || path == "/ws";
        if (auto refused = accessRefusal(caller, service.port, service.token, data))
            return respond(http::int_to_status(unsigned(refused->status)), refused->message,
                           "text/plain; charset=utf-8");
        if (path != "/api/command" || header.method() != http::verb::post)
            return serve(path);
        if (parser->content_length() && *parser->content_length() > messageLimit)
            return respond(http::status::payload_too_large, "a body holds at most 4 MiB\n", "text/plain");
        parser->body_limit(messageLimit);
        stream.expires_after(bodyTime);
        http::async_read(stream, buffer, *parser,
                         [self = shared_from_this(), path](beast::error_code error, std::size_t) {
                             if (error == http::error::body_limit)
                                 return self->respond(http::status::payload_too_large, "a body holds at most 4 MiB\n",
                                                      "text/plain");
                             if (error)
                                 return self->close();
                             self->bodyUnread = false;
                             self->serve(path);
                         });
    }

    // Any failure a request causes is answered and logged with the request.
    void serve(const std::string& path)
    {
        std::string name = std::string(parser->get().method_string()) + " " + quotedPart(path);
        try {
            serveRequest(path);
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "karvelin: timeline editor: %s: %s\n", name.c_str(), failure.what());
            std::fflush(stderr);
            respond(http::status::internal_server_error,
                    std::string("the editor's server failed: ") + failure.what() + "\n", "text/plain; charset=utf-8");
        }
    }

    void serveRequest(const std::string& path)
    {
        http::request<http::string_body> request = parser->release();
        if (path == "/ws") {
            if (!websocket::is_upgrade(request) || bodyUnread)
                return respond(http::status::bad_request, "a WebSocket upgrade\n", "text/plain");
            stream.expires_never();
            service.sockets->open(stream.release_socket(), std::move(slot), std::move(request));
            return;
        }
        if (path == "/api/state") {
            if (request.method() != http::verb::get)
                return respond(http::status::method_not_allowed, "GET\n", "text/plain");
            return respond(http::status::ok, service.state(), "application/json");
        }
        if (path == "/api/command") {
            if (request.method() != http::verb::post)
                return respond(http::status::method_not_allowed, "POST\n", "text/plain");
            auto [status, answer] = service.command(request.body());
            return respond(http::int_to_status(unsigned(status)), std::move(answer), "application/json");
        }
        servePage(request, path);
    }

    void servePage(const http::request<http::string_body>& request, const std::string& path)
    {
        std::string name = path == "/" ? "index.html" : path.substr(1);
        auto file = std::find_if(pageFiles.begin(), pageFiles.end(), [&](const auto& f) { return f.first == name; });
        if (file == pageFiles.end())
            return respond(http::status::not_found, "not found\n", "text/plain");
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return respond(http::status::method_not_allowed, "GET\n", "text/plain");
        std::ifstream in(service.pageDirectory / file->first, std::ios::binary);
        if (!in)
            return respond(http::status::internal_server_error, "cannot read the page\n", "text/plain");
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        respond(http::status::ok, std::move(bytes), file->second);
    }

    // The answer to the request read last. A HEAD's is its header alone (with
    // the length the body would have). After a request whose body was not
    // read the connection closes, once it has taken what the client still sends.
    void respond(http::status status, std::string body, const std::string& type)
    {
        auto response = std::make_shared<http::response<http::string_body>>(status, 11);
        response->set(http::field::content_type, type);
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        response->set("X-Frame-Options", "DENY");
        response->set("Referrer-Policy", "no-referrer");
        response->set("Content-Security-Policy",
                      "default-src 'self'; img-src 'self' data:; connect-src 'self' ws://127.0.0.1:"
                          + std::to_string(service.port) + " ws://localhost:" + std::to_string(service.port)
                          + "; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
        bool unread = bodyUnread;
        bool again = keepAlive && !unread;
        response->keep_alive(again);
        response->body() = std::move(body);
        response->prepare_payload();
        auto done = [self = shared_from_this(), response, again, unread](beast::error_code error, std::size_t) {
            if (error)
                return self->close();
            if (again)
                return self->read();
            if (unread)
                return self->drain();
            self->close();
        };
        if (!head)
            return http::async_write(stream, *response, std::move(done));
        auto serializer = std::make_shared<http::response_serializer<http::string_body>>(*response);
        http::async_write_header(stream, *serializer,
                                 [serializer, done = std::move(done)](beast::error_code error, std::size_t n) mutable {
                                     done(error, n);
                                 });
    }

    // Closing with unread bytes would reset the connection and could take the
    // response with it: the client reads it first while the rest is thrown away.
    void drain()
    {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream.expires_after(drainTime);
        discard();
    }

    void discard()
    {
        buffer.consume(buffer.size());
        stream.async_read_some(buffer.prepare(64 * 1024),
                               [self = shared_from_this()](beast::error_code error, std::size_t) {
                                   if (error)
                                       return self->close();
                                   self->discard();
                               });
    }

    void close()
    {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.close();
    }

    beast::tcp_stream stream;
    ConnectionSlot slot;
    const HttpService& service;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    bool keepAlive = false;  // the client's wish for the request being answered
    bool head = false;       // that request is a HEAD
    bool bodyUnread = false; // that request came with a body that was not read
};

} // namespace

int Listener::listen(int port)
{
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    acceptor.open(endpoint.protocol());
    acceptor.set_option(net::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    if (std::size_t files = openFileLimit())
        connectionLimit = std::clamp<std::size_t>(files / 4, 1, connectionCeiling);
    return acceptor.local_endpoint().port();
}

void Listener::start(const HttpService& served)
{
    service = &served;
    accept();
}

void Listener::close()
{
    beast::error_code ignored;
    acceptor.close(ignored);
    acceptPause.cancel();
}

// A failed accept (no file descriptor left, say) leaves the connection in the
// listen queue: trying again at once would spin, so the next try waits.
void Listener::accept()
{
    acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
        if (!acceptor.is_open())
            return;
        if (error) {
            if (!std::exchange(acceptFailing, true)) {
                std::fprintf(stderr, "karvelin: timeline editor: cannot accept a connection (%s); trying again\n",
                             error.message().c_str());
                std::fflush(stderr);
            }
            acceptPause.expires_after(acceptPauseTime);
            acceptPause.async_wait([this](beast::error_code cancelled) {
                if (!cancelled && acceptor.is_open())
                    accept();
            });
            return;
        }
        acceptFailing = false;
        if (connections >= connectionLimit)
            refuse(std::move(socket));
        else
            std::make_shared<HttpConnection>(std::move(socket), connections, *service)->read();
        accept();
    });
}

// Over the limit: 503 and closed, without reading the request.
void Listener::refuse(tcp::socket socket)
{
    static const std::string body = "too many connections to the editor\n";
    static const std::string response = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                                        "Content-Length: "
        + std::to_string(body.size()) + "\r\nRetry-After: 1\r\nConnection: close\r\n\r\n" + body;
    auto refused = std::make_shared<tcp::socket>(std::move(socket));
    net::async_write(*refused, net::buffer(response), [refused](beast::error_code, std::size_t) {
        beast::error_code ignored;
        refused->shutdown(tcp::socket::shutdown_both, ignored);
        refused->close(ignored);
    });
}

} // namespace editor
