// The timeline editor's server: a web page beside a development run, served
// over HTTP and a WebSocket on 127.0.0.1 alone, on a thread of its own.
//
// The page shows every track of the timeline over the music, follows the
// play position and edits keys. Its edits go into the timeline file (through
// the text editor's own route: written beside and renamed), which the demo
// then reloads as it reloads any save. The demo's thread and the server's
// meet only here: the demo publishes its status once a frame and takes the
// commands the page queued.
//
// Every request needs the Host 127.0.0.1:PORT (or localhost:PORT) and, when
// it has one, the Origin of that address; everything but the page's own files
// needs the token too (the "token" query parameter or X-Editor-Token). What
// any local process may send is bounded (editor_request.h, editor_http.h,
// editor_sockets.h, editor_history.h); no request ends the run.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The window's transport keys, asked for by the page.
enum class Transport { Pause, BeatForward, BeatBack, BarForward, BarBack, NextCut, PreviousCut, Home, Loop };

struct EditorCommand {
    enum Kind { Seek, Key, TimelineWritten };
    Kind kind;
    double row = 0.0;                 // Seek
    Transport key = Transport::Pause; // Key
};

// What the demo drew this frame.
struct EditorStatus {
    double seconds = 0.0;
    double length = 0.0; // of the music, seconds
    double rowsPerSecond = 0.0;
    bool paused = false;
    bool looping = false;
    double loopStart = 0.0; // rows, while looping
    double loopEnd = 0.0;
    double fps = 0.0;
    std::vector<std::pair<std::string, float>> values; // the parameters as the frame had them
};

class EditorServer {
public:
    // Listens on 127.0.0.1:port (0: any free port) and serves the files of
    // pageDirectory and the timeline file. std::runtime_error when it cannot listen.
    EditorServer(std::filesystem::path timeline, std::filesystem::path pageDirectory, int port);
    // Closes every connection and ends the thread.
    ~EditorServer();
    EditorServer(const EditorServer&) = delete;
    EditorServer& operator=(const EditorServer&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT/#TOKEN": the page takes the token from the fragment.
    std::string address() const;

    // From the demo's thread, once a frame.
    void publish(EditorStatus status);
    // The music's waveform: the loudest sample of each slice, 0 to 1.
    void setPeaks(std::vector<float> peaks, double peaksPerSecond);
    bool hasPeaks() const;
    // What the page asked for since the last call, in order.
    std::vector<EditorCommand> takeCommands();

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
