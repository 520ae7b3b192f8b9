// The file layer's system calls on Windows. Paths are UTF-8, as Tcl and the
// rest of the engine hold them, and go to the wide-character calls.
#include "fsys/fsys.h"

#include "base/log.h"
#include "fsys/wide_path.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstring>

namespace fsys {

namespace {

// The search buffer of the listing holds MAX_PATH characters with "\*".
const size_t listingPathLimit = MAX_PATH;
const size_t listingNameLimit = 256;

// Shared with writers and with a rename or delete, so that an editor can save
// over a file while it is open here.
const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

} // namespace

bool listDirectoryAt(const std::string& directory, std::vector<std::string>& entries, bool wantDirectories)
{
    if (directory.empty() || directory.size() + 2 >= listingPathLimit)
        return false;
    std::string pattern = directory;
    if (pattern.back() != '/' && pattern.back() != '\\')
        pattern += '/';
    pattern += '*';
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(widen(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    // FindNextFileW fails both at the end and on an error; either ends the
    // listing with what was collected.
    do {
        std::string name = narrow(found.cFileName);
        if (name.empty() || name.size() >= listingNameLimit || directory.size() + name.size() + 3 >= listingPathLimit)
            continue;
        bool isDirectory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (isDirectory == wantDirectories)
            entries.push_back(std::move(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return true;
}

RegularFile openRegularFile(const std::string& path)
{
    RegularFile opened;
    // Backup semantics opens a directory too, so that it is told apart; a pipe
    // with no free instance fails at once instead of waiting.
    HANDLE handle = CreateFileW(widen(path).c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return opened;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        opened.kind = RegularFile::Kind::Special; // a console, pipe or device such as NUL
        CloseHandle(handle);
        return opened;
    }
    if (!GetFileInformationByHandle(handle, &info)) {
        CloseHandle(handle);
        return opened;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        opened.kind = RegularFile::Kind::Directory;
        CloseHandle(handle);
        return opened;
    }
    // From here the descriptor, and then the stream, own the handle.
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return opened;
    }
    opened.stream.reset(_fdopen(descriptor, "rb"));
    if (!opened.stream) {
        _close(descriptor);
        return opened;
    }
    opened.kind = RegularFile::Kind::Regular;
    opened.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    opened.lastModified = (uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    return opened;
}

void File::updateLastModified()
{
    // Opened for generic read, existing files only: a vanished or unreadable
    // file, or a directory, fails. The system's time is already in 100 ns
    // units since 1601.
    HANDLE handle = CreateFileW(widen(fullPath).c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    FILETIME written;
    bool ok = handle != INVALID_HANDLE_VALUE && GetFileTime(handle, nullptr, nullptr, &written);
    if (handle != INVALID_HANDLE_VALUE)
        CloseHandle(handle);
    if (!ok)
        logFatal("Couldn't open file %s for read in updateLastModified", filePath.c_str());
    lastModified = (uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime;
}

} // namespace fsys
