#include "dev/editor_server.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "dev/editor_platform.h"
#include "sync/timeline.h"
#include "sync/timeline_text.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using json = nlohmann::json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The largest request body and WebSocket message: an edit of every key of a
// large timeline at once fits.
constexpr std::size_t messageLimit = 4 << 20;
// The position goes to the pages this often; the file is looked at every few ticks.
constexpr auto tickInterval = std::chrono::microseconds(1000000 / 60);
constexpr int ticksPerFileLook = 3;
// Changes kept for undo, and the bytes they may hold together (the oldest go first).
constexpr std::size_t historyLimit = 500;
constexpr std::size_t historyBytesLimit = 32 << 20;
// What an error response waits for the rest of a refused body before closing.
constexpr auto drainTime = std::chrono::seconds(2);
// How long a connection may take to send a request's header (or sit idle
// between two requests), and the rest of the request.
constexpr auto headerTime = std::chrono::seconds(10);
constexpr auto bodyTime = std::chrono::seconds(30);
// JSON nested deeper is refused before it is parsed: the library copies,
// prints and compares values recursively.
constexpr std::size_t depthLimit = 32;
// Bytes queued for one page beyond what the system buffers; a page that
// reads none of them is closed rather than kept in memory.
constexpr std::size_t outgoingLimit = 8 << 20;
// The page's commands the demo has not taken yet (seeks collapse to the last).
constexpr std::size_t commandLimit = 256;
// Open connections at most, HTTP and WebSocket together; a quarter of the
// file limit when that is lower. Those over it get 503 and are closed.
constexpr std::size_t connectionCeiling = 64;
// After a failed accept (out of file descriptors, say) the next waits this long.
constexpr auto acceptPauseTime = std::chrono::milliseconds(100);
// The longest piece of a request quoted back in a message, and the longest id echoed.
constexpr std::size_t quoteLimit = 64;
constexpr std::size_t messageQuoteLimit = 512;

// The page's own files: nothing else is served from its directory.
const std::vector<std::pair<std::string, std::string>> pageFiles = {
    {"index.html", "text/html; charset=utf-8"},
    {"editor.js", "text/javascript; charset=utf-8"},
    {"editor.css", "text/css; charset=utf-8"},
};

const std::vector<std::pair<std::string, Transport>> transportNames = {
    {"pause", Transport::Pause},
    {"beat", Transport::BeatForward},
    {"-beat", Transport::BeatBack},
    {"bar", Transport::BarForward},
    {"-bar", Transport::BarBack},
    {"next-cut", Transport::NextCut},
    {"previous-cut", Transport::PreviousCut},
    {"home", Transport::Home},
    {"loop", Transport::Loop},
};

// A request that is not what the protocol says: it gets an error and changes nothing.
struct BadRequest {
    std::string message;
};
// A well-formed change the timeline cannot take: the page shows why.
struct Refused {
    std::string message;
};

// Text from a request as a message quotes it: at most quoteLimit bytes.
std::string quotedPart(const std::string& text)
{
    return text.size() <= quoteLimit ? text : text.substr(0, quoteLimit) + "...";
}

// The deepest nesting of arrays and objects in a JSON text (strings skipped),
// counted without parsing it.
std::size_t nestingDepth(std::string_view text)
{
    std::size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// A request's JSON; BadRequest when it is not JSON or nests too deep.
json parseRequest(std::string_view text)
{
    if (nestingDepth(text) > depthLimit)
        throw BadRequest{"JSON nested deeper than " + std::to_string(depthLimit)};
    json request = json::parse(text, nullptr, false);
    if (request.is_discarded())
        throw BadRequest{"not JSON"};
    return request;
}

std::string randomToken()
{
    std::random_device random;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", unsigned(random()));
        token += part;
    }
    return token;
}

// Compares in time independent of where the first difference is.
bool sameToken(const std::string& given, const std::string& token)
{
    if (given.size() != token.size())
        return false;
    unsigned difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= unsigned(given[i] ^ token[i]);
    return difference == 0;
}

// The value of a query parameter of a target ("/ws?token=..."), "" without it.
std::string queryValue(const std::string& target, const std::string& name)
{
    std::size_t query = target.find('?');
    if (query == std::string::npos)
        return "";
    std::string rest = target.substr(query + 1);
    for (std::size_t start = 0; start <= rest.size();) {
        std::size_t end = std::min(rest.find('&', start), rest.size());
        std::string pair = rest.substr(start, end - start);
        if (pair.starts_with(name + "="))
            return pair.substr(name.size() + 1);
        start = end + 1;
    }
    return "";
}

std::string pathOf(const std::string& target)
{
    return target.substr(0, target.find('?'));
}

const json& member(const json& object, const char* name)
{
    auto found = object.find(name);
    if (found == object.end())
        throw BadRequest{std::string("missing \"") + name + "\""};
    return *found;
}

int32_t rowOf(const json& value)
{
    bool fits = value.is_number_unsigned()
        ? value.get<uint64_t>() <= INT32_MAX
        : value.is_number_integer() && value.get<int64_t>() >= INT32_MIN && value.get<int64_t>() <= INT32_MAX;
    if (!fits)
        throw BadRequest{"a row is a whole number"};
    return int32_t(value.get<int64_t>());
}

std::string stringOf(const json& value, const char* what)
{
    if (!value.is_string())
        throw BadRequest{std::string(what) + " is a string"};
    return value.get<std::string>();
}

TimelineKey keyOf(const json& value)
{
    if (!value.is_object())
        throw BadRequest{"a key is an object"};
    const json& number = member(value, "value");
    if (!number.is_number() || !std::isfinite(number.get<double>()))
        throw BadRequest{"a key's value is a number"};
    int code = interpolationCode(stringOf(member(value, "interpolation"), "interpolation"));
    if (code < 0)
        throw BadRequest{"interpolation is one of hold, linear, smooth, ramp"};
    // As the compiler refuses it in the file: a number, but not one a track holds.
    std::optional<float> held = trackValue(number.get<double>());
    if (!held)
        throw Refused{"value out of range: " + number.dump()
                      + " (values are finite in single precision, at most 3.4028235e38)"};
    return {rowOf(member(value, "row")), *held, int8_t(code)};
}

std::vector<KeyEdit> editsOf(const json& ops)
{
    if (!ops.is_array() || ops.empty())
        throw BadRequest{"\"ops\" is a list of changes"};
    std::vector<KeyEdit> edits;
    for (const json& op : ops) {
        if (!op.is_object())
            throw BadRequest{"a change is an object"};
        std::string kind = stringOf(member(op, "op"), "op");
        std::string track = stringOf(member(op, "track"), "track");
        if (kind == "set")
            edits.push_back({KeyEdit::Set, track, rowOf(member(op, "row")), keyOf(member(op, "key"))});
        else if (kind == "add")
            edits.push_back({KeyEdit::Add, track, 0, keyOf(member(op, "key"))});
        else if (kind == "delete")
            edits.push_back({KeyEdit::Delete, track, rowOf(member(op, "row")), {}});
        else
            throw BadRequest{"unknown change: " + quotedPart(kind)};
    }
    return edits;
}

// The timeline for the pages; a track the pages have as `shown` has it goes
// by name alone, so that a drag sends what it changed and not every key.
json timelineJson(const Timeline& timeline, const std::optional<Timeline>& shown)
{
    json tracks = json::array();
    for (const TimelineTrack& track : timeline.tracks) {
        bool known = shown && std::find(shown->tracks.begin(), shown->tracks.end(), track) != shown->tracks.end();
        if (known) {
            tracks.push_back({{"name", track.name}});
            continue;
        }
        json keys = json::array();
        for (const TimelineKey& key : track.keys)
            keys.push_back({key.row, key.value, key.interpolation});
        tracks.push_back({{"name", track.name}, {"keys", std::move(keys)}});
    }
    return {{"bpm", timeline.bpm}, {"rowsPerBeat", timeline.rowsPerBeat}, {"tracks", std::move(tracks)}};
}

// The message's text; bytes of the file that are no UTF-8 (in a compiler's
// message) become U+FFFD instead of an exception.
std::string textOf(const json& message)
{
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Why the timeline refused a change, with the file's line when there is one.
std::string refusalOf(const TimelineError& failure, const fs::path& file)
{
    if (failure.line <= 0)
        return failure.message;
    return "line " + std::to_string(failure.line) + " of " + file.filename().string() + ": " + failure.message;
}

// One change of the file, for undo and redo: the bytes before and after it
// between the part both share at the start and the part both share at the end.
struct Change {
    std::string group; // the drag it belongs to; a drag is one change
    std::size_t prefix = 0;
    std::size_t suffix = 0;
    std::string before;
    std::string after;
};

Change changeBetween(const std::string& before, const std::string& after, std::string group)
{
    std::size_t most = std::min(before.size(), after.size());
    std::size_t prefix = 0;
    while (prefix < most && before[prefix] == after[prefix])
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < most - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    return {std::move(group), prefix, suffix, before.substr(prefix, before.size() - prefix - suffix),
            after.substr(prefix, after.size() - prefix - suffix)};
}

// `text` (the change's one side) turned back into the other side.
std::string swapSide(const std::string& text, const Change& change, bool toBefore)
{
    const std::string& middle = toBefore ? change.before : change.after;
    return text.substr(0, change.prefix) + middle + text.substr(text.size() - change.suffix);
}

} // namespace

// ---------------------------------------------------------------------------------------

class Session;

// Everything but the lock-guarded part belongs to the server's thread once it runs.
struct EditorServer::Impl {
    // Before io: the connections the context's handlers hold still count
    // themselves off while it is destroyed.
    std::size_t connections = 0;
    std::size_t connectionLimit = connectionCeiling;
    bool acceptFailing = false; // logged once until an accept succeeds
    net::io_context io{1};
    tcp::acceptor acceptor{io};
    net::steady_timer ticker{io};
    net::steady_timer acceptPause{io};
    std::thread thread;
    fs::path timeline;
    fs::path pageDirectory;
    std::string token = randomToken();
    int port = 0;

    // Shared with the demo's thread.
    mutable std::mutex lock;
    std::vector<EditorCommand> commands;
    EditorStatus status;
    Clock::time_point statusAt;
    long statusFrame = 0;
    std::shared_ptr<const std::string> peaks; // the message, once there are peaks

    // The server's thread only.
    std::vector<std::weak_ptr<Session>> sockets;
    std::string knownText;            // the file as last read or written here
    std::optional<Timeline> compiled; // the last version that compiled
    std::optional<Timeline> shown;    // what the open pages were sent last
    std::string fileError;            // why the file does not compile now, "" when it does
    fs::file_time_type fileTime{};
    std::uintmax_t fileSize = 0;
    // The text an edit started from last, compiled: a drag's steps all start
    // from the text before it, which then compiles once.
    std::string baseText;
    Timeline baseCompiled;
    std::vector<Change> undo;
    std::vector<Change> redo;
    long revision = 0;
    bool sentPeaks = false;
    int ticks = 0;

    void start();
    void accept();
    void refuseConnection(tcp::socket socket);
    void tick();
    // For the demo's next frame: a seek replaces a seek queued right before it,
    // a reload is queued once. Refused when commandLimit are waiting.
    void queue(EditorCommand command);

    // Checks every request must pass; the HTTP status to refuse it with, if any.
    std::optional<std::pair<http::status, std::string>> refusal(const http::request_header<>& request, bool data) const;

    json answer(const json& request);
    json edit(const json& request);
    json trackEdit(const json& request, bool add);
    void apply(const std::string& base, const std::string& text, Timeline parsed, const std::string& group,
               bool sameDrag);
    json history(const json& request, bool toUndo);
    const Timeline& compiledOf(const std::string& text);
    void writeFile(const std::string& text, std::optional<Timeline> parsed = std::nullopt);
    void takeOutsideSave(const std::string& text);
    void lookAtFile();
    void takeText(const std::string& text, std::optional<Timeline> parsed = std::nullopt);

    // All of the timeline, or (changes) what differs from what the pages have.
    std::shared_ptr<const std::string> timelineMessage(bool changes) const;
    void broadcastTimeline();
    std::shared_ptr<const std::string> positionMessage(bool withValues);
    std::string stateJson();
    void broadcast(const std::shared_ptr<const std::string>& message, bool droppable);
    void welcome(const std::shared_ptr<Session>& session);
};

namespace {

using Server = EditorServer::Impl;

// The request's id goes back when it is a number or a short string (the
// page's are numbers); a message quoting the request is cut short.
json reply(const json& request, bool ok, const std::string& message = "")
{
    json out = {{"type", "reply"}, {"ok", ok}};
    if (request.is_object() && request.contains("id")) {
        const json& id = request["id"];
        if (id.is_number() || (id.is_string() && id.get_ref<const std::string&>().size() <= quoteLimit))
            out["id"] = id;
    }
    if (!message.empty())
        out["message"] = message.size() <= messageQuoteLimit ? message : message.substr(0, messageQuoteLimit) + "...";
    return out;
}

// The name a log line gives a request: its type, or what it is.
std::string requestName(const json& request)
{
    if (request.is_object() && request.contains("type") && request["type"].is_string())
        return quotedPart(request["type"].get<std::string>());
    return "a request";
}

void logFailure(const std::string& what, const std::exception& failure)
{
    std::fprintf(stderr, "karvelin: timeline editor: %s: %s\n", what.c_str(), failure.what());
    std::fflush(stderr);
}

// A connection counted against the server's limit while it lives; it moves
// with the socket from the HTTP connection to its WebSocket.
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

} // namespace

// A WebSocket of one page: the server's pushes go out in order, one write at a time.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Server& server, ConnectionSlot slot)
        : ws(std::move(socket)), server(server), slot(std::move(slot))
    {
    }

    void accept(http::request<http::string_body> request)
    {
        ws.read_message_max(messageLimit);
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws.async_accept(request, [self = shared_from_this()](beast::error_code error) {
            if (error)
                return;
            self->server.sockets.push_back(self);
            self->server.welcome(self);
            self->read();
        });
    }

    // A droppable message (the position) is left out while others wait to go:
    // a slow page gets the newest position, not a backlog. A page that lets
    // more than outgoingLimit bytes wait is closed.
    void send(std::shared_ptr<const std::string> message, bool droppable)
    {
        if (closed || (droppable && !outgoing.empty()))
            return;
        if (queuedBytes + message->size() > outgoingLimit)
            return drop();
        queuedBytes += message->size();
        outgoing.push_back(std::move(message));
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
            self->send(std::make_shared<const std::string>(textOf(self->answer(text))), false);
            self->read();
        });
    }

    // Every message gets a reply, whatever it makes the server do.
    json answer(const std::string& text)
    {
        json request;
        try {
            request = parseRequest(text);
            return server.answer(request);
        } catch (const BadRequest& bad) {
            json answer = reply(request, false, bad.message);
            answer["malformed"] = true;
            return answer;
        } catch (const std::exception& failure) {
            logFailure("WebSocket request " + requestName(request), failure);
            return reply(request, false, std::string("the editor's server failed: ") + failure.what());
        }
    }

    void write()
    {
        ws.text(true);
        ws.async_write(net::buffer(*outgoing.front()),
                       [self = shared_from_this()](beast::error_code error, std::size_t) {
                           if (error || self->closed)
                               return;
                           self->queuedBytes -= self->outgoing.front()->size();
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
        std::fprintf(stderr, "karvelin: timeline editor: a page left %zu bytes unread; its connection is closed\n",
                     queuedBytes);
        std::fflush(stderr);
        beast::get_lowest_layer(ws).close();
    }

    websocket::stream<beast::tcp_stream> ws;
    Server& server;
    ConnectionSlot slot;
    beast::flat_buffer incoming;
    std::deque<std::shared_ptr<const std::string>> outgoing;
    std::size_t queuedBytes = 0; // of outgoing
    bool closed = false;
};

namespace {

// One HTTP connection: requests in turn until one closes it or becomes a WebSocket.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(tcp::socket socket, Server& server)
        : stream(std::move(socket)), server(server), slot(server.connections)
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
        std::string path = pathOf(std::string(header.target()));
        bool data = path.starts_with("/api/") || path == "/ws";
        if (auto refused = server.refusal(header, data))
            return respond(refused->first, refused->second, "text/plain; charset=utf-8");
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
            logFailure(name, failure);
            respond(http::status::internal_server_error, std::string("the editor's server failed: ") + failure.what()
                    + "\n", "text/plain; charset=utf-8");
        }
    }

    void serveRequest(const std::string& path)
    {
        http::request<http::string_body> request = parser->release();
        if (path == "/ws") {
            if (!websocket::is_upgrade(request) || bodyUnread)
                return respond(http::status::bad_request, "a WebSocket upgrade\n", "text/plain");
            stream.expires_never();
            auto session = std::make_shared<Session>(stream.release_socket(), server, std::move(slot));
            session->accept(std::move(request));
            return;
        }
        if (path == "/api/state") {
            if (request.method() != http::verb::get)
                return respond(http::status::method_not_allowed, "GET\n", "text/plain");
            return respond(http::status::ok, server.stateJson(), "application/json");
        }
        if (path == "/api/command") {
            if (request.method() != http::verb::post)
                return respond(http::status::method_not_allowed, "POST\n", "text/plain");
            json command;
            try {
                command = parseRequest(request.body());
                json answer = server.answer(command);
                return respond(answer["ok"].get<bool>() ? http::status::ok : http::status::conflict, textOf(answer),
                               "application/json");
            } catch (const BadRequest& bad) {
                return respond(http::status::bad_request, textOf(reply(command, false, bad.message)),
                               "application/json");
            }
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
        std::ifstream in(server.pageDirectory / file->first, std::ios::binary);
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
                          + std::to_string(server.port) + " ws://localhost:" + std::to_string(server.port)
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
    Server& server;
    ConnectionSlot slot;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    bool keepAlive = false;  // the client's wish for the request being answered
    bool head = false;       // that request is a HEAD
    bool bodyUnread = false; // that request came with a body that was not read
};

} // namespace

// ---------------------------------------------------------------------------------------

std::optional<std::pair<http::status, std::string>> Server::refusal(const http::request_header<>& request,
                                                                    bool data) const
{
    std::string suffix = ":" + std::to_string(port);
    std::string host(request[http::field::host]);
    if (host != "127.0.0.1" + suffix && host != "localhost" + suffix)
        return std::pair{http::status::forbidden, std::string("Host is not this server's loopback address\n")};
    auto origin = request.find(http::field::origin);
    if (origin != request.end() && origin->value() != "http://127.0.0.1" + suffix
        && origin->value() != "http://localhost" + suffix)
        return std::pair{http::status::forbidden, std::string("requests from other sites are refused\n")};
    if (data) {
        std::string given = queryValue(std::string(request.target()), "token");
        if (given.empty())
            given = std::string(request["X-Editor-Token"]);
        if (!sameToken(given, token))
            return std::pair{http::status::unauthorized, std::string("the editor's token is missing or wrong\n")};
    }
    return std::nullopt;
}

void Server::start()
{
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    acceptor.open(endpoint.protocol());
    acceptor.set_option(net::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    if (std::size_t files = openFileLimit())
        connectionLimit = std::clamp<std::size_t>(files / 4, 1, connectionCeiling);
    lookAtFile();
    accept();
    tick();
    thread = std::thread([this] {
        nameThisThread("karvelin-editor");
        // A handler's exception (out of memory, say) ends that request, not the demo.
        for (;;) {
            try {
                io.run();
                return;
            } catch (const std::exception& failure) {
                std::fprintf(stderr, "karvelin: timeline editor: %s\n", failure.what());
                std::fflush(stderr);
            }
        }
    });
}

// A failed accept (no file descriptor left, say) leaves the connection in the
// listen queue: trying again at once would spin, so the next try waits.
void Server::accept()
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
                if (!cancelled)
                    accept();
            });
            return;
        }
        acceptFailing = false;
        if (connections >= connectionLimit)
            refuseConnection(std::move(socket));
        else
            std::make_shared<HttpConnection>(std::move(socket), *this)->read();
        accept();
    });
}

// Over the limit: 503 and closed, without reading the request.
void Server::refuseConnection(tcp::socket socket)
{
    static const std::string body = "too many connections to the editor\n";
    static const std::string response = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
                                        "Content-Length: " + std::to_string(body.size())
        + "\r\nRetry-After: 1\r\nConnection: close\r\n\r\n" + body;
    auto refused = std::make_shared<tcp::socket>(std::move(socket));
    net::async_write(*refused, net::buffer(response), [refused](beast::error_code, std::size_t) {
        beast::error_code ignored;
        refused->shutdown(tcp::socket::shutdown_both, ignored);
        refused->close(ignored);
    });
}

void Server::queue(EditorCommand command)
{
    std::lock_guard<std::mutex> guard(lock);
    if (command.kind == EditorCommand::TimelineWritten) {
        // Never refused: the demo must read the file it was told of. Once is enough.
        if (std::none_of(commands.begin(), commands.end(),
                         [](const EditorCommand& c) { return c.kind == EditorCommand::TimelineWritten; }))
            commands.push_back(command);
        return;
    }
    if (command.kind == EditorCommand::Seek && !commands.empty() && commands.back().kind == EditorCommand::Seek) {
        commands.back() = command;
        return;
    }
    if (commands.size() >= commandLimit)
        throw Refused{"the demo has not yet taken the last " + std::to_string(commandLimit) + " commands"};
    commands.push_back(command);
}

void Server::tick()
{
    if (++ticks % ticksPerFileLook == 0)
        lookAtFile();
    std::erase_if(sockets, [](const std::weak_ptr<Session>& socket) { return socket.expired(); });
    if (!sockets.empty()) {
        std::shared_ptr<const std::string> message;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (peaks && !sentPeaks) {
                sentPeaks = true;
                message = peaks;
            }
        }
        if (message)
            broadcast(message, false);
        broadcast(positionMessage(true), true);
    }
    ticker.expires_after(tickInterval);
    ticker.async_wait([this](beast::error_code error) {
        if (!error)
            tick();
    });
}

std::shared_ptr<const std::string> Server::positionMessage(bool withValues)
{
    std::lock_guard<std::mutex> guard(lock);
    // Between two frames the music moves on: the pages get its position now,
    // not only when the demo draws (a slow machine draws a few frames a second).
    double seconds = status.seconds;
    if (!status.paused && statusFrame > 0)
        seconds = std::min(status.length, seconds + std::chrono::duration<double>(Clock::now() - statusAt).count());
    json message = {{"type", "position"},
                    {"seconds", seconds},
                    {"row", seconds * status.rowsPerSecond},
                    {"length", status.length},
                    {"rowsPerSecond", status.rowsPerSecond},
                    {"paused", status.paused},
                    {"looping", status.looping},
                    {"loop", {status.loopStart, status.loopEnd}},
                    {"fps", status.fps}};
    // Every message has the last frame's values: a position left out for a
    // slow page must not take the values of a frame with it.
    if (withValues && statusFrame > 0) {
        json values = json::object();
        for (const auto& [name, value] : status.values)
            values[name] = value;
        message["frame"] = {{"row", status.seconds * status.rowsPerSecond}, {"values", std::move(values)}};
    }
    return std::make_shared<const std::string>(textOf(message));
}

std::shared_ptr<const std::string> Server::timelineMessage(bool changes) const
{
    json message = {{"type", "timeline"},       {"revision", revision}, {"canUndo", !undo.empty()},
                    {"canRedo", !redo.empty()}, {"error", fileError},   {"file", timeline.generic_string()}};
    if (compiled)
        message["timeline"] = timelineJson(*compiled, changes ? shown : std::nullopt);
    return std::make_shared<const std::string>(textOf(message));
}

void Server::broadcastTimeline()
{
    broadcast(timelineMessage(true), false);
    shown = compiled;
}

std::string Server::stateJson()
{
    json state = json::parse(*timelineMessage(false));
    state["position"] = json::parse(*positionMessage(false));
    return textOf(state);
}

void Server::broadcast(const std::shared_ptr<const std::string>& message, bool droppable)
{
    for (const std::weak_ptr<Session>& socket : sockets)
        if (std::shared_ptr<Session> session = socket.lock())
            session->send(message, droppable);
}

void Server::welcome(const std::shared_ptr<Session>& session)
{
    session->send(timelineMessage(false), false);
    std::lock_guard<std::mutex> guard(lock);
    if (peaks)
        session->send(peaks, false);
}

// A save from anywhere (a text editor, another program) shows in the pages at
// once; the history of the pages' changes ends there, as undo would lose it.
void Server::lookAtFile()
{
    std::error_code error;
    fs::file_time_type time = fs::last_write_time(timeline, error);
    std::uintmax_t size = error ? 0 : fs::file_size(timeline, error);
    if (error || (time == fileTime && size == fileSize && revision > 0))
        return;
    fileTime = time;
    fileSize = size;
    std::string text;
    try {
        text = readBytes(timeline);
    } catch (const TimelineError&) {
        return; // renamed away for a moment: the next look sees the new one
    }
    if (text == knownText && revision > 0)
        return;
    takeOutsideSave(text);
}

// A save from anywhere else: the pages see it, and the history ends.
void Server::takeOutsideSave(const std::string& text)
{
    undo.clear();
    redo.clear();
    takeText(text);
    broadcastTimeline();
}

// The file as it is now, and what the pages are shown of it.
void Server::takeText(const std::string& text, std::optional<Timeline> parsed)
{
    knownText = text;
    ++revision;
    try {
        compiled = parsed ? std::move(*parsed) : parseTimeline(text);
        fileError.clear();
    } catch (const TimelineError& failure) {
        fileError = timeline.filename().string() + (failure.line > 0 ? ":" + std::to_string(failure.line) : "") + ": "
            + failure.message;
    }
}

// The file's own compiled form when it compiles, else the text compiled now
// (a TimelineError when it does not compile).
const Timeline& Server::compiledOf(const std::string& text)
{
    if (text != baseText || baseText.empty()) {
        baseCompiled = text == knownText && fileError.empty() && compiled ? *compiled : parseTimeline(text);
        baseText = text;
    }
    return baseCompiled;
}

// Written beside and renamed, as a text editor saves: the demo reloads it as
// any save, and no reader ever sees half of it. Through a symbolic link the
// file it names is replaced, keeping its permissions; the new bytes are on the
// disk before the rename. A file that no longer holds knownText (what the
// change was made from), looked at right before the rename, was saved from
// elsewhere: that save stays and is taken, and the change is refused.
void Server::writeFile(const std::string& text, std::optional<Timeline> parsed)
{
    std::error_code error;
    fs::path target = fs::canonical(timeline, error);
    if (error)
        target = timeline;
    fs::path beside = target;
    beside += ".editor-new";
    try {
        writeDurably(beside, text, target);
    } catch (const std::runtime_error& failure) {
        fs::remove(beside, error);
        throw Refused{failure.what()};
    }
    std::optional<std::string> now;
    try {
        now = readBytes(target);
    } catch (const TimelineError&) {
    }
    if (now != knownText) {
        fs::remove(beside, error);
        if (now)
            takeOutsideSave(*now);
        throw Refused{timeline.filename().string()
                      + " was saved from elsewhere meanwhile; the page shows that save now, without this change"};
    }
    fs::rename(beside, target, error);
    if (error) {
        fs::remove(beside, error);
        throw Refused{"cannot replace " + target.generic_string()};
    }
    syncDirectory(target.parent_path());
    fileTime = fs::last_write_time(timeline, error);
    fileSize = text.size();
    takeText(text, std::move(parsed));
    queue({EditorCommand::TimelineWritten});
}

json Server::answer(const json& request)
{
    if (!request.is_object())
        throw BadRequest{"a request is an object"};
    std::string type = stringOf(member(request, "type"), "type");
    try {
        if (type == "seek") {
            const json& row = member(request, "row");
            if (!row.is_number() || !std::isfinite(row.get<double>()))
                throw BadRequest{"a row is a number"};
            queue({EditorCommand::Seek, row.get<double>()});
            return reply(request, true);
        }
        if (type == "transport") {
            std::string action = stringOf(member(request, "action"), "action");
            for (const auto& [name, key] : transportNames)
                if (name == action) {
                    queue({EditorCommand::Key, 0.0, key});
                    return reply(request, true);
                }
            throw BadRequest{"unknown transport action: " + quotedPart(action)};
        }
        if (type == "edit")
            return edit(request);
        if (type == "add-track" || type == "delete-track")
            return trackEdit(request, type == "add-track");
        if (type == "undo" || type == "redo")
            return history(request, type == "undo");
    } catch (const Refused& refused) {
        return reply(request, false, refused.message);
    }
    throw BadRequest{"unknown request: " + quotedPart(type)};
}

json Server::edit(const json& request)
{
    std::vector<KeyEdit> edits = editsOf(member(request, "ops"));
    std::string group;
    if (request.contains("group"))
        group = stringOf(request["group"], "group");
    lookAtFile();
    // The edits of one drag all start from the file as it was before the drag,
    // so that the keys keep the rows the page knows them by, and make one change.
    bool sameDrag = !group.empty() && !undo.empty() && undo.back().group == group;
    std::string base = sameDrag ? swapSide(knownText, undo.back(), true) : knownText;
    std::string text;
    Timeline parsed;
    try {
        text = editTimelineText(base, compiledOf(base), edits, &parsed);
    } catch (const TimelineError& failure) {
        throw Refused{refusalOf(failure, timeline)};
    }
    apply(base, text, std::move(parsed), group, sameDrag);
    return reply(request, true);
}

// A whole track added at the end or deleted; one change for undo like any other.
json Server::trackEdit(const json& request, bool add)
{
    std::string name = stringOf(member(request, "track"), "track");
    lookAtFile();
    std::string base = knownText;
    std::string text;
    Timeline parsed;
    try {
        text = add ? addTrackText(base, name, &parsed) : deleteTrackText(base, name, &parsed);
    } catch (const TimelineError& failure) {
        throw Refused{refusalOf(failure, timeline)};
    }
    apply(base, text, std::move(parsed), "", false);
    return reply(request, true);
}

// The changed text into the file, and the change from base into the history
// (a drag's step replacing the drag's change so far); the pages are told.
void Server::apply(const std::string& base, const std::string& text, Timeline parsed, const std::string& group,
                   bool sameDrag)
{
    if (text != knownText)
        writeFile(text, std::move(parsed));
    if (sameDrag)
        undo.pop_back();
    if (text != base) {
        undo.push_back(changeBetween(base, text, group));
        redo.clear();
        // The oldest changes go while there are too many, or too many bytes.
        std::size_t bytes = 0;
        for (const Change& change : undo)
            bytes += change.before.size() + change.after.size();
        while (!undo.empty() && (undo.size() > historyLimit || bytes > historyBytesLimit)) {
            bytes -= undo.front().before.size() + undo.front().after.size();
            undo.erase(undo.begin());
        }
    }
    broadcastTimeline();
}

json Server::history(const json& request, bool toUndo)
{
    lookAtFile();
    std::vector<Change>& from = toUndo ? undo : redo;
    std::vector<Change>& to = toUndo ? redo : undo;
    if (from.empty())
        throw Refused{toUndo ? "nothing to undo" : "nothing to redo"};
    Change change = from.back();
    writeFile(swapSide(knownText, change, toUndo));
    from.pop_back();
    change.group.clear(); // a drag after a redo is a change of its own
    to.push_back(std::move(change));
    broadcastTimeline();
    return reply(request, true);
}

// ---------------------------------------------------------------------------------------

EditorServer::EditorServer(fs::path timeline, fs::path pageDirectory, int port) : impl(std::make_unique<Impl>())
{
    impl->timeline = std::move(timeline);
    impl->pageDirectory = std::move(pageDirectory);
    impl->port = port;
    try {
        impl->start();
    } catch (const boost::system::system_error& failure) {
        throw std::runtime_error(
            "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + failure.code().message());
    }
}

EditorServer::~EditorServer()
{
    // The sockets close on the server's thread, which then runs out of work.
    net::post(impl->io, [impl = impl.get()] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
        impl->ticker.cancel();
        impl->io.stop();
    });
    if (impl->thread.joinable())
        impl->thread.join();
}

int EditorServer::port() const
{
    return impl->port;
}

std::string EditorServer::address() const
{
    return "http://127.0.0.1:" + std::to_string(impl->port) + "/#" + impl->token;
}

void EditorServer::publish(EditorStatus status)
{
    std::lock_guard<std::mutex> guard(impl->lock);
    impl->status = std::move(status);
    impl->statusAt = Clock::now();
    ++impl->statusFrame;
}

void EditorServer::setPeaks(std::vector<float> peaks, double peaksPerSecond)
{
    json levels = json::array();
    for (float peak : peaks)
        levels.push_back(std::lround(std::clamp(peak, 0.0f, 1.0f) * 255.0f));
    json message = {{"type", "peaks"}, {"perSecond", peaksPerSecond}, {"levels", std::move(levels)}};
    std::lock_guard<std::mutex> guard(impl->lock);
    impl->peaks = std::make_shared<const std::string>(textOf(message));
    impl->sentPeaks = false;
}

bool EditorServer::hasPeaks() const
{
    std::lock_guard<std::mutex> guard(impl->lock);
    return impl->peaks != nullptr;
}

std::vector<EditorCommand> EditorServer::takeCommands()
{
    std::lock_guard<std::mutex> guard(impl->lock);
    return std::exchange(impl->commands, {});
}
