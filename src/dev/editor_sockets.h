// The pages' WebSockets: every page gets the server's pushes in order, and
// every message it sends gets an answer. The server's thread alone uses them;
// they do socket I/O only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dev/editor_net.h"

namespace editor {

// Bytes queued for one page beyond what the system buffers; a page that
// reads none of them is closed rather than kept in memory. Each message counts
// its allocations too, so that many short replies are bounded as well.
inline constexpr std::size_t outgoingLimit = 8 << 20;
inline constexpr std::size_t messageOverhead = 128;

using Message = std::shared_ptr<const std::string>;

class PageSocket;

class PageSockets {
public:
    // The reply to one message of a page (never throws for what the page sent).
    using Answer = std::function<std::string(const std::string& message)>;
    // What a page gets first, in order.
    using Welcome = std::function<std::vector<Message>()>;

    PageSockets(Answer answer, Welcome welcome) : answer(std::move(answer)), welcome(std::move(welcome)) {}

    // The upgrade of an HTTP request (its checks passed) into a page's socket.
    void open(tcp::socket socket, ConnectionSlot slot, http::request<http::string_body> upgrade);
    // To every open page. A droppable message (the position) is left out for
    // a page while others wait to go to it: a slow page gets the newest
    // position, not a backlog. A page with more than outgoingLimit bytes
    // waiting is closed.
    void broadcast(const Message& message, bool droppable);
    // Whether any page is open (closed ones are forgotten here).
    bool any();

private:
    friend class PageSocket;
    Answer answer;
    Welcome welcome;
    std::vector<std::weak_ptr<PageSocket>> open_;
};

} // namespace editor
