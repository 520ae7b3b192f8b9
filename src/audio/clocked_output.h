// Outputs whose own writer thread keeps a device's queue full and, after each
// write, records how far the device's clock says it has played (ALSA's delay,
// WASAPI's audio clock). Between two records the ear moves on in real time.
#pragma once

#include "audio/audio_device.h"
#include "audio/clock.h"
#include "audio/free_run.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace audio {

// Where the ear is, from the newest record. Kept under the output's lock.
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

// What such an output shares: its lock, the account of the ear, the drop asked
// for by the mixer's side and carried out by the writer, and the free run when
// the device goes away. The output writes, records and drops.
class ClockedOutput : public AudioOutput {
public:
    void lock() override { mutex_.lock(); }
    void unlock() override { mutex_.unlock(); }

    double heardFrames() override
    {
        if (freeRun_.running())
            return ear_.keepAtLeast(freeRun_.heardFrames());
        return ear_.heardFrames(handed_, frequency_);
    }

    bool dropQueued() override
    {
        if (freeRun_.running())
            return false;
        // The writer owns the device; it drops before it mixes again.
        dropRequested_ = true;
        return true;
    }

protected:
    // Before the writer starts: nothing handed over or heard yet.
    void beginRun(int frequency)
    {
        frequency_ = frequency;
        handed_ = 0;
        ear_.reset();
        dropRequested_ = false;
    }

    // The writer's: whether a drop was asked for since it last looked.
    bool dropAsked() { return dropRequested_.exchange(false); }

    // The device went away during the run: the music goes on unheard.
    void lose()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        freeRun_.start(*this, heardFrames(), frequency_);
    }

    // After the writer has stopped.
    void endFreeRun() { freeRun_.stop(); }

    int frequency_ = deviceFrequency;
    std::atomic<bool> running_{false}; // the writer goes on while set
    std::mutex mutex_;
    // Under mutex_:
    uint64_t handed_ = 0; // mixed frames written to the device
    ClockRecord ear_;

private:
    std::atomic<bool> dropRequested_{false};
    FreeRun freeRun_;
};

} // namespace audio
