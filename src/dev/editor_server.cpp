#include "dev/editor_server.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "dev/editor_file.h"
#include "dev/editor_history.h"
#include "dev/editor_http.h"
#include "dev/editor_net.h"
#include "dev/editor_platform.h"
#include "dev/editor_request.h"
#include "dev/editor_sockets.h"
#include "sync/timeline.h"
#include "sync/timeline_text.h"

using namespace editor;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The position goes to the pages this often; the file is looked at every few ticks.
constexpr auto tickInterval = std::chrono::microseconds(1000000 / 60);
constexpr int ticksPerFileLook = 3;
// The page's commands the demo has not taken yet (seeks collapse to the last).
constexpr std::size_t commandLimit = 256;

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

void logFailure(const std::string& what, const std::exception& failure)
{
    std::fprintf(stderr, "karvelin: timeline editor: %s: %s\n", what.c_str(), failure.what());
    std::fflush(stderr);
}

} // namespace

// Who owns what. The demo's thread and the server's share only the part under
// `lock`. Everything else belongs to the server's thread once start() runs:
// the listener and its connections (editor_http), the pages' sockets
// (editor_sockets), the file (editor_file) and the history (editor_history).
struct EditorServer::Impl {
    // Before io: the connections its handlers hold count themselves off while it goes.
    std::size_t connections = 0;
    net::io_context io{1};
    net::steady_timer ticker{io};
    std::thread thread;
    Listener listener{io, connections};
    HttpService service;
    PageSockets sockets{[this](const std::string& message) { return answerMessage(message); },
                        [this] { return welcome(); }};
    std::unique_ptr<TimelineFile> file;
    EditHistory history;
    std::optional<Timeline> shown; // what the open pages were sent last
    int ticks = 0;

    // Shared with the demo's thread.
    mutable std::mutex lock;
    std::vector<EditorCommand> commands;
    EditorStatus status;
    Clock::time_point statusAt;
    long statusFrame = 0;
    std::shared_ptr<const std::string> peaks; // the message, once there are peaks
    bool sentPeaks = false;

    void start(int port);
    void tick();
    // For the demo's next frame: a seek replaces a seek queued right before it,
    // a reload is queued once. Refused when commandLimit are waiting.
    void queue(EditorCommand command);

    // A page's message or a command's body, answered; no failure escapes.
    std::string answerMessage(const std::string& text);
    std::pair<int, std::string> answerCommand(const std::string& body);
    json answer(const json& request);
    json edit(const json& request);
    json trackEdit(const json& request, bool add);
    json undoOrRedo(const json& request, bool toUndo);
    void apply(const std::string& base, const std::string& text, Timeline parsed, const std::string& group,
               bool sameDrag);
    void write(const std::string& text, std::optional<Timeline> parsed = std::nullopt);
    void lookAtFile();

    // All of the timeline, or (changes) what differs from what the pages have.
    Message timelineMessage(bool changes) const;
    void broadcastTimeline();
    Message positionMessage(bool withValues);
    std::string stateJson();
    std::vector<Message> welcome();
};

using Server = EditorServer::Impl;

void Server::start(int port)
{
    service.port = listener.listen(port);
    service.token = randomToken();
    service.state = [this] { return stateJson(); };
    service.command = [this](const std::string& body) { return answerCommand(body); };
    service.sockets = &sockets;
    lookAtFile();
    listener.start(service);
    tick();
    thread = std::thread([this] {
        nameThisThread("karvelin-editor");
        // A handler's exception (out of memory, say) ends that request, not the demo.
        for (;;) {
            try {
                io.run();
                return;
            } catch (const std::exception& failure) {
                logFailure("the server's thread", failure);
            }
        }
    });
}

void Server::tick()
{
    if (++ticks % ticksPerFileLook == 0)
        lookAtFile();
    if (sockets.any()) {
        Message message;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (peaks && !sentPeaks) {
                sentPeaks = true;
                message = peaks;
            }
        }
        if (message)
            sockets.broadcast(message, false);
        sockets.broadcast(positionMessage(true), true);
    }
    ticker.expires_after(tickInterval);
    ticker.async_wait([this](beast::error_code error) {
        if (!error)
            tick();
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

Message Server::positionMessage(bool withValues)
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

Message Server::timelineMessage(bool changes) const
{
    json message = {{"type", "timeline"},
                    {"revision", file->revision()},
                    {"canUndo", history.canUndo()},
                    {"canRedo", history.canRedo()},
                    {"error", file->error()},
                    {"file", file->path().generic_string()}};
    if (file->compiled())
        message["timeline"] = timelineJson(*file->compiled(), changes ? shown : std::nullopt);
    return std::make_shared<const std::string>(textOf(message));
}

void Server::broadcastTimeline()
{
    sockets.broadcast(timelineMessage(true), false);
    shown = file->compiled();
}

std::string Server::stateJson()
{
    json state = json::parse(*timelineMessage(false));
    state["position"] = json::parse(*positionMessage(false));
    return textOf(state);
}

std::vector<Message> Server::welcome()
{
    std::vector<Message> messages = {timelineMessage(false)};
    std::lock_guard<std::mutex> guard(lock);
    if (peaks)
        messages.push_back(peaks);
    return messages;
}

// A save from anywhere (a text editor, another program) shows in the pages at
// once; the history of the pages' changes ends there, as undo would lose it.
void Server::lookAtFile()
{
    if (!file->look())
        return;
    history.clear();
    broadcastTimeline();
}

// Into the file, and the demo told; a save from elsewhere since the change
// was made wins (see TimelineFile::write), and the change is refused.
void Server::write(const std::string& text, std::optional<Timeline> parsed)
{
    try {
        file->write(text, std::move(parsed));
    } catch (const SavedElsewhere& saved) {
        history.clear();
        broadcastTimeline();
        throw Refused{saved.message};
    }
    queue({EditorCommand::TimelineWritten});
}

std::string Server::answerMessage(const std::string& text)
{
    json request;
    try {
        request = parseRequest(text);
        return textOf(answer(request));
    } catch (const BadRequest& bad) {
        json answer = reply(request, false, bad.message);
        answer["malformed"] = true;
        return textOf(answer);
    } catch (const std::exception& failure) {
        logFailure("WebSocket request " + requestName(request), failure);
        return textOf(reply(request, false, std::string("the editor's server failed: ") + failure.what()));
    }
}

// Failures other than the request's own go to the HTTP side, which answers 500.
std::pair<int, std::string> Server::answerCommand(const std::string& body)
{
    json command;
    try {
        command = parseRequest(body);
        json answered = answer(command);
        return {answered["ok"].get<bool>() ? 200 : 409, textOf(answered)};
    } catch (const BadRequest& bad) {
        return {400, textOf(reply(command, false, bad.message))};
    }
}

json Server::answer(const json& request)
{
    if (!request.is_object())
        throw BadRequest{"a request is an object"};
    std::string type = stringOf(member(request, "type"), "type");
    try {
        if (type == "seek") {
            queue({EditorCommand::Seek, numberOf(member(request, "row"), "a row")});
            return reply(request, true);
        }
        if (type == "transport") {
            queue({EditorCommand::Key, 0.0, transportOf(stringOf(member(request, "action"), "action"))});
            return reply(request, true);
        }
        if (type == "edit")
            return edit(request);
        if (type == "add-track" || type == "delete-track")
            return trackEdit(request, type == "add-track");
        if (type == "undo" || type == "redo")
            return undoOrRedo(request, type == "undo");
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
    bool sameDrag = history.inDrag(group);
    std::string base = sameDrag ? history.beforeLast(file->text()) : file->text();
    std::string text;
    Timeline parsed;
    try {
        text = editTimelineText(base, file->compiledOf(base), edits, &parsed);
    } catch (const TimelineError& failure) {
        throw Refused{file->refusalOf(failure)};
    }
    apply(base, text, std::move(parsed), group, sameDrag);
    return reply(request, true);
}

// A whole track added at the end or deleted; one change for undo like any other.
json Server::trackEdit(const json& request, bool add)
{
    std::string name = stringOf(member(request, "track"), "track");
    lookAtFile();
    std::string base = file->text();
    std::string text;
    Timeline parsed;
    try {
        text = add ? addTrackText(base, name, &parsed) : deleteTrackText(base, name, &parsed);
    } catch (const TimelineError& failure) {
        throw Refused{file->refusalOf(failure)};
    }
    apply(base, text, std::move(parsed), "", false);
    return reply(request, true);
}

// The changed text into the file, and the change from base into the history
// (a drag's step replacing the drag's change so far); the pages are told.
void Server::apply(const std::string& base, const std::string& text, Timeline parsed, const std::string& group,
                   bool sameDrag)
{
    if (text != file->text())
        write(text, std::move(parsed));
    history.record(base, text, group, sameDrag);
    broadcastTimeline();
}

json Server::undoOrRedo(const json& request, bool toUndo)
{
    lookAtFile();
    std::optional<std::string> text = history.next(file->text(), toUndo);
    if (!text)
        throw Refused{toUndo ? "nothing to undo" : "nothing to redo"};
    write(*text);
    history.step(toUndo);
    broadcastTimeline();
    return reply(request, true);
}

// ---------------------------------------------------------------------------------------

EditorServer::EditorServer(fs::path timeline, fs::path pageDirectory, int port) : impl(std::make_unique<Impl>())
{
    impl->file = std::make_unique<TimelineFile>(std::move(timeline));
    impl->service.pageDirectory = std::move(pageDirectory);
    try {
        impl->start(port);
    } catch (const boost::system::system_error& failure) {
        throw std::runtime_error(
            "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + failure.code().message());
    }
}

EditorServer::~EditorServer()
{
    // The sockets close on the server's thread, which then runs out of work.
    net::post(impl->io, [impl = impl.get()] {
        impl->listener.close();
        impl->ticker.cancel();
        impl->io.stop();
    });
    if (impl->thread.joinable())
        impl->thread.join();
}

int EditorServer::port() const
{
    return impl->service.port;
}

std::string EditorServer::address() const
{
    return "http://127.0.0.1:" + std::to_string(impl->service.port) + "/#" + impl->service.token;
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
