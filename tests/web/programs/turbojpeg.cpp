// Decodes a JPEG file to RGB with the turbojpeg API.
#include <turbojpeg.h>
#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    std::FILE *f = std::fopen(argv[1], "rb");
    if (!f) return 1;
    std::vector<unsigned char> jpeg;
    // c is an int so that EOF stays distinct from the byte 0xFF, which starts every JPEG marker.
    for (int c; (c = std::fgetc(f)) != EOF;) jpeg.push_back(static_cast<unsigned char>(c));
    std::fclose(f);
    tjhandle tj = tjInitDecompress();
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &width, &height, &subsamp, &colorspace) != 0) {
        std::printf("error %s\n", tjGetErrorStr2(tj));
        return 1;
    }
    // Three bytes per pixel and no padding between rows, which is what the pitch of 0 below means
    // to the decoder. The cast comes first so that the product isn't computed in int.
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    if (tjDecompress2(tj, jpeg.data(), jpeg.size(), rgb.data(), width, 0, height, TJPF_RGB, 0) != 0) {
        std::printf("error %s\n", tjGetErrorStr2(tj));
        return 1;
    }
    std::uint32_t sum = 0;
    // Wraps modulo 2^32 and depends on the order of the bytes as well as their values.
    for (unsigned char v : rgb) sum = sum * 31 + v;
    std::printf("size %dx%d subsamp %d sum %08X\n", width, height, subsamp, sum);
    tjDestroy(tj);
    return 0;
}
