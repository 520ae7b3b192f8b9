// The time each pass of a frame takes on the GPU, averaged over about a
// second: a GL_TIME_ELAPSED query around each pass, read back a few frames
// later so that measuring never stalls the frame.
//
// Software renderers (Mesa's llvmpipe) time only their rasteriser threads in
// such a query, not the vertex work done at the draw call; Mode::Finish times
// each pass by the wall clock between two glFinish calls instead, as a
// benchmark wants it there.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "render/gl_name.h"

class GpuTimer {
public:
    enum class Mode {
        Queries, // timer queries: the pass's own time on the GPU, the frame undisturbed
        Finish,  // glFinish before and after the pass: its time by finishClock, the pipeline drained
    };
    // Seconds by some clock: the wall clock by default; a benchmark on a busy
    // machine may rather count the process's CPU time, which a software
    // renderer's threads add to and other processes do not.
    using Seconds = double (*)();
    static double wallSeconds();

    // The passes by name, in the order a frame draws them (and a table lists them).
    explicit GpuTimer(std::vector<std::string> passNames);
    GpuTimer(const GpuTimer&) = delete;
    GpuTimer& operator=(const GpuTimer&) = delete;

    // Off, nothing is measured and begin/end cost nothing; switching drops
    // what was measured. Needs the GL context current when switched on.
    void setEnabled(bool on, Mode mode = Mode::Queries, Seconds finishClock = wallSeconds);
    bool enabled() const { return on; }

    // Around pass `pass` (an index into the names) of the current frame; one
    // pass at a time, each at most once a frame. FATAL on a misuse. Nothing
    // while disabled.
    void begin(int pass);
    void end();
    // After the frame's last pass: takes the results that have arrived and,
    // once the averaging period has passed, publishes the averages.
    void endFrame();
    // Waits for every query issued and publishes the averages of everything
    // measured since the last publication, however short.
    void flush();

    // Milliseconds a frame of each pass over the last period, in the names'
    // order (0 for a pass no frame drew); empty before the first period ends.
    const std::vector<double>& averages() const { return published; }
    // Frames the published averages are taken over.
    int averagedFrames() const { return publishedFrames; }
    const std::vector<std::string>& names() const { return passNames; }
    // "gbuffer 12.3, shadow 4.5, ... ms" from the published averages; "" before any.
    std::string summary() const;

    // Seconds the published averages span, at least.
    static constexpr double period = 1.0;
    // Frames whose queries may be in flight before their results are awaited.
    static constexpr int framesInFlight = 4;

private:
    using Clock = std::chrono::steady_clock;

    // The queries of one frame, one per pass; issued[p] when pass p was drawn.
    struct Frame {
        std::vector<GlQuery> queries;
        std::vector<bool> issued;
        bool pending = false;
    };

    void collect(Frame& frame, bool wait);
    void publish();
    void reset();

    std::vector<std::string> passNames;
    Mode mode = Mode::Queries;
    Seconds finishClock = wallSeconds;
    bool on = false;
    std::vector<Frame> frames; // a ring of framesInFlight
    int current = 0;           // the frame being drawn
    int activePass = -1;
    double passStart = 0.0;
    std::vector<double> sums; // seconds since the last publication
    int summedFrames = 0;
    Clock::time_point periodStart;
    std::vector<double> published;
    int publishedFrames = 0;
};
