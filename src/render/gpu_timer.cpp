/*
 * Measures the passes of a frame and publishes averages in milliseconds. Between setEnabled calls,
 * each frame runs begin and end around its passes and then endFrame. In Queries mode the results
 * wait in a ring of frames until collect adds them to sums; in Finish mode end adds them directly.
 * Both modes share sums and summedFrames, which publish turns into averages and clears for the
 * next period.
 */
#include "render/gpu_timer.h"

#include <cstdio>

#include "base/log.h"

// Starts switched off and makes no queries, so construction needs no GL context.
GpuTimer::GpuTimer(std::vector<std::string> names) : passNames(std::move(names))
{
}

// The clock's epoch is arbitrary: only differences between two readings mean anything.
double GpuTimer::wallSeconds()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void GpuTimer::setEnabled(bool enable, Mode newMode, Seconds clock)
{
    if (activePass >= 0)
        logFatal("GpuTimer: switched during pass %s", passNames[activePass].c_str());
    on = enable;
    mode = newMode;
    finishClock = clock;
    // Destroys the old queries, so no result from before the switch can reach the new sums.
    frames.clear();
    if (on && mode == Mode::Queries) {
        frames.resize(framesInFlight);
        for (Frame& frame : frames) {
            for (size_t i = 0; i < passNames.size(); ++i)
                frame.queries.push_back(GlQuery::generate());
            frame.issued.assign(passNames.size(), false);
        }
    }
    reset();
}

void GpuTimer::reset()
{
    current = 0;
    sums.assign(passNames.size(), 0.0);
    summedFrames = 0;
    periodStart = Clock::now();
    published.clear();
    publishedFrames = 0;
}

void GpuTimer::begin(int pass)
{
    if (!on)
        return;
    if (pass < 0 || size_t(pass) >= passNames.size())
        logFatal("GpuTimer: no pass %d", pass);
    if (activePass >= 0)
        logFatal("GpuTimer: pass %s begun inside pass %s", passNames[pass].c_str(), passNames[activePass].c_str());
    activePass = pass;
    if (mode == Mode::Finish) {
        // Drains earlier work first, so that it is not charged to this pass.
        glFinish();
        passStart = finishClock();
        return;
    }
    Frame& frame = frames[current];
    // Each pass has one query per frame, and a second begin would overwrite its result. Finish
    // mode has no such limit: repeated passes add up.
    if (frame.issued[pass])
        logFatal("GpuTimer: pass %s twice in a frame", passNames[pass].c_str());
    frame.issued[pass] = true;
    frame.pending = true;
    glBeginQuery(GL_TIME_ELAPSED, frame.queries[pass].get());
}

void GpuTimer::end()
{
    if (!on)
        return;
    if (activePass < 0)
        logFatal("GpuTimer: end without a pass");
    if (mode == Mode::Finish) {
        glFinish();
        sums[activePass] += finishClock() - passStart;
    } else {
        glEndQuery(GL_TIME_ELAPSED);
    }
    activePass = -1;
}

void GpuTimer::collect(Frame& frame, bool wait)
{
    if (!frame.pending)
        return;
    // The queries of a frame finish in order: the last one issued tells for all.
    if (!wait) {
        // Searches down from the highest index, so passNames must follow drawing order. With
        // issued {1, 0, 1}, only query 2 is polled.
        for (size_t p = passNames.size(); p-- > 0;) {
            if (!frame.issued[p])
                continue;
            GLuint available = GL_FALSE;
            glGetQueryObjectuiv(frame.queries[p].get(), GL_QUERY_RESULT_AVAILABLE, &available);
            if (!available)
                return;
            break;
        }
    }
    for (size_t p = 0; p < passNames.size(); ++p) {
        if (!frame.issued[p])
            continue;
        GLuint64 nanoseconds = 0;
        glGetQueryObjectui64v(frame.queries[p].get(), GL_QUERY_RESULT, &nanoseconds);
        sums[p] += double(nanoseconds) * 1e-9;
        frame.issued[p] = false;
    }
    frame.pending = false;
    ++summedFrames;
}

void GpuTimer::endFrame()
{
    if (!on)
        return;
    if (activePass >= 0)
        logFatal("GpuTimer: frame ended inside pass %s", passNames[activePass].c_str());
    if (mode == Mode::Finish) {
        ++summedFrames;
    } else {
        // With four slots, leaving slot 0 moves to slot 1: slots 2, 3 and 0 are polled, then slot
        // 1 is waited for.
        current = (current + 1) % framesInFlight;
        // The oldest frame's slot is drawn into next: its results must be in.
        for (int k = 1; k < framesInFlight; ++k)
            collect(frames[(current + k) % framesInFlight], false);
        collect(frames[current], true);
    }
    if (std::chrono::duration<double>(Clock::now() - periodStart).count() >= period && summedFrames > 0)
        publish();
}

void GpuTimer::flush()
{
    if (!on)
        return;
    for (Frame& frame : frames)
        collect(frame, true);
    if (summedFrames > 0)
        publish();
}

void GpuTimer::publish()
{
    published.assign(passNames.size(), 0.0);
    // For example, 0.6 seconds summed over 50 frames gives 12 ms.
    for (size_t p = 0; p < passNames.size(); ++p)
        published[p] = sums[p] * 1000.0 / summedFrames;
    publishedFrames = summedFrames;
    sums.assign(passNames.size(), 0.0);
    summedFrames = 0;
    periodStart = Clock::now();
}

std::string GpuTimer::summary() const
{
    if (published.empty())
        return "";
    std::string text;
    char field[64];
    for (size_t p = 0; p < passNames.size(); ++p) {
        // A field longer than 63 characters is cut off, not overrun.
        std::snprintf(field, sizeof field, "%s%s %.1f", p ? ", " : "", passNames[p].c_str(), published[p]);
        text += field;
    }
    return text + " ms";
}
