// Tests that show windows or send X input share one display and its keyboard
// focus, so they take turns: an exclusive lock per display, across processes.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

class DisplayLock {
public:
    DisplayLock()
    {
        const char* display = getenv("DISPLAY");
        std::string path = "/tmp/ruvon-display-" + std::string(display ? display : "none") + ".lock";
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            flock(fd_, LOCK_EX);
    }
    ~DisplayLock()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    DisplayLock(const DisplayLock&) = delete;
    DisplayLock& operator=(const DisplayLock&) = delete;

private:
    int fd_ = -1;
};
