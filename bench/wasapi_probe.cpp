// The Windows half of `audio_offset --wine`: plays a music file through the
// WASAPI output and reads the position every 2 ms, as the demo does. Prints
// one line per reading, the performance counter in seconds and the frame:
//
//   wasapi_probe MUSIC SECONDS
//
// Run under Wine, whose performance counter is Linux's CLOCK_MONOTONIC_RAW.
#include "audio/audio_device.h"
#include "position_readings.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

double counterSeconds()
{
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: wasapi_probe MUSIC SECONDS\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string music((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    double seconds = atof(argv[2]);
    // RUVON_AUDIO=sdl measures SDL's output in its place.
    const char* name = getenv("RUVON_AUDIO");
    bool sdl = name && std::string(name) == "sdl";
    audio::setAudioOutput(sdl ? &audio::sdlOutput() : &audio::wasapiOutput());
    if (music.empty() || !audio::openDevice(audio::deviceFrequency)) {
        fprintf(stderr, "wasapi_probe: no music or no WASAPI device\n");
        return 1;
    }
    audio::StreamHandle stream = audio::createStream(music.data(), music.size());
    if (stream == 0 || !audio::play(stream)) {
        fprintf(stderr, "wasapi_probe: the music does not play\n");
        return 1;
    }
    std::vector<Reading> readings = readPositions(stream, seconds, counterSeconds);
    audio::closeDevice();
    for (const Reading& r : readings)
        printf("%.7f %.0f\n", r.time, r.frame);
    return 0;
}
