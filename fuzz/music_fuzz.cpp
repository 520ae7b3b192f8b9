// The music decoder on any bytes: a stream of whole device frames that can be
// freed, or no stream. The device is opened once on an output that plays
// nothing.
#include <cstddef>
#include <cstdint>

#include "audio/audio_device.h"

namespace {

class SilentOutput : public audio::AudioOutput {
public:
    bool open(int) override { return true; }
    void close() override {}
    void lock() override {}
    void unlock() override {}
    double heardFrames() override { return 0.0; }
};

bool openOnce()
{
    static SilentOutput output;
    audio::setAudioOutput(&output);
    return audio::openDevice(audio::deviceFrequency);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool open = openOnce();
    if (!open)
        __builtin_trap();
    audio::StreamHandle stream = audio::createStream(data, size);
    if (stream == 0)
        return 0;
    uint64_t length = audio::frameLength(stream);
    if (length == audio::invalidFrames || length == 0)
        __builtin_trap();
    if (!audio::freeStream(stream))
        __builtin_trap();
    return 0;
}
