// PulseAudio output (also PipeWire's PulseAudio server), through libpulse's
// own API, since only the server knows how long the whole path is.
//
// The server asks for audio on the mainloop thread; we mix straight into its
// buffer there. The queue in the server is long (bufferMs) so that a busy
// machine never lets it run dry, and all of it is accounted for: what is
// heard is the read index less the sink's latency, as of the server's own
// timestamp, advanced in real time since; mapped back to our mixed frames
// through the stream's write index. (libpulse's interpolated stream time
// smooths its updates instead: on a loaded machine it was off by up to 40 ms
// for the first fifteen seconds.)
#include "audio/audio_device.h"
#include "audio/clock.h"
#include "audio/free_run.h"

#include <pulse/pulseaudio.h>

#include <sys/time.h>

#include <algorithm>

namespace audio {

namespace {

constexpr double maxAge = 2.0;

// A time of the server's wall clock on our monotonic clock. The two are read
// back to back; a pair the scheduler came between is read again.
double monotonicSecondsAt(const timeval& wallTime)
{
    double wallNow = 0, now = 0;
    for (int tries = 0; tries < 3; ++tries) {
        double before = monotonicSeconds();
        timeval wall;
        gettimeofday(&wall, nullptr);
        now = monotonicSeconds();
        wallNow = static_cast<double>(wall.tv_sec) + static_cast<double>(wall.tv_usec) / 1e6;
        if (now - before < 50e-6)
            break;
    }
    double age = wallNow - (static_cast<double>(wallTime.tv_sec) + static_cast<double>(wallTime.tv_usec) / 1e6);
    // A word is never older than a second or two, unless the wall clock was
    // set meanwhile; then it counts as new.
    return now - (age >= 0.0 && age < maxAge ? age : 0.0);
}

class PulseOutput : public AudioOutput {
public:
    bool open(int frequency) override
    {
        frequency_ = frequency;
        lastHeard_ = 0;
        lastHeardAt_ = monotonicSeconds();
        prioritySet_ = false;
        writeAtReadIndex_ = false;
        anchors_ = {};
        asked_ = answered_ = askedBeforeDrop_ = 0;
        askedAt_ = -timingInterval;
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
        // after it, the indices are unknown: the ear stands still.
        const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
        double now = monotonicSeconds();
        if (!timing || timing->write_index_corrupt || !anchors_.known())
            return lastHeard_;
        double played = anchors_.played(now, frequency_);
        // Stream bytes are ours, one to one, but for the gap a flush leaves.
        double writeIndex = static_cast<double>(timing->write_index) / bytesPerFrame;
        double offset = writeIndex - static_cast<double>(mixedFrames());
        double heard = std::min(played - offset, static_cast<double>(mixedFrames()));
        lastHeard_ = std::max(lastHeard_, heard);
        lastHeardAt_ = now;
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
        anchors_ = {};
        askedBeforeDrop_ = asked_;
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

    // The server's answer to one of our asks (lock held): where its read
    // index and the sink were at its timestamp, on our clock. The server
    // answers in order, so an answer to an ask made before the last drop
    // tells of the audio that was dropped, and is not taken.
    static void timingAnswered(pa_stream* stream, int success, void* user)
    {
        auto* self = static_cast<PulseOutput*>(user);
        bool afterDrop = ++self->answered_ > self->askedBeforeDrop_;
        const pa_timing_info* timing = pa_stream_get_timing_info(stream);
        if (!success || !afterDrop || !timing || timing->read_index_corrupt)
            return;
        Anchor anchor;
        anchor.at = monotonicSecondsAt(timing->timestamp);
        anchor.read = static_cast<double>(timing->read_index) / bytesPerFrame;
        anchor.inSink = static_cast<double>(timing->sink_usec) * self->frequency_ / 1e6;
        anchor.playing = timing->playing != 0;
        self->anchors_.add(anchor);
    }

    // Asks for timing often enough that real time since the last answer, at
    // the nominal rate, stays well within a millisecond of the sink's clock.
    void askForTiming()
    {
        double now = monotonicSeconds();
        if (now - askedAt_ < timingInterval)
            return;
        pa_operation* op = pa_stream_update_timing_info(stream_, &PulseOutput::timingAnswered, this);
        if (!op)
            return;
        pa_operation_unref(op);
        askedAt_ = now;
        ++asked_;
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
                self->askedAt_ = -timingInterval;
            }
            bytes -= std::min(bytes, size);
        }
        self->askForTiming();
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
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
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
    // Seconds between two asks for timing.
    static constexpr double timingInterval = 0.04;

    // What the server said of the read position, in stream frames.
    struct Anchor {
        double at = 0;     // our monotonic seconds
        double read = 0;   // read index
        double inSink = 0; // read but not yet heard
        bool playing = false;

        // Where the ear is `now`, from this word alone. The sink plays on
        // what it holds; the read index moves only while not underrun.
        double played(double now, int frequency) const
        {
            double ran = (now - at) * frequency;
            return std::min(read - inSink + ran, read + (playing ? ran : 0.0));
        }
    };

    // The server stamps its word after it has read the indices, and its main
    // thread may be kept waiting in between: a word is only ever late, never
    // early. So the ear is where the most advanced of the recent words puts
    // it. Recent: within `window` of the newest, so that a sink clock 0.2 %
    // off nominal moves at most 0.6 ms from any of them.
    struct Anchors {
        static constexpr int count = 8;
        static constexpr double window = 0.3;
        Anchor ring[count];
        int size = 0;
        int next = 0;

        void add(const Anchor& anchor)
        {
            ring[next] = anchor;
            next = (next + 1) % count;
            size = std::min(size + 1, count);
        }
        bool known() const { return size > 0; }
        const Anchor& newest() const { return ring[(next + count - 1) % count]; }
        double played(double now, int frequency) const
        {
            const Anchor& last = newest();
            double best = last.played(now, frequency);
            for (int i = 0; i < size; ++i)
                if (last.at - ring[i].at < window)
                    best = std::max(best, ring[i].played(now, frequency));
            return best;
        }
    };

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    int frequency_ = deviceFrequency;
    bool opened_ = false; // under the mainloop lock
    FreeRun freeRun_;
    double lastHeard_ = 0; // under the mainloop lock, with when it was seen
    double lastHeardAt_ = 0;
    bool prioritySet_ = false;      // on the mainloop thread
    bool writeAtReadIndex_ = false; // under the mainloop lock
    Anchors anchors_;               // under the mainloop lock
    uint64_t asked_ = 0;            // our asks for timing, on the mainloop thread
    uint64_t answered_ = 0;         // and the answers
    uint64_t askedBeforeDrop_ = 0;  // asks made before the last drop
    double askedAt_ = 0;            // on the mainloop thread
};

} // namespace

AudioOutput& pulseOutput()
{
    static PulseOutput& output = *new PulseOutput; // outlives the mainloop thread
    return output;
}

} // namespace audio
