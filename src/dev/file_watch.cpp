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
        std::error_code statusError;
        if (!entry->is_regular_file(statusError))
            continue;
        Seen file;
        file.time = entry->last_write_time(statusError);
        if (!statusError)
            file.size = entry->file_size(statusError);
        if (!statusError)
            files[entry->path().filename().string()] = file;
    }
    return files;
}
