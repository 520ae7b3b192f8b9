// synctool: compiles the timeline into track files and dumps track files as text.
//   synctool compile <timeline.txt> <directory>   writes <directory>/trak_<name>.track
//                                                  and removes track files no longer listed
//   synctool dump <file.track>...                  prints each track in the timeline's form
#include <cstdio>
#include <filesystem>

#include "sync/timeline.h"

namespace fs = std::filesystem;

namespace {

void compile(const fs::path& source, const fs::path& directory)
{
    std::size_t count = writeTracks(readTimeline(source), directory);
    std::printf("%zu tracks written to %s\n", count, directory.string().c_str());
}

void dump(const fs::path& path)
{
    std::string name = path.stem().string();
    if (name.starts_with("trak_"))
        name = name.substr(5);
    std::fputs(formatTrack(decodeTrack(name, readBytes(path))).c_str(), stdout);
}

} // namespace

int main(int argc, char** argv)
{
    std::string command = argc > 1 ? argv[1] : "";
    try {
        if (command == "compile" && argc == 4) {
            compile(argv[2], argv[3]);
            return 0;
        }
        if (command == "dump" && argc > 2) {
            for (int i = 2; i < argc; ++i)
                dump(argv[i]);
            return 0;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "synctool: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: synctool compile <timeline.txt> <directory>\n"
                 "       synctool dump <file.track>...\n");
    return 2;
}
