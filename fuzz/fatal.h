// Shared by the fuzz targets: a fatal error the engine reports on purpose is
// an expected outcome, so the hook turns it into an exception the target
// catches instead of the process exiting (which libFuzzer counts as a crash);
// and the scratch files the targets write.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/log.h"

struct FatalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline void throwFatal(const char* message)
{
    throw FatalError(message);
}

inline void installFatalHook()
{
    fatalHook = throwFatal;
}

// Where the targets write their files: memory when the system offers it,
// since a file is written for every input.
inline std::string scratchDirectory()
{
    struct stat status;
    if (stat("/dev/shm", &status) == 0 && S_ISDIR(status.st_mode))
        return "/dev/shm";
    return "/tmp";
}

// A fresh directory there, removed with its content when the process ends.
class ScratchDir {
public:
    explicit ScratchDir(const char* prefix) : path_(scratchDirectory() + "/" + prefix + "-XXXXXX")
    {
        if (!mkdtemp(path_.data()))
            abort();
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Writes a whole file; a target that cannot set up its files has nothing to fuzz.
inline void writeFile(const std::string& path, std::string_view bytes)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file || fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || fclose(file) != 0)
        abort();
}
