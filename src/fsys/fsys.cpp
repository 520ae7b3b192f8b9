/*
 * Loads whole asset files into memory, lists asset directories and takes paths apart, all against
 * one process-wide source name. A File joins that name to its path when constructed, so
 * setAssetSource has to come first and does not move existing Files. Failed loads and listings go
 * to logFatal, which throws instead while a development reload has its hook installed.
 */
#include "fsys/fsys.h"

#include "base/log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace fsys {

FileSourceType assetSourceType = SOURCE_DIR;
std::string assetSourceName;

void setAssetSource(FileSourceType type, const std::string& sourceName)
{
    assetSourceType = type;
    assetSourceName = sourceName;
}

std::string getAssetSourceDir()
{
    return assetSourceName;
}

// Plain concatenation, with no separator added: "data/" and "a.png" give "data/a.png", but "data"
// would give "dataa.png".
std::string buildDataPath(const std::string& path)
{
    return assetSourceName + path;
}

// "C:textures/a1.tar.gz" loses its drive, then splits into "textures/", "a1.tar" and ".gz", and
// "a1.tar" is returned. A name whose only dot comes first, such as ".cfg", is all extension and
// gives an empty string, as does a part over its limit.
std::string extractBasename(const std::string& path)
{
    std::string_view rest = path;
    // Drive: any character followed by a colon, as the Windows routine takes it.
    if (rest.size() >= 2 && rest[1] == ':')
        rest.remove_prefix(2);
    size_t separator = rest.find_last_of("/\\");
    size_t directoryLength = separator == std::string_view::npos ? 0 : separator + 1;
    std::string_view file = rest.substr(directoryLength);
    size_t dot = file.rfind('.');
    std::string_view name = dot == std::string_view::npos ? file : file.substr(0, dot);
    size_t extensionLength = file.size() - name.size();
    if (directoryLength > maxDirectoryLength || name.size() > maxNameLength || extensionLength > maxExtensionLength) {
        logInfo("extractBasename: a part of the path is too long, no name taken from %s", path.c_str());
        return std::string();
    }
    return std::string(name);
}

// The platform's listing (listDirectoryAt), openRegularFile and File::updateLastModified are in
// fsys_posix.cpp and fsys_windows.cpp.

// --- Buffer ---

void Buffer::reset()
{
    bytes_.reset();
    capacity_ = 0;
}

// The old bytes are gone even when this fails, and the new ones are uninitialised. A size of 0
// still yields a non-null pointer, so an empty buffer counts as allocated.
bool Buffer::allocate(size_t n)
{
    reset();
    bytes_.reset(new (std::nothrow) char[n]);
    if (!bytes_)
        return false;
    capacity_ = n;
    return true;
}

// The old bytes are freed before the copy, so the source must not lie inside this buffer.
bool Buffer::assign(const char* bytes, size_t n)
{
    if (!allocate(n))
        return false;
    if (n > 0)
        memcpy(bytes_.get(), bytes, n);
    return true;
}

// --- File ---

uint64_t fileTimeFromUnix(int64_t seconds, int64_t nanoseconds)
{
    // Seconds from 1601-01-01 to 1970-01-01.
    const int64_t epochDifference = 11644473600LL;
    const int64_t ticksPerSecond = 10000000LL;
    // Times before 1601 become 0, which also keeps the sum below from going negative before its
    // conversion to unsigned. One second and 250 ns after the Unix epoch gives 116444736010000002
    // ticks of 100 ns.
    if (seconds < -epochDifference)
        return 0;
    return uint64_t(seconds + epochDifference) * uint64_t(ticksPerSecond) + uint64_t(nanoseconds / 100);
}

File::File(const std::string& path) : filePath(path), fullPath(assetSourceName + path)
{
    if (assetSourceType != SOURCE_DIR)
        logFatal("Invalid file source type!");
    read();
}

void File::read()
{
    // Emptied first, so that a fatal error that throws leaves an empty File rather than the old
    // size without its bytes.
    data.reset();
    size = 0;
    const char* path = fullPath.c_str();

    RegularFile file = openRegularFile(fullPath);
    if (file.kind != RegularFile::Kind::Regular)
        logFatal("Couldn't open file %s", path);
    // Checked before the size is used for the allocation and narrowed to int32_t.
    if (file.size > maxFileSize)
        logFatal("File %s is too large: %llu bytes, more than the %llu a file may have", path,
                 static_cast<unsigned long long>(file.size), static_cast<unsigned long long>(maxFileSize));
    if (!data.allocate(size_t(file.size)))
        logFatal("Memory error when loading file %s", path);
    size = int32_t(file.size);

    size_t got = fread(data.get(), 1, data.capacity(), file.stream.get());
    // size keeps the announced length after a short read: with 7 of 10 bytes read, bytes() still
    // spans 10, the last three zero.
    if (got < data.capacity()) {
        logInfo("Warning: only read %u / %u bytes from %s", unsigned(got), unsigned(size), path);
        // The rest of the buffer is zeroed rather than left undefined.
        memset(data.get() + got, 0, data.capacity() - got);
    }
    file.stream.reset();
    updateLastModified();
}

std::string_view File::bytes() const
{
    if (!data || size <= 0)
        return std::string_view();
    // setDataText replaces the buffer without changing size, so the smaller of the two keeps the
    // view inside a shorter text.
    return std::string_view(data.get(), std::min(size_t(size), data.capacity()));
}

void File::print() const
{
    std::string_view recorded = bytes();
    for (char byte : recorded)
        fputc(byte, stdout);
    fflush(stdout);
}

// Pointers from c_str() and views from bytes() taken earlier are invalid after this call.
int File::reload()
{
    textCopy.reset();
    data.reset();
    read();
    return size;
}

// File data carries no terminator, so the first call makes a terminated copy and later calls
// return the same one until reload() discards it. Zero bytes within the file are copied as they
// are.
const char* File::c_str()
{
    if (!textCopy) {
        std::string_view recorded = bytes();
        textCopy.reset(new char[recorded.size() + 1]);
        if (!recorded.empty())
            memcpy(textCopy.get(), recorded.data(), recorded.size());
        textCopy[recorded.size()] = '\0';
    }
    return textCopy.get();
}

std::string File::getBasename() const
{
    return extractBasename(filePath);
}

// Each call moves the recorded time on, so a change is reported once. getLastModified() moves it
// as well, and a change it picks up first is not reported here.
bool File::beenModified()
{
    uint64_t previous = lastModified;
    updateLastModified();
    return lastModified > previous;
}

uint64_t File::getLastModified()
{
    updateLastModified();
    return lastModified;
}

std::string File::getDataText() const
{
    if (!data)
        return std::string();
    const char* begin = data.get();
    // The search is bounded by the capacity because a loaded file may hold no zero byte. A file of
    // "ab", a zero and "c" gives "ab" here, while bytes() gives all four bytes.
    const void* nul = memchr(begin, '\0', data.capacity());
    size_t length = nul ? size_t(static_cast<const char*>(nul) - begin) : data.capacity();
    return std::string(begin, length);
}

void File::setDataText(const char* text)
{
    if (!text) {
        data.reset();
        return;
    }
    // The terminator is stored too, so that getDataText() finds the end of the text.
    if (!data.assign(text, strlen(text) + 1))
        logFatal("Memory error when setting the data of file %s", fullPath.c_str());
}

void listDirectory(const std::string& path, std::vector<std::string>& entries, bool wantDirectories)
{
    std::string directory = assetSourceName + path;
    // Both listings below pass through here, so a directory that cannot be listed is fatal for
    // either.
    if (!listDirectoryAt(directory, entries, wantDirectories))
        logFatal("Couldn't open directory %s for listing", directory.c_str());
}

void listDirectoryFiles(const std::string& path, std::vector<std::string>& entries)
{
    listDirectory(path, entries, false);
}

void listDirectoryDirs(const std::string& path, std::vector<std::string>& entries)
{
    listDirectory(path, entries, true);
}

} // namespace fsys
