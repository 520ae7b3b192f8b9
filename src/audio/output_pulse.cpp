// PulseAudio output (also PipeWire's PulseAudio server), through libpulse's
// own API, since only the server knows how long the whole path is.
//
// The server asks for audio on the mainloop thread; we mix straight into its
// buffer there. The queue in the server is long (bufferMs) so that a busy
// machine never lets it run dry, and all of it is accounted for: what is
// heard is the stream's playback time (read index less the sink's latency,
// advanced by the server's timestamps between updates), mapped back to our
// mixed frames through the stream's write index.
#include "audio/audio_device.h"
#include "audio/clock.h"
#include "audio/free_run.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

namespace audio {

namespace {

class PulseOutput : public AudioOutput {
public:
    bool open(int frequency) override
    {
        frequency_ = frequency;
        lastHeard_ = 0;
        lastHeardAt_ = monotonicSeconds();
        prioritySet_ = false;
        writeAtReadIndex_ = false;
        loop_ = pa_threaded_mainloop_new();
        if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) {
            freeLoop();
            return false;
        }
        pa_threaded_mainloop_lock(loop_);
        bool ok = connect() && openStream();
        opened_ = ok;
        pa_threaded_mainloop_unlock(loop_);
        if (!ok)
            close();
        return ok;
    }

    void close() override
    {
        if (!loop_)
            return;
        freeRun_.stop();
        pa_threaded_mainloop_lock(loop_);
        opened_ = false;
        if (stream_) {
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        freeLoop();
    }

    void lock() override { pa_threaded_mainloop_lock(loop_); }
    void unlock() override { pa_threaded_mainloop_unlock(loop_); }

    double heardFrames() override
    {
        if (freeRun_.running()) {
            lastHeard_ = std::max(lastHeard_, freeRun_.heardFrames());
            return lastHeard_;
        }
        // Before the first timing update, and between a flush and the update
        // after it, the write index is unknown: the ear stands still.
        const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
        pa_usec_t played = 0;
        if (!timing || timing->write_index_corrupt || pa_stream_get_time(stream_, &played) < 0)
            return lastHeard_;
        // Stream bytes are ours, one to one, but for the gap a flush leaves.
        double writeIndex = static_cast<double>(timing->write_index) / bytesPerFrame;
        double offset = writeIndex - static_cast<double>(mixedFrames());
        double heard = static_cast<double>(played) * frequency_ / 1e6 - offset;
        heard = std::min(heard, static_cast<double>(mixedFrames()));
        lastHeard_ = std::max(lastHeard_, heard);
        lastHeardAt_ = monotonicSeconds();
        return lastHeard_;
    }

    bool dropQueued() override
    {
        if (freeRun_.running())
            return false;
        if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr))
            pa_operation_unref(op);
        // The sink reads on while the new audio is on its way; placed at the
        // read index, none of it comes too late.
        writeAtReadIndex_ = true;
        return true;
    }

    const char* name() const override { return "PulseAudio, 400 ms buffer"; }

private:
    static void contextState(pa_context* context, void* user)
    {
        auto* self = static_cast<PulseOutput*>(user);
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            self->lost();
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void streamState(pa_stream* stream, void* user)
    {
        auto* self = static_cast<PulseOutput*>(user);
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
            self->lost();
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    // The server went away during the run (lock held): the music goes on
    // unheard, from where the ear was last seen, moved on since.
    void lost()
    {
        if (!opened_ || freeRun_.running())
            return;
        double since = monotonicSeconds() - lastHeardAt_;
        freeRun_.start(*this, lastHeard_ + since * frequency_, frequency_);
    }

    // The server has room for `bytes`: fill it all from the mixer.
    static void write(pa_stream* stream, size_t bytes, void* user)
    {
        auto* self = static_cast<PulseOutput*>(user);
        if (!self->prioritySet_) {
            raiseMixingThreadPriority();
            self->prioritySet_ = true;
        }
        while (bytes >= static_cast<size_t>(bytesPerFrame)) {
            void* data = nullptr;
            size_t size = bytes;
            if (pa_stream_begin_write(stream, &data, &size) < 0 || !data)
                return;
            size -= size % bytesPerFrame;
            if (size == 0) {
                pa_stream_cancel_write(stream);
                return;
            }
            mixAudio(static_cast<int16_t*>(data), static_cast<int>(size / bytesPerFrame));
            pa_seek_mode_t seek = self->writeAtReadIndex_ ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE;
            if (pa_stream_write(stream, data, size, nullptr, 0, seek) < 0)
                return;
            if (self->writeAtReadIndex_) {
                // Where that went is known from the next timing update: ask now.
                self->writeAtReadIndex_ = false;
                if (pa_operation* op = pa_stream_update_timing_info(stream, nullptr, nullptr))
                    pa_operation_unref(op);
            }
            bytes -= std::min(bytes, size);
        }
        self->heardFrames(); // keeps the ear's place fresh should the server go away
    }

    // Lock held. Waits until the context is ready; false when there is no server.
    bool connect()
    {
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Karvelin");
        if (!context_)
            return false;
        pa_context_set_state_callback(context_, &PulseOutput::contextState, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        for (;;) {
            pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY)
                return true;
            if (!PA_CONTEXT_IS_GOOD(state))
                return false;
            pa_threaded_mainloop_wait(loop_);
        }
    }

    // Lock held. A playback stream in the device format, running from the start.
    bool openStream()
    {
        pa_sample_spec format{PA_SAMPLE_S16NE, static_cast<uint32_t>(frequency_), deviceChannels};
        stream_ = pa_stream_new(context_, "music", &format, nullptr);
        if (!stream_)
            return false;
        pa_stream_set_state_callback(stream_, &PulseOutput::streamState, this);
        pa_stream_set_write_callback(stream_, &PulseOutput::write, this);
        uint32_t bytesPerMs = static_cast<uint32_t>(frequency_ / 1000 * bytesPerFrame);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = bufferMs * bytesPerMs;
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = requestMs * bytesPerMs;
        attr.fragsize = static_cast<uint32_t>(-1);
        // The server sizes the sink's own buffer to fit tlength, so that the
        // whole path, and not only our queue in it, is bufferMs long.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE
                                                    | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0)
            return false;
        for (;;) {
            pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY)
                return true;
            if (!PA_STREAM_IS_GOOD(state))
                return false;
            pa_threaded_mainloop_wait(loop_);
        }
    }

    void freeLoop()
    {
        if (loop_)
            pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

    // The whole path ahead of the ear (name() says it too); refilled whenever
    // requestMs of it is free. The server keeps up to about half of it in its
    // sink; the rest is what a late mixing thread has to live on. While the
    // demo draws with both cores busy and one more process, a thread of
    // normal priority wakes up to 80 ms late (audio_offset --demo).
    static constexpr uint32_t bufferMs = 400;
    static constexpr uint32_t requestMs = 10;

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    int frequency_ = deviceFrequency;
    bool opened_ = false;      // under the mainloop lock
    FreeRun freeRun_;
    double lastHeard_ = 0;     // under the mainloop lock, with when it was seen
    double lastHeardAt_ = 0;
    bool prioritySet_ = false; // on the mainloop thread
    bool writeAtReadIndex_ = false; // under the mainloop lock
};

} // namespace

AudioOutput& pulseOutput()
{
    static PulseOutput& output = *new PulseOutput; // outlives the mainloop thread
    return output;
}

} // namespace audio
