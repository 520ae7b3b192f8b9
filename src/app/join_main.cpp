// karvelin-join OUTPUT CHUNK...: the chunks of a capture rendered in pieces
// (RUVON_CAPTURE_FRAMES) put together into one video file with the music.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/join.h"
#include "capture/process.h"

int main(int argc, char** argv)
{
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("usage: karvelin-join OUTPUT.mkv|OUTPUT.mp4 CHUNK.mkv...\n"
               "Joins the chunks of a capture made with RUVON_CAPTURE_FRAMES, in any order, into one file with\n"
               "the music, which it reads where the capture did (data/ in the working folder, or beside the\n"
               "folder karvelin-join is in).\n");
        return 0;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: karvelin-join OUTPUT.mkv|OUTPUT.mp4 CHUNK.mkv...\n");
        return 2;
    }
    capture::ignoreBrokenPipe();
    // build/karvelin-join and a release's bin/karvelin-join find data/ one
    // folder up, wherever they are started.
    std::error_code error;
    std::filesystem::path program = std::filesystem::absolute(argv[0], error);
    std::vector<std::string> dataRoots;
    if (!error)
        dataRoots.push_back(program.parent_path().parent_path().string());
    try {
        capture::join(argv[1], std::vector<std::string>(argv + 2, argv + argc), dataRoots);
    } catch (const capture::JoinError& error) {
        fprintf(stderr, "FATAL: karvelin-join: %s; %s was not written\n", error.what(), argv[1]);
        return 1;
    }
    return 0;
}
