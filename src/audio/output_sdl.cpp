// SDL's audio device: the fallback where neither PulseAudio nor ALSA opens,
// and the output whenever SDL_AUDIODRIVER is set (the tests set dummy). SDL
// 2.26 does not say how long its path is, so the ear is placed by a model of
// each driver's queue.
#include "audio/audio_device.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <string_view>

namespace audio {

namespace {

// Buffer of the SDL device: about 11.6 ms at 44100 Hz, against SDL's default
// of 46 to 85 ms, so the position moves in small, regular steps.
const int sdlBufferFrames = 512;

// The SDL device asks for a buffer when one has room. The model: right after
// a callback the ear is a fixed number of buffers (queuedBuffersOf the driver)
// behind the frames mixed so far, and moves on in real time until the next
// callback, at most one buffer.
class SdlOutput : public AudioOutput {
public:
    bool open(int frequency) override
    {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return false;
        SDL_AudioSpec want{};
        want.freq = frequency;
        want.format = AUDIO_S16SYS;
        want.channels = deviceChannels;
        want.samples = sdlBufferFrames;
        want.callback = &SdlOutput::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        frequency_ = have.freq;
        bufferFrames_ = have.samples;
        queuedBuffers_ = queuedBuffersOf(SDL_GetCurrentAudioDriver());
        pulled_ = false;
        lastHeard_ = 0;
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    const char* name() const override { return "SDL"; }

    void close() override
    {
        if (device_ == 0)
            return;
        SDL_CloseAudioDevice(device_);
        device_ = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    void lock() override { SDL_LockAudioDevice(device_); }
    void unlock() override { SDL_UnlockAudioDevice(device_); }

    double heardFrames() override
    {
        if (!pulled_)
            return 0;
        double elapsed = std::chrono::duration<double>(Clock::now() - lastPull_).count();
        double sincePull = std::min(elapsed * frequency_, static_cast<double>(bufferFrames_));
        double heard =
            static_cast<double>(mixedAfterPull_) - static_cast<double>(queuedBuffers_ * bufferFrames_) + sincePull;
        // Never back: a late or early callback only bends the line.
        lastHeard_ = std::max({lastHeard_, heard, 0.0});
        return lastHeard_;
    }

private:
    using Clock = std::chrono::steady_clock;

    // Buffers queued ahead of the ear right after a callback, by SDL driver.
    // PulseAudio asks for a buffer when its own queue (one buffer long) has room,
    // so only the buffer just mixed is ahead of the server's own queue, which the
    // model leaves out (audio_offset measures what that costs: about 8 ms).
    // ALSA keeps two periods of one buffer each; the others are taken alike.
    static int queuedBuffersOf(const char* driver)
    {
        if (!driver)
            return 2;
        std::string_view name = driver;
        if (name == "pulseaudio" || name == "dummy" || name == "disk")
            return 1;
        return 2;
    }

    static void callback(void* user, Uint8* bytes, int length)
    {
        auto* self = static_cast<SdlOutput*>(user);
        self->lastPull_ = Clock::now();
        mixAudio(reinterpret_cast<int16_t*>(bytes), length / bytesPerFrame);
        self->mixedAfterPull_ = mixedFrames();
        self->pulled_ = true;
    }

    SDL_AudioDeviceID device_ = 0;
    int frequency_ = deviceFrequency;
    int bufferFrames_ = sdlBufferFrames;
    int queuedBuffers_ = 2;
    // Written by the callback, read by heardFrames: both under the device lock.
    Clock::time_point lastPull_;
    uint64_t mixedAfterPull_ = 0;
    bool pulled_ = false;
    double lastHeard_ = 0;
};

} // namespace

AudioOutput& sdlOutput()
{
    static SdlOutput& output = *new SdlOutput; // outlives the device thread
    return output;
}

} // namespace audio
