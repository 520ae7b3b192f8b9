/* A stand-in for ffmpeg that keeps a capture's frames raw, so that two runs,
 * on Linux and on Windows under Wine, can be compared pixel for pixel
 * (tools/compare-windows-frame). Put first on PATH under the name ffmpeg.
 *
 * The capture runs it twice: the encoder reads raw frames from standard input
 * ("-i pipe:0") and writes them to its output, unchanged here; the mux reads
 * that file ("-i FILE") and writes the final file, here a copy of it. The
 * output is the last argument either way. Plain C: builds natively and with
 * MinGW-w64. */
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

static int copy(FILE* from, FILE* to)
{
    char buffer[1 << 16];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, from)) > 0) {
        if (fwrite(buffer, 1, got, to) != got)
            return 0;
    }
    return !ferror(from);
}

int main(int argc, char** argv)
{
    const char* input = NULL;
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "-i") == 0) {
            input = argv[i + 1];
            break;
        }
    }
    if (!input || argc < 3) {
        fprintf(stderr, "frame-sink: no -i INPUT ... OUTPUT\n");
        return 2;
    }
    const char* output = argv[argc - 1];
    FILE* from = stdin;
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    if (strcmp(input, "pipe:0") != 0 && !(from = fopen(input, "rb"))) {
        fprintf(stderr, "frame-sink: can't read %s\n", input);
        return 1;
    }
    FILE* to = fopen(output, "wb");
    if (!to) {
        fprintf(stderr, "frame-sink: can't write %s\n", output);
        return 1;
    }
    int ok = copy(from, to);
    if (fclose(to) != 0)
        ok = 0;
    if (!ok)
        fprintf(stderr, "frame-sink: copying %s to %s failed\n", input, output);
    return ok ? 0 : 1;
}
