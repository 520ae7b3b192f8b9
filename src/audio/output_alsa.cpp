// ALSA output, through alsa-lib directly: snd_pcm_status tells how many frames
// are queued ahead of the ear (the whole path, a plugin's too) and when that
// was true, which SDL does not pass on.
//
// A thread of ours keeps the device's buffer full: it mixes one period at a
// time under the lock and writes it outside the lock, then records the
// device's delay with its timestamp. Between two records the ear moves on in
// real time from the newest one.
//
// A plugin in front of a sound server (an "ioplug") reports as its delay the
// server library's smoothed estimate, which wanders for seconds after each
// start; there the ear comes from the read pointer and the sink's latency
// instead (PluginClock).
#include "audio/clocked_output.h"
#include "audio/plugin_clock.h"

#include <alsa/asoundlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace audio {

namespace {

double secondsOf(const snd_htimestamp_t& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class AlsaOutput : public ClockedOutput {
public:
    bool open(int frequency) override
    {
        beginRun(frequency);
        const char* name = getenv("RUVON_ALSA_DEVICE");
        if (snd_pcm_open(&pcm_, name && *name ? name : "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
            pcm_ = nullptr;
            return false;
        }
        if (!configure()) {
            snd_pcm_close(pcm_);
            pcm_ = nullptr;
            return false;
        }
        plugin_ = snd_pcm_type(pcm_) == SND_PCM_TYPE_IOPLUG;
        pluginClock_ = PluginClock(frequency);
        pointer_ = 0;
        running_ = true;
        writer_ = std::thread(&AlsaOutput::run, this);
        return true;
    }

    void close() override
    {
        if (!pcm_)
            return;
        running_ = false;
        writer_.join();
        endFreeRun();
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
        pcm_ = nullptr;
    }

    const char* name() const override { return "ALSA, 200 ms buffer"; }

private:
    bool configure()
    {
        if (snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, deviceChannels,
                               static_cast<unsigned>(frequency_), 1, bufferUs)
            < 0)
            return false;
        if (snd_pcm_get_params(pcm_, &buffer_, &period_) < 0 || period_ == 0)
            return false;
        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        return snd_pcm_sw_params_current(pcm_, sw) >= 0
            && snd_pcm_sw_params_set_tstamp_mode(pcm_, sw, SND_PCM_TSTAMP_ENABLE) >= 0
            && snd_pcm_sw_params_set_tstamp_type(pcm_, sw, SND_PCM_TSTAMP_TYPE_MONOTONIC) >= 0
            && snd_pcm_sw_params(pcm_, sw) >= 0;
    }

    void run()
    {
        raiseMixingThreadPriority();
        std::vector<int16_t> buffer(period_ * deviceChannels);
        while (running_) {
            if (dropAsked())
                drop();
            snd_pcm_sframes_t room = snd_pcm_avail_update(pcm_);
            if (room < 0) {
                if (!recover(static_cast<int>(room)))
                    return lose();
                continue;
            }
            if (plugin_)
                watchPointer(static_cast<snd_pcm_uframes_t>(room));
            if (static_cast<snd_pcm_uframes_t>(room) < period_) {
                // Wakes at the next period, or soon enough to see a drop.
                snd_pcm_wait(pcm_, 5);
                continue;
            }
            {
                std::lock_guard<std::mutex> hold(mutex_);
                mixAudio(buffer.data(), static_cast<int>(period_));
            }
            if (!writeAll(buffer.data(), period_))
                return lose();
            record();
        }
    }

    // False when the device cannot go on.
    bool writeAll(const int16_t* data, snd_pcm_uframes_t frames)
    {
        while (frames > 0 && running_) {
            snd_pcm_sframes_t done = snd_pcm_writei(pcm_, data, frames);
            if (done < 0) {
                if (!recover(static_cast<int>(done)))
                    return false;
                continue;
            }
            {
                std::lock_guard<std::mutex> hold(mutex_);
                handed_ += static_cast<uint64_t>(done);
            }
            data += done * deviceChannels;
            frames -= static_cast<snd_pcm_uframes_t>(done);
        }
        return true;
    }

    // After an underrun or a suspend the device starts again; what it lost
    // counts as heard, as with a drop.
    bool recover(int error)
    {
        if (snd_pcm_recover(pcm_, error, 1) < 0)
            return false;
        forgetQueue();
        return true;
    }

    void drop()
    {
        snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
        forgetQueue();
    }

    // The queue is gone: the ear stands where it is until the next record says
    // where the new audio is.
    void forgetQueue()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ear_.forget();
        // The plugin starts a new stream; its pointer stands at what was handed.
        pluginClock_.restart();
        pointer_ = handed_;
    }

    // The read pointer is where the room says: everything handed over but
    // what is still queued. It moves when the server has read more.
    void watchPointer(snd_pcm_uframes_t room)
    {
        uint64_t queued = buffer_ - std::min(room, buffer_);
        uint64_t pointer = handed_ >= queued ? handed_ - queued : 0;
        if (pointer > pointer_) {
            pointer_ = pointer;
            pluginClock_.pointerMoved(monotonicSeconds(), static_cast<double>(pointer));
        }
    }

    // The delay says how much of what was handed over is still ahead of the ear.
    void record()
    {
        snd_pcm_status_t* status = nullptr;
        snd_pcm_status_alloca(&status);
        if (snd_pcm_status(pcm_, status) < 0)
            return;
        snd_htimestamp_t stamp;
        snd_pcm_status_get_htstamp(status, &stamp);
        double time = stamp.tv_sec || stamp.tv_nsec ? secondsOf(stamp) : monotonicSeconds();
        snd_pcm_sframes_t delay = std::max<snd_pcm_sframes_t>(snd_pcm_status_get_delay(status), 0);
        bool moving = snd_pcm_status_get_state(status) == SND_PCM_STATE_RUNNING;
        double heard = static_cast<double>(handed_) - static_cast<double>(delay);
        if (plugin_ && moving) {
            pluginClock_.delaySeen(time, heard);
            heard = pluginClock_.heardAt(time).value_or(heard);
        }
        std::lock_guard<std::mutex> hold(mutex_);
        ear_.record(heard, time, moving);
    }

    // Three times what a writer of normal priority was seen to wake up late on
    // a busy machine (see the PulseAudio output); the position accounts for
    // all of it. Through ALSA's pulse plugin, a longer buffer makes the
    // plugin's delay settle more slowly after each start.
    static constexpr unsigned bufferUs = 200000;

    snd_pcm_t* pcm_ = nullptr;
    snd_pcm_uframes_t buffer_ = 0, period_ = 0;
    // The writer's own, for a plugin's device:
    bool plugin_ = false;
    PluginClock pluginClock_{deviceFrequency};
    uint64_t pointer_ = 0; // mixed frames the device has read
    std::thread writer_;
};

} // namespace

AudioOutput& alsaOutput()
{
    static AlsaOutput& output = *new AlsaOutput; // outlives the writer thread
    return output;
}

} // namespace audio
