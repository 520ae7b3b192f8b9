// The music position read as the demo reads it, every 2 ms, each reading timed
// between two readings of a clock: the Linux bench and the Windows probe
// measure the same way.
#pragma once

#include "audio/audio_device.h"

#include <chrono>
#include <thread>
#include <vector>

struct Reading {
    double time;  // seconds of the clock
    double frame; // the position, in frames
};

// Reads for `seconds` of `now` (a function giving the clock in seconds). A
// reading the scheduler cut into is not known to the microsecond and is left
// out.
template <class Clock>
std::vector<Reading> readPositions(audio::StreamHandle stream, double seconds, Clock now)
{
    std::vector<Reading> readings;
    double start = now();
    while (now() - start < seconds) {
        double before = now();
        uint64_t frames = audio::framePosition(stream);
        double after = now();
        if (after - before < 0.0001)
            readings.push_back({(before + after) / 2, static_cast<double>(frames)});
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return readings;
}
