// Decodes a PNG file with stb_image.
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <cstdint>
#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    int width = 0, height = 0, channels = 0;
    // The last argument makes stb_image convert every pixel to RGBA, so the sum below reads four
    // bytes per pixel; channels still reports the count stored in the file.
    unsigned char *pixels = stbi_load(argv[1], &width, &height, &channels, 4);
    if (!pixels) {
        std::printf("error %s\n", stbi_failure_reason());
        return 1;
    }
    std::uint32_t sum = 0;
    for (int i = 0; i < width * height * 4; ++i) sum = sum * 31 + pixels[i];
    std::printf("size %dx%d channels %d sum %08X\n", width, height, channels, sum);
    stbi_image_free(pixels);
    return 0;
}
