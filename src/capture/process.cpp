/*
 * Single ownership of file descriptors, and writes carried through to the end: move assignment
 * closes the old descriptor before it takes over the other's, which is left empty.
 */
#include "capture/process.h"

// What both platforms share; the rest is in process_posix.cpp and
// process_windows.cpp.
#include <unistd.h>

#include <cerrno>

namespace capture {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int UniqueFd::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

bool UniqueFd::reset()
{
    if (fd_ < 0)
        return true;
    // Detached before the close, so that a close that fails is not tried again by the destructor.
    int fd = release();
    return close(fd) == 0;
}

bool writeAll(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace capture
