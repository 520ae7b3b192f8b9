/*
 * Runs one WebSocket session per page: it answers the page's messages one at a time and sends a
 * queue of shared messages in order. The handlers of pending reads and writes hold the session's
 * shared_ptr, while PageSockets keeps weak pointers, so a session ends once no operation is
 * pending. Sessions refer back to their PageSockets, which must outlive them.
 */
#include "dev/editor_sockets.h"

#include <algorithm>
#include <cstdio>
#include <deque>

#include "dev/editor_request.h"

namespace editor {

// One page's socket: its pushes go out in order, one write at a time.
class PageSocket : public std::enable_shared_from_this<PageSocket> {
public:
    PageSocket(tcp::socket socket, ConnectionSlot slot, PageSockets& sockets)
        : ws(std::move(socket)), slot(std::move(slot)), sockets(sockets)
    {
    }

    void accept(http::request<http::string_body> request)
    {
        ws.read_message_max(messageLimit);
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws.async_accept(request, [self = shared_from_this()](beast::error_code error) {
            if (error)
                return;
            // Joining open_ only after the handshake keeps broadcasts off a socket that cannot
            // carry them yet. The welcome is queued before the first read, so it precedes every
            // answer.
            self->sockets.open_.push_back(self);
            for (const Message& message : self->sockets.welcome())
                self->send(message, false);
            self->read();
        });
    }

    void send(const Message& message, bool droppable)
    {
        // The message being written stays at the front, so an empty queue means an idle page.
        if (closed || (droppable && !outgoing.empty()))
            return;
        // The overhead bounds empty messages too: 65536 of them fill the 8 MiB exactly, and the
        // next one drops the page.
        if (queuedBytes + message->size() + messageOverhead > outgoingLimit)
            return drop();
        queuedBytes += message->size() + messageOverhead;
        outgoing.push_back(message);
        // A longer queue has a write in flight, whose handler goes on to this message; a stream
        // allows one write at a time.
        if (outgoing.size() == 1)
            write();
    }

private:
    void read()
    {
        ws.async_read(incoming, [self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error || self->closed)
                return; // closed, or a message over the limit: the socket goes
            std::string text = beast::buffers_to_string(self->incoming.data());
            self->incoming.consume(self->incoming.size());
            self->send(std::make_shared<const std::string>(self->sockets.answer(text)), false);
            self->read();
        });
    }

    void write()
    {
        ws.text(true);
        // The buffer points into the front message, so that must stay queued until the handler
        // runs.
        ws.async_write(net::buffer(*outgoing.front()),
                       [self = shared_from_this()](beast::error_code error, std::size_t) {
                           if (error || self->closed)
                               return;
                           self->queuedBytes -= self->outgoing.front()->size() + messageOverhead;
                           self->outgoing.pop_front();
                           if (!self->outgoing.empty())
                               self->write();
                       });
    }

    // The write in flight keeps its message until it fails; the rest go now.
    void drop()
    {
        closed = true;
        if (outgoing.size() > 1)
            outgoing.erase(outgoing.begin() + 1, outgoing.end());
        // queuedBytes still counts the messages just erased, so the line reports all that was
        // waiting.
        std::fprintf(stderr, "karvelin: timeline editor: a page left %zu bytes unread; its connection is closed\n",
                     queuedBytes);
        std::fflush(stderr);
        // Closes the connection without a WebSocket closing handshake; the pending operations then
        // fail and release the session.
        beast::get_lowest_layer(ws).close();
    }

    websocket::stream<beast::tcp_stream> ws;
    ConnectionSlot slot;
    PageSockets& sockets;
    beast::flat_buffer incoming;
    std::deque<Message> outgoing;
    std::size_t queuedBytes = 0; // of outgoing
    bool closed = false;
};

void PageSockets::open(tcp::socket socket, ConnectionSlot slot, http::request<http::string_body> upgrade)
{
    std::make_shared<PageSocket>(std::move(socket), std::move(slot), *this)->accept(std::move(upgrade));
}

void PageSockets::broadcast(const Message& message, bool droppable)
{
    // A drop during the loop leaves open_ unchanged, so the iterators stay valid.
    for (const std::weak_ptr<PageSocket>& socket : open_)
        if (std::shared_ptr<PageSocket> page = socket.lock())
            page->send(message, droppable);
}

bool PageSockets::any()
{
    std::erase_if(open_, [](const std::weak_ptr<PageSocket>& socket) { return socket.expired(); });
    return !open_.empty();
}

} // namespace editor
