// Decodes a whole sound file: prints what a player needs of it on the first
// line, then every sample. Vorbis decodes with floating point and each libm
// rounds its last bit its own way, so samples are compared with a tolerance.
#include <sndfile.h>
#include <cstdio>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    SF_INFO info{};
    SNDFILE *file = sf_open(argv[1], SFM_READ, &info);
    if (!file) {
        std::printf("error %s\n", sf_strerror(nullptr));
        return 1;
    }
    std::vector<short> block(1024 * info.channels);
    std::vector<short> samples;
    sf_count_t got;
    while ((got = sf_readf_short(file, block.data(), 1024)) > 0)
        samples.insert(samples.end(), block.begin(), block.begin() + got * info.channels);
    std::printf("format %06X channels %d rate %d frames %lld read %lld\n", info.format, info.channels,
                info.samplerate, static_cast<long long>(info.frames),
                static_cast<long long>(samples.size() / info.channels));
    for (short s : samples) std::printf("%d\n", s);
    sf_close(file);
    return 0;
}
