#include "dev/editor_platform.h"

#include <cstdio>
#include <io.h>
#include <memory>
#include <stdexcept>

std::size_t openFileLimit()
{
    return 0; // Winsock's sockets are no C run-time files: no such limit
}

// Windows keeps no POSIX permissions worth carrying over (a read-only file
// refuses the rename anyway), so modeOf is not looked at.
void writeDurably(const std::filesystem::path& path, const std::string& bytes, const std::filesystem::path&)
{
    struct Close {
        void operator()(FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<FILE, Close> file(_wfopen(path.c_str(), L"wb"));
    if (!file)
        throw std::runtime_error("cannot create " + path.string());
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || std::fflush(file.get()) != 0
        || _commit(_fileno(file.get())) != 0)
        throw std::runtime_error("cannot write " + path.string());
    if (std::fclose(file.release()) != 0)
        throw std::runtime_error("cannot close " + path.string());
}

void syncDirectory(const std::filesystem::path&)
{
    // A directory has no handle to flush here; the rename is the system's.
}

void nameThisThread(const char*)
{
    // SetThreadDescription is newer than the oldest Windows the release runs on.
}
