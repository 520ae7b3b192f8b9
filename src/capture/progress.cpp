/*
 * Turns step counts and a steady clock into progress lines on standard error, and measures times
 * for reports. show passes on only the calls that come an interval after the last line, and leaves
 * the final step to finish. Both end in print, which works out rate, position and time left.
 */
#include "capture/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace capture {

namespace {

const auto terminalInterval = std::chrono::milliseconds(250);
const auto logInterval = std::chrono::seconds(10);

} // namespace

double Stopwatch::seconds() const
{
    return std::chrono::duration<double>(Clock::now() - started_).count();
}

double Stopwatch::lap()
{
    // One reading ends this lap and begins the next, so no time is lost between laps.
    Clock::time_point now = Clock::now();
    double seconds = std::chrono::duration<double>(now - lapped_).count();
    lapped_ = now;
    return seconds;
}

std::string clockText(double seconds)
{
    // Rounded before it is split, so 3599.6 becomes 3600 and gives "1:00:00", not "59:60".
    long whole = std::lround(std::max(seconds, 0.0));
    char text[32];
    if (whole >= 3600)
        snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// shown_ begins at started_, so the first line waits a full interval.
Progress::Progress(std::string what, double stepsPerSecond)
    : what_(std::move(what)), stepsPerSecond_(stepsPerSecond), terminal_(isatty(fileno(stderr)) != 0), shown_(started_)
{
}

void Progress::show(uint64_t done)
{
    // The last line is finish's.
    if (total_ > 0 && done >= total_)
        return;
    Clock::time_point now = Clock::now();
    if (now - shown_ < (terminal_ ? std::chrono::duration_cast<Clock::duration>(terminalInterval)
                                  : std::chrono::duration_cast<Clock::duration>(logInterval)))
        return;
    shown_ = now;
    print(done, false);
}

void Progress::finish(uint64_t done)
{
    print(done, true);
}

void Progress::print(uint64_t done, bool last)
{
    double wall = std::chrono::duration<double>(Clock::now() - started_).count();
    // 300 of 900 steps after 10 s make 30 a second, and 600 / 30 = 20 s left, "0:20".
    double rate = wall > 0 ? static_cast<double>(done) / wall : 0.0;
    std::string of = total_ > 0 ? " of " + std::to_string(total_) : "";
    std::string left = "?";
    if (total_ > 0 && rate > 0)
        left = clockText(static_cast<double>(total_ - std::min(done, total_)) / rate);
    std::string position = clockText(static_cast<double>(done) / stepsPerSecond_);
    if (terminal_) {
        // The trailing spaces cover the end of a longer line written before.
        fprintf(stderr, "\r%s: frame %" PRIu64 "%s  %s  %.1f fps  left ~%s   %s", what_.c_str(), done, of.c_str(),
                position.c_str(), rate, left.c_str(), last ? "\n" : "");
    } else {
        fprintf(stderr, "%s: frame %" PRIu64 "%s, %s, %.2f fps, %s %s\n", what_.c_str(), done, of.c_str(),
                position.c_str(), rate, last ? "done in" : "about",
                last ? clockText(wall).c_str() : (left + " left").c_str());
    }
    fflush(stderr);
}

} // namespace capture
