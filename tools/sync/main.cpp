// synctool: compiles the timeline into track files and dumps track files as text.
//   synctool compile <timeline.txt> <directory>   writes <directory>/trak_<name>.track
//                                                  and removes track files no longer listed
//   synctool dump <file.track>...                  prints each track in the timeline's form
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "timeline.h"

namespace fs = std::filesystem;

namespace {

std::string readWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw TimelineError("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeWhole(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out)
        throw TimelineError("cannot write " + path.string());
}

bool isTrackFile(const fs::path& path)
{
    std::string name = path.filename().string();
    return name.starts_with("trak_") && name.ends_with(".track");
}

void compile(const fs::path& source, const fs::path& directory)
{
    Timeline timeline = parseTimeline(readWhole(source));
    std::set<fs::path> written;
    for (const TimelineTrack& track : timeline.tracks) {
        fs::path path = directory / trackFileName(track.name);
        writeWhole(path, encodeTrack(track));
        written.insert(path);
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(directory))
        if (isTrackFile(entry.path()) && !written.count(entry.path()))
            fs::remove(entry.path());
    std::printf("%zu tracks written to %s\n", written.size(), directory.string().c_str());
}

void dump(const fs::path& path)
{
    std::string name = path.stem().string();
    if (name.starts_with("trak_"))
        name = name.substr(5);
    std::fputs(formatTrack(decodeTrack(name, readWhole(path))).c_str(), stdout);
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
    std::fprintf(stderr, "usage: synctool compile <timeline.txt> <directory>\n"
                         "       synctool dump <file.track>...\n");
    return 2;
}
