// What an output falls back on when its device goes away mid-run (a sound
// server that stopped, a device unplugged): the music goes on in real time,
// unheard, so the position keeps moving, the picture stays in time and the
// run ends when the music does, instead of standing still for ever.
#pragma once

#include "audio/audio_device.h"

#include <atomic>
#include <thread>

namespace audio {

class FreeRun {
public:
    ~FreeRun() { stop(); }

    // Mixes on a thread of its own, under the output's lock, as fast as real
    // time, with the ear at `heard` now. Not while running.
    void start(AudioOutput& output, double heard, int frequency);
    // Waits for the thread: never with the output's lock held.
    void stop();
    bool running() const { return running_; }
    // Where the ear would be now (output's lock held).
    double heardFrames() const;

private:
    void run(AudioOutput& output);

    std::thread thread_;
    std::atomic<bool> running_{false};
    double startHeard_ = 0;
    double startTime_ = 0;
    int frequency_ = deviceFrequency;
};

} // namespace audio
