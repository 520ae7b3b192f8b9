// WASAPI output (Windows), shared mode: the stream's audio clock says how far
// the device has played and at what moment of the performance counter, which
// SDL does not pass on.
//
// A thread of ours owns every COM object: it sets the stream up, keeps its
// buffer full (mixing under the lock straight into the buffer) and records
// the clock after each write. Between two records the ear moves on in real
// time from the newest one.
#include "audio/clocked_output.h"

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

// Newer than the MinGW headers: the system converts our rate and format to
// the device's mix format.
#ifndef AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM
#define AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM 0x80000000
#endif
#ifndef AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY
#define AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY 0x08000000
#endif

namespace audio {

namespace {

struct ComRelease {
    void operator()(IUnknown* object) const { object->Release(); }
};
template <class T>
using Com = std::unique_ptr<T, ComRelease>;

struct CloseEvent {
    void operator()(HANDLE event) const { CloseHandle(event); }
};
using UniqueEvent = std::unique_ptr<void, CloseEvent>;

// The performance counter, in seconds.
double counterSeconds()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The stream and what the writer needs of it; released before COM is.
struct Stream {
    Com<IAudioClient> client;
    Com<IAudioRenderClient> render;
    Com<IAudioClock> clock;
    UniqueEvent ready; // set by the system when the buffer has room
    UINT32 bufferFrames = 0;
    UINT64 clockFrequency = 0;
};

class WasapiOutput : public ClockedOutput {
public:
    bool open(int frequency) override
    {
        beginRun(frequency);
        playedBefore_ = 0;
        running_ = true;
        std::promise<bool> opened;
        std::future<bool> outcome = opened.get_future();
        writer_ = std::thread(&WasapiOutput::run, this, std::move(opened));
        if (outcome.get())
            return true;
        running_ = false;
        writer_.join();
        return false;
    }

    void close() override
    {
        if (!writer_.joinable())
            return;
        running_ = false;
        writer_.join();
        endFreeRun();
    }

    const char* name() const override { return "WASAPI, 200 ms buffer"; }

private:
    void run(std::promise<bool> opened)
    {
        bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        {
            Stream stream;
            bool ok = com && setUp(stream) && fill(stream) && SUCCEEDED(stream.client->Start());
            if (ok)
                moving_ = true;
            opened.set_value(ok);
            if (ok) {
                raiseMixingThreadPriority();
                play(stream);
                stream.client->Stop();
            }
        }
        if (com)
            CoUninitialize();
    }

    bool setUp(Stream& stream)
    {
        IMMDeviceEnumerator* enumerator = nullptr;
        if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                    reinterpret_cast<void**>(&enumerator))))
            return false;
        Com<IMMDeviceEnumerator> devices(enumerator);
        IMMDevice* endpoint = nullptr;
        if (FAILED(devices->GetDefaultAudioEndpoint(eRender, eConsole, &endpoint)))
            return false;
        Com<IMMDevice> device(endpoint);
        IAudioClient* client = nullptr;
        if (FAILED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client))))
            return false;
        stream.client.reset(client);

        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = deviceChannels;
        format.nSamplesPerSec = static_cast<DWORD>(frequency_);
        format.wBitsPerSample = 16;
        format.nBlockAlign = static_cast<WORD>(deviceChannels * sizeof(int16_t));
        format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
        const REFERENCE_TIME duration = bufferUs * 10; // in 100 ns
        const DWORD events = AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
        const DWORD convert = AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
        // A system without the conversion plays our format only if the
        // device mixes at it.
        if (FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, events | convert, duration, 0, &format, nullptr))
            && FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, events, duration, 0, &format, nullptr)))
            return false;

        stream.ready.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!stream.ready || FAILED(client->SetEventHandle(stream.ready.get()))
            || FAILED(client->GetBufferSize(&stream.bufferFrames)) || stream.bufferFrames == 0)
            return false;
        IAudioRenderClient* render = nullptr;
        if (FAILED(client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render))))
            return false;
        stream.render.reset(render);
        IAudioClock* clock = nullptr;
        if (FAILED(client->GetService(__uuidof(IAudioClock), reinterpret_cast<void**>(&clock))))
            return false;
        stream.clock.reset(clock);
        return SUCCEEDED(clock->GetFrequency(&stream.clockFrequency)) && stream.clockFrequency > 0;
    }

    void play(Stream& stream)
    {
        while (running_) {
            if (dropAsked() && !drop(stream))
                return lose();
            // Wakes when the system has taken a period, or soon enough to see
            // a drop or the end.
            WaitForSingleObject(stream.ready.get(), 20);
            if (!fill(stream))
                return lose();
            record(stream);
        }
    }

    // Mixes into whatever room the buffer has; false when the device is gone.
    bool fill(Stream& stream)
    {
        UINT32 queued = 0;
        if (FAILED(stream.client->GetCurrentPadding(&queued)))
            return false;
        UINT32 room = stream.bufferFrames - std::min(queued, stream.bufferFrames);
        if (room == 0)
            return true;
        BYTE* data = nullptr;
        if (FAILED(stream.render->GetBuffer(room, &data)))
            return false;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            mixAudio(reinterpret_cast<int16_t*>(data), static_cast<int>(room));
            handed_ += room;
        }
        return SUCCEEDED(stream.render->ReleaseBuffer(room, 0));
    }

    // Everything queued goes, and the clock starts again from 0 with what is
    // mixed next: the frames dropped count as heard.
    bool drop(Stream& stream)
    {
        if (FAILED(stream.client->Stop()) || FAILED(stream.client->Reset()))
            return false;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            playedBefore_ = handed_;
            ear_.forget();
        }
        return fill(stream) && SUCCEEDED(stream.client->Start());
    }

    // The clock's position is what the device has played since the last
    // start from empty, as of a moment of the performance counter.
    void record(Stream& stream)
    {
        UINT64 position = 0, at = 0;
        if (FAILED(stream.clock->GetPosition(&position, &at)))
            return;
        double age = std::max(0.0, counterSeconds() - static_cast<double>(at) / 1e7);
        double time = monotonicSeconds() - age;
        double played = static_cast<double>(position) / static_cast<double>(stream.clockFrequency) * frequency_;
        std::lock_guard<std::mutex> hold(mutex_);
        ear_.record(static_cast<double>(playedBefore_) + played, time, moving_);
    }

    // As the other outputs: room for a busy machine's scheduling, all of it
    // accounted for by the clock.
    static constexpr unsigned bufferUs = 200000;

    std::thread writer_;
    bool moving_ = false; // the writer's: the stream was started
    // Under mutex_: mixed frames before the clock's 0.
    uint64_t playedBefore_ = 0;
};

} // namespace

AudioOutput& wasapiOutput()
{
    static WasapiOutput& output = *new WasapiOutput; // outlives the writer thread
    return output;
}

} // namespace audio
