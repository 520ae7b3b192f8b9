// Where the ear is, from the newest record of a device's clock: an output
// that can ask its device how far it has played (ALSA's delay, WASAPI's audio
// clock) records that after each write, and between two records the ear
// moves on in real time. Kept under the output's lock.
#pragma once

#include "audio/clock.h"

#include <algorithm>
#include <cstdint>

namespace audio {

class ClockRecord {
public:
    // `heard` mixed frames had been heard at `time` (monotonic seconds);
    // `moving` while the device runs.
    void record(double heard, double time, bool moving) { record_ = {heard, time, moving, true}; }

    // The queue was dropped: the ear stands where it is until the next record
    // says where the new audio is.
    void forget() { record_.valid = false; }

    // A new run from nothing heard.
    void reset() { *this = ClockRecord(); }

    // Where the ear is now, in mixed frames: never past the `handed` frames
    // given to the device, never back.
    double heardFrames(uint64_t handed, int frequency)
    {
        if (!record_.valid)
            return lastHeard_;
        double since = record_.moving ? std::max(0.0, monotonicSeconds() - record_.time) : 0.0;
        double heard = std::min(record_.heard + since * frequency, static_cast<double>(handed));
        lastHeard_ = std::max(lastHeard_, heard);
        return lastHeard_;
    }

    // Keeps the ear where another account of it (a free run) has it.
    double keepAtLeast(double heard) { return lastHeard_ = std::max(lastHeard_, heard); }

private:
    struct Record {
        double heard = 0;
        double time = 0;
        bool moving = false;
        bool valid = false;
    };
    Record record_;
    double lastHeard_ = 0;
};

} // namespace audio
