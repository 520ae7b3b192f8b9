// Child processes fed through a pipe, and the file handles around them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace capture {

// A file descriptor closed on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    // Closes now; false (errno set) when close reports an error.
    bool reset();

private:
    int fd_ = -1;
};

// Writes all of `size` bytes, across partial writes and interrupts.
// False with errno set on an error (EPIPE when the reader has gone).
bool writeAll(int fd, const void* data, size_t size);

// The full path of an executable found on PATH, or "" when there is none
// (on Windows PATH is split at ";" and the name may lack its ".exe").
std::string findOnPath(const std::string& name);

// Creates (or empties) a file for binary writing, not inherited by child
// processes. -1 with errno set on failure.
int openForWriting(const std::string& path);
// Creates a file that must not exist yet, for binary writing, not inherited:
// a file of another writer is never emptied. -1 with errno set (EEXIST).
int createNewFile(const std::string& path);
// The running program's file, or "" when the system does not say.
std::string executablePath();
// Renames from to to, replacing a file that is there. False with errno set.
bool replaceFile(const std::string& from, const std::string& to);
// A reader that goes away then shows as EPIPE on the write instead of a
// signal that ends the process.
void ignoreBrokenPipe();
// Processor time this process has used so far, user and system, of all its
// threads (the software renderer's and the music decoder's too); not its
// children's.
double processCpuSeconds();

// A running program. With a stdin pipe, what is written to stdinFd() is its
// standard input; otherwise its standard input is the null device. Standard output
// and error are the caller's. A process not waited for is killed and reaped
// on destruction.
class ChildProcess {
public:
    enum class Input { Pipe, Null };

    // Runs argv[0] looked up on PATH. On failure, valid() is false and
    // error() says why.
    ChildProcess(const std::vector<std::string>& argv, Input input);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool valid() const;
    const std::string& error() const { return error_; }
    int stdinFd() const { return stdin_.get(); }
    // Closes the stdin pipe: the program sees the end of its input.
    void closeInput() { stdin_.reset(); }
    // True once the program has ended; wait() then returns at once.
    bool finished() const;
    // Closes the stdin pipe, then waits for the end: "" when the program
    // exited with status 0, else what happened ("exit status 3", ...).
    std::string wait();

private:
#ifdef _WIN32
    void* process_ = nullptr; // the process handle
#else
    pid_t pid_ = -1;
#endif
    UniqueFd stdin_;
    std::string error_;
};

} // namespace capture
