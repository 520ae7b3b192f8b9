/*
 * Wraps POSIX calls for the open-file limit, lasting writes and the thread's name. writeDurably
 * fills the given path in place, and syncDirectory is a separate step for a caller that renames
 * the result. A small guard owns each descriptor, so an exception at any step still closes it.
 */
#include "dev/editor_platform.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor it holds when it goes.
struct Descriptor {
    int fd;
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// Reads errno, so call it straight after the failing call.
[[noreturn]] void failOn(const std::filesystem::path& path, const char* step)
{
    throw std::runtime_error("cannot " + std::string(step) + " " + path.string() + ": " + std::strerror(errno));
}

} // namespace

std::size_t openFileLimit()
{
    rlimit limit{};
    // A failed query also gives 0, which callers read as no limit.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    return std::size_t(limit.rlim_cur);
}

void writeDurably(const std::filesystem::path& path, const std::string& bytes, const std::filesystem::path& modeOf)
{
    Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (file.fd < 0)
        failOn(path, "create");
    struct stat original {};
    // The mask keeps the permission bits and drops the file type. Without modeOf, a new file stays
    // at 0600.
    if (::stat(modeOf.c_str(), &original) == 0 && ::fchmod(file.fd, original.st_mode & 07777) != 0)
        failOn(path, "set the permissions of");
    for (std::size_t written = 0; written < bytes.size();) {
        // write may take fewer bytes than asked; the loop resumes at the first unwritten one.
        ssize_t n = ::write(file.fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failOn(path, "write");
        written += std::size_t(n);
    }
    if (::fsync(file.fd) != 0)
        failOn(path, "write to the disk");
    // The guard lets go first, so a failing close is not repeated on a number another thread may
    // have reused.
    int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0)
        failOn(path, "close");
}

void syncDirectory(const std::filesystem::path& directory)
{
    Descriptor entry(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (entry.fd >= 0)
        ::fsync(entry.fd);
}

void nameThisThread(const char* name)
{
    // Fifteen bytes and the final zero: Linux rejects longer names outright.
    char cut[16] = {};
    std::strncpy(cut, name, sizeof cut - 1);
    pthread_setname_np(pthread_self(), cut);
}
