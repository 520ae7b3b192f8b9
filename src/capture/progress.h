// Progress of a long capture or join on standard error: on a terminal one line
// rewritten a few times a second; otherwise (a scheduler's log) one plain line
// about every ten seconds, and never a carriage return.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace capture {

class Progress {
public:
    // `what` starts each line ("capture", "join"); `total` is how many steps
    // the whole takes, 0 while it is not known.
    Progress(std::string what, double stepsPerSecond);

    void setTotal(uint64_t total) { total_ = total; }
    // Rates and time left count from now (after start-up).
    void restart() { started_ = shown_ = Clock::now(); }
    // Shows `done` steps (of the total) when it is time to.
    void show(uint64_t done);
    // The last line, always shown.
    void finish(uint64_t done);

private:
    using Clock = std::chrono::steady_clock;

    void print(uint64_t done, bool last);

    std::string what_;
    double stepsPerSecond_;
    uint64_t total_ = 0;
    bool terminal_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point shown_;
};

// Seconds since it was made, or since the last lap: where a capture's or a
// join's time goes, for their reports.
class Stopwatch {
public:
    double seconds() const;
    // Seconds since the last lap (or since it was made), and a new lap begins.
    double lap();

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point started_ = Clock::now();
    Clock::time_point lapped_ = started_;
};

// m:ss, or h:mm:ss from an hour on.
std::string clockText(double seconds);

} // namespace capture
