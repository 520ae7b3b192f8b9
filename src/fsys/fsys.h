// The file layer: the process-wide asset source, whole-file loading
// with last-write times, directory listings and two path helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fsys {

// Also script constants. A plain enumeration, so that the binding
// can convert it as the "int" it is declared as; its underlying type is fixed,
// so that any int a script writes into assetSourceType is a valid value (and
// is then refused by File as not SOURCE_DIR).
enum FileSourceType : int {
    SOURCE_DIR = 0, // assets are files below a directory prefix
    SOURCE_ZIP = 1, // declared, not supported: constructing a File is fatal
};

// Linked to the script variables of the same names. The name is a plain prefix:
// a directory name must end with "/".
extern FileSourceType assetSourceType;
extern std::string assetSourceName;

// Sets both, without checking either.
void setAssetSource(FileSourceType type, const std::string& sourceName);
// assetSourceName.
std::string getAssetSourceDir();
// assetSourceName + path, no separator added.
std::string buildDataPath(const std::string& path);

// The name part of a path, split as the Windows path-splitting routine does:
// "/" and "\" both separate, a leading character followed by ":" is the drive
// and is dropped, the last dot of the name starts the extension.
// Refused (result "", INFO line) when the directory part (with its final
// separator), the name or the extension (with its dot) is longer than
// maxDirectoryLength, maxNameLength or maxExtensionLength characters.
std::string extractBasename(const std::string& path);
inline constexpr size_t maxDirectoryLength = 255; // a 256-byte buffer with its terminator
inline constexpr size_t maxNameLength = 255;
inline constexpr size_t maxExtensionLength = 255;

// Append to entries the names of the entries of the directory
// assetSourceName + path, in the order the system returns them: the entries
// that are not directories, or those that are ("." and ".." included).
// Never clears entries. FATAL "Couldn't open directory %s for listing".
void listDirectoryFiles(const std::string& path, std::vector<std::string>& entries);
void listDirectoryDirs(const std::string& path, std::vector<std::string>& entries);
// Both of them.
void listDirectory(const std::string& path, std::vector<std::string>& entries, bool wantDirectories);
// The same below a full path, reporting nothing: false, with entries as they
// were, when the directory cannot be listed. The platform's own listing
// (fsys_posix.cpp, fsys_windows.cpp); safe on any thread.
bool listDirectoryAt(const std::string& directory, std::vector<std::string>& entries, bool wantDirectories);

struct CloseStream {
    void operator()(FILE* stream) const { fclose(stream); }
};
using Stream = std::unique_ptr<FILE, CloseStream>;

// A file opened for binary reading only when it is a regular file.
struct RegularFile {
    enum class Kind {
        Regular,
        Unopenable, // missing, no permission, ...
        Directory,
        Special, // a FIFO, socket or device: refused without waiting on it
    };
    Kind kind = Kind::Unopenable;
    // Open only for Kind::Regular.
    Stream stream;
    // Bytes and last write time (as File::lastModified), from the file's
    // status when it was opened.
    uint64_t size = 0;
    uint64_t lastModified = 0;
};
// Never blocks: a FIFO without a writer is refused like any other special file.
RegularFile openRegularFile(const std::string& path);

// The largest file a File can hold: its size field is a signed 32-bit count.
inline constexpr uint64_t maxFileSize = INT32_MAX;

// An owning byte buffer that knows its real allocated length, whatever a
// script writes into File::size.
class Buffer {
public:
    Buffer() = default;
    Buffer(Buffer&&) noexcept = default;
    Buffer& operator=(Buffer&&) noexcept = default;

    char* get() const { return bytes_.get(); }
    // Allocated bytes; 0 when there is no buffer.
    size_t capacity() const { return capacity_; }
    explicit operator bool() const { return bytes_ != nullptr; }
    // Releases the buffer (null afterwards).
    void reset();
    // Replaces the buffer by n uninitialised bytes (n may be 0: an empty, non-null
    // buffer). Returns false and leaves no buffer when memory is short.
    bool allocate(size_t n);
    // Replaces the buffer by a copy of n bytes.
    bool assign(const char* bytes, size_t n);

private:
    std::unique_ptr<char[]> bytes_;
    size_t capacity_ = 0;
};

// A whole file in memory, with the file's last write time.
class File {
public:
    // Reads assetSourceName + path. FATAL "Invalid file source type!" unless the
    // asset source is SOURCE_DIR, "Couldn't open file %s" (also for anything but
    // a regular file), "File %s is too large ..." past maxFileSize and
    // "Memory error when loading file %s" (with the full path).
    explicit File(const std::string& path);
    ~File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // The file's bytes, not terminated. Script field "data"
    // (File_data_get / File_data_set: getDataText / setDataText).
    Buffer data;
    // Recorded byte count. Script field "size"; a script may write any number
    // into it: every read below is clamped to the buffer.
    int32_t size = 0;
    // The constructor's path, and assetSourceName + that path at construction.
    std::string filePath;
    std::string fullPath;
    // Terminated copy of the data made by c_str; null until then.
    std::unique_ptr<char[]> textCopy;
    // Last write time in 100-nanosecond intervals since 1601-01-01 UTC; 0 until read.
    uint64_t lastModified = 0;

    // Writes the recorded bytes to standard output (at most the buffer's length).
    void print() const;
    // Releases data and textCopy, reads fullPath again, returns the new size.
    int reload();
    // Terminated copy of the data, made on first use after construction or reload.
    const char* c_str();
    // extractBasename(filePath).
    std::string getBasename() const;
    // Refreshes lastModified; true when it grew.
    bool beenModified();
    // Refreshes lastModified and returns it.
    uint64_t getLastModified();
    std::string getFilePath() const { return filePath; }
    std::string getFullPath() const { return fullPath; }
    // Reads the last write time of fullPath. FATAL
    // "Couldn't open file %s for read in updateLastModified" (with filePath).
    void updateLastModified();

    // The recorded bytes that really exist: min(size, buffer length), 0 for a
    // negative size or no buffer. What the engine's own users (Song, shaders,
    // textures, meshes) should read.
    std::string_view bytes() const;
    // Field "data", read: the buffer as text up to its first NUL byte and never
    // past its end ("" without a buffer).
    std::string getDataText() const;
    // Field "data", write: a copy of text with its terminating NUL replaces the
    // buffer (null text: no buffer); size and textCopy are left as they are.
    void setDataText(const char* text);

private:
    void read();
};

// 100-nanosecond intervals since 1601-01-01 UTC for a POSIX time; 0 before 1601.
uint64_t fileTimeFromUnix(int64_t seconds, int64_t nanoseconds);

} // namespace fsys
