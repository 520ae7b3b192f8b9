// What the editor server's HTTP and WebSocket parts share: Beast's names and
// the count of open connections. The server's thread alone uses them.
#pragma once

// Before Boost: its headers use std::exchange without including <utility>.
#include <cstddef>
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

namespace editor {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// A connection counted while it lives; it moves with the socket from the
// HTTP connection to its WebSocket.
class ConnectionSlot {
public:
    explicit ConnectionSlot(std::size_t& count) : count(&count) { ++count; }
    ConnectionSlot(ConnectionSlot&& other) noexcept : count(std::exchange(other.count, nullptr)) {}
    ConnectionSlot& operator=(ConnectionSlot&&) = delete;
    ~ConnectionSlot()
    {
        if (count)
            --*count;
    }

private:
    std::size_t* count;
};

} // namespace editor
