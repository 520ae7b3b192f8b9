#include "dev/file_watch.h"

#include <algorithm>
#include <cctype>

#include "fsys/fsys.h"

namespace fs = std::filesystem;

namespace {

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

DirectoryWatch::DirectoryWatch(std::string directory, std::vector<std::string> extensions)
    : directory(std::move(directory)), extensions(std::move(extensions))
{
    seen = look();
}

std::vector<std::string> DirectoryWatch::changed()
{
    std::map<std::string, Seen> now = look();
    std::vector<std::string> paths;
    for (const auto& [name, file] : now) {
        auto before = seen.find(name);
        if (before == seen.end() || before->second.time != file.time || before->second.size != file.size)
            paths.push_back(directory + name);
    }
    seen = std::move(now);
    return paths;
}

// A file that goes away between the listing and its status is left out: an
// editor that saves by removing and writing again brings it back as changed.
std::map<std::string, DirectoryWatch::Seen> DirectoryWatch::look()
{
    std::map<std::string, Seen> files;
    std::error_code error;
    for (fs::directory_iterator entry(fsys::buildDataPath(directory), error), end; !error && entry != end;
         entry.increment(error)) {
        std::string extension = lowerCase(entry->path().extension().string());
        if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end())
            continue;
        // A directory or FIFO under an asset's name counts too: its load
        // fails, and says so, instead of the name going quiet.
        std::error_code statusError;
        bool regular = entry->is_regular_file(statusError);
        Seen file;
        if (!statusError)
            file.time = entry->last_write_time(statusError);
        if (!statusError && regular)
            file.size = entry->file_size(statusError);
        if (!statusError)
            files[entry->path().filename().string()] = file;
    }
    return files;
}

FileWatch::FileWatch(std::filesystem::path path, bool seenNow) : path(std::move(path))
{
    if (seenNow)
        changed();
}

bool FileWatch::changed()
{
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    if (!fs::exists(status))
        return false;
    fs::file_time_type nowTime = fs::last_write_time(path, error);
    std::uintmax_t nowSize = fs::is_regular_file(status) ? fs::file_size(path, error) : 0;
    if (error || (nowTime == time && nowSize == size && !forgotten))
        return false;
    forgotten = false;
    time = nowTime;
    size = nowSize;
    return true;
}
