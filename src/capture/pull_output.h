// An audio output that plays nothing: its owner pulls the mix a piece at a
// time (one video frame's worth in a capture), and what has been mixed counts
// as heard. A capture and a join mix the same music the same way through it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "audio/audio_device.h"

namespace capture {

class PullOutput : public audio::AudioOutput {
public:
    bool open(int) override
    {
        open_ = true;
        return true;
    }
    void close() override { open_ = false; }
    void lock() override { mutex_.lock(); }
    void unlock() override { mutex_.unlock(); }
    double heardFrames() override { return static_cast<double>(audio::mixedFrames()); }
    const char* name() const override { return "capture"; }

    // `frames` stereo frames of the mix; silence while the device is closed.
    void pull(int16_t* out, int frames)
    {
        if (!open_) {
            std::fill(out, out + static_cast<size_t>(frames) * audio::deviceChannels, int16_t{0});
            return;
        }
        // Sound still being decoded would be mixed as silence.
        audio::waitForDecodes();
        std::lock_guard<PullOutput> hold(*this);
        audio::mixAudio(out, frames);
    }

private:
    std::mutex mutex_;
    bool open_ = false;
};

} // namespace capture
