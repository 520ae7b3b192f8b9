// The file layer's system calls on POSIX systems.
#include "fsys/fsys.h"

#include "base/log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace fsys {

namespace {

// The platform's path limit of the listing (MAX_PATH of the search buffers).
const size_t listingPathLimit = 4096;
const size_t listingNameLimit = 256;

bool isDirectory(const std::string& directory, const dirent* entry)
{
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK)
        return false;
    // The file system does not say, or the entry is a link: ask for what it is
    // (or leads to). A broken link counts as a file.
    std::string full = directory;
    if (!full.empty() && full.back() != '/')
        full += '/';
    full += entry->d_name;
    struct stat status;
    return stat(full.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

bool listDirectoryAt(const std::string& directory, std::vector<std::string>& entries, bool wantDirectories)
{
    if (directory.empty() || directory.size() + 2 >= listingPathLimit)
        return false;
    DIR* search = opendir(directory.c_str());
    if (!search)
        return false;
    // readdir gives null both at the end and on an error; either ends the listing
    // with what was collected.
    while (const dirent* entry = readdir(search)) {
        size_t nameLength = strlen(entry->d_name);
        if (nameLength >= listingNameLimit || directory.size() + nameLength + 3 >= listingPathLimit)
            continue;
        if (isDirectory(directory, entry) == wantDirectories)
            entries.emplace_back(entry->d_name, nameLength);
    }
    closedir(search);
    return true;
}

RegularFile openRegularFile(const std::string& path)
{
    RegularFile opened;
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return opened;
    struct stat status;
    if (fstat(descriptor, &status) != 0) {
        close(descriptor);
        return opened;
    }
    if (!S_ISREG(status.st_mode)) {
        opened.kind = S_ISDIR(status.st_mode) ? RegularFile::Kind::Directory : RegularFile::Kind::Special;
        close(descriptor);
        return opened;
    }
    int flags = fcntl(descriptor, F_GETFL);
    if (flags >= 0)
        fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    opened.stream.reset(fdopen(descriptor, "rb"));
    if (!opened.stream) {
        close(descriptor);
        return opened;
    }
    opened.kind = RegularFile::Kind::Regular;
    opened.size = uint64_t(status.st_size);
    opened.lastModified = fileTimeFromUnix(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
    return opened;
}

void File::updateLastModified()
{
    // Like opening for generic read, existing files only: a vanished or
    // unreadable file, or a directory, fails. A FIFO put in the file's place
    // must not block the open.
    int descriptor = open(fullPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    bool ok = descriptor >= 0 && fstat(descriptor, &status) == 0 && !S_ISDIR(status.st_mode);
    if (descriptor >= 0)
        close(descriptor);
    if (!ok)
        logFatal("Couldn't open file %s for read in updateLastModified", filePath.c_str());
    lastModified = fileTimeFromUnix(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
}

} // namespace fsys
