// Files looked at once a frame: which are new or changed since the last look.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

class DirectoryWatch {
public:
    // directory: an asset path ending in "/" ("textures/"), under the asset
    // source; only files with one of the extensions (lower case, with the
    // dot) are watched, so that an editor's temporary and backup files are
    // not taken for assets (a directory or FIFO of such a name is watched
    // too, so that its failed load is told). What is there now counts as seen.
    DirectoryWatch(std::string directory, std::vector<std::string> extensions);

    // Asset paths ("textures/a1.png") of the files that appeared, or whose
    // modification time or size changed, since the last look; sorted. A file
    // is reported once per change, whether or not it then loads.
    std::vector<std::string> changed();

private:
    struct Seen {
        std::filesystem::file_time_type time;
        std::uintmax_t size = 0;
    };
    std::map<std::string, Seen> look();

    std::string directory;
    std::vector<std::string> extensions;
    std::map<std::string, Seen> seen;
};

// One file: whether it changed since the last look.
class FileWatch {
public:
    // seenNow: what is there now counts as seen; else the first look is a change.
    FileWatch(std::filesystem::path path, bool seenNow);

    // Its modification time or size changed. A missing file is no change (an
    // editor may save by removing it first); anything else in its place (a
    // directory, a FIFO) is one, once, so that its reload fails and says so.
    bool changed();
    // The next look is a change even when the time and size are the same (a
    // write within the file system's time resolution, of the same size).
    void forget() { forgotten = true; }

private:
    std::filesystem::path path;
    bool forgotten = false;
    std::filesystem::file_time_type time{};
    std::uintmax_t size = 0;
};
