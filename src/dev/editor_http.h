// The editor server's HTTP side: the listening socket on 127.0.0.1, the
// connection limit, and each connection's requests (the page's files, the
// state, the commands, and the upgrade to a page's WebSocket). The server's
// thread alone uses it; it does socket I/O and reads the page's files.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "dev/editor_net.h"
#include "dev/editor_sockets.h"

namespace editor {

// Open connections at most, HTTP and WebSocket together; a quarter of the
// file limit when that is lower. Those over it get 503 and are closed.
inline constexpr std::size_t connectionCeiling = 64;
// How long a connection may take to send a request's header (or sit idle
// between two requests), and the rest of the request.
inline constexpr auto headerTime = std::chrono::seconds(10);
inline constexpr auto bodyTime = std::chrono::seconds(30);
// After a failed accept (out of file descriptors, say) the next waits this long.
inline constexpr auto acceptPauseTime = std::chrono::milliseconds(100);
// What an answer to a request with an unread body waits for the rest of it before closing.
inline constexpr auto drainTime = std::chrono::seconds(2);

// What the HTTP side serves, from the rest of the server.
struct HttpService {
    int port = 0;
    std::string token;
    std::filesystem::path pageDirectory;
    // /api/state's JSON.
    std::function<std::string()> state;
    // A command's body: the status (200, 400 or 409) and the JSON answer.
    std::function<std::pair<int, std::string>(const std::string& body)> command;
    PageSockets* sockets = nullptr;
};

class Listener {
public:
    // connections: the count of open connections, which must outlive every
    // connection (the io_context's handlers hold them).
    Listener(net::io_context& io, std::size_t& connections) : io(io), connections(connections) {}
    // Binds 127.0.0.1:port (0: any free port) and returns the port;
    // boost::system::system_error when it cannot.
    int listen(int port);
    // Accepts connections and serves them, until close.
    void start(const HttpService& service);
    void close();

private:
    void accept();
    void refuse(tcp::socket socket);

    net::io_context& io;
    std::size_t& connections;
    std::size_t connectionLimit = connectionCeiling;
    const HttpService* service = nullptr;
    tcp::acceptor acceptor{io};
    net::steady_timer acceptPause{io};
    bool acceptFailing = false; // logged once until an accept succeeds
};

} // namespace editor
