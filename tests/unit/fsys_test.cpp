// The file layer on real files in a temporary directory.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fsys/fsys.h"
#include "test_support.h"

namespace {

using fsys::File;

// Seconds from 1601-01-01 to 1970-01-01, and 100-ns ticks per second.
const uint64_t epochDifference = 11644473600ULL;
const uint64_t ticksPerSecond = 10000000ULL;

#ifdef _WIN32
// The listing's path limit: MAX_PATH.
const size_t listingPathLimit = 260;

// Goes through the library's own fileTimeFromUnix, so nanoseconds below 100 are dropped before the
// time is set. The ASSERT macros need a void function and return only from this helper: after a
// failure the calling test goes on unless it checks for itself.
void setModificationTime(const std::filesystem::path& path, time_t seconds, long nanoseconds)
{
    uint64_t ticks = fsys::fileTimeFromUnix(seconds, nanoseconds);
    // FILETIME takes the low 32 bits first and the high 32 bits second; the cast to DWORD cuts off
    // the upper half of the ticks.
    FILETIME written{DWORD(ticks), DWORD(ticks >> 32)};
    // The right to write attributes is enough for SetFileTime, so the file's content is not opened
    // for writing.
    HANDLE handle = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << path;
    // The two null pointers leave the creation time and the access time as they are.
    BOOL set = SetFileTime(handle, nullptr, nullptr, &written);
    // The handle is closed before the result is asserted, because a failing ASSERT returns at once
    // and would leave it open.
    CloseHandle(handle);
    ASSERT_TRUE(set) << path;
}

// The names of a directory in the order the C runtime's search gives them.
std::vector<std::string> readdirOrder(const std::filesystem::path& directory)
{
    std::vector<std::string> names;
    _finddata_t found;
    // The search already delivers its first name here, which is why the loop below stores a name
    // before it asks for the next one. A directory that can't be searched gives an empty list.
    intptr_t search = _findfirst((directory.string() + "/*").c_str(), &found);
    if (search == -1)
        return names;
    do
        names.push_back(found.name);
    while (_findnext(search, &found) == 0);
    _findclose(search);
    return names;
}

// A named pipe with its server end open, the Windows kind of special file;
// its path is what a client opens. It is named after the test's directory: a
// death test's child runs the test again there and so names the same pipe.
class NamedPipe {
public:
    // The 4 allows up to four instances of one pipe name, so the child of a death test can create
    // the pipe while the parent still holds its own. With a single instance the child's creation
    // would fail.
    NamedPipe()
        : path_("\\\\.\\pipe\\" + std::filesystem::current_path().filename().string()),
          handle_(CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 4, 0, 0, 0, nullptr))
    {
    }
    ~NamedPipe()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    const std::string& path() const { return path_; }

private:
    // Must stay declared before handle_: members are initialised in the order of declaration, and
    // the pipe is created from this string.
    std::string path_;
    HANDLE handle_;
};
#else
// The listing's path limit: PATH_MAX.
const size_t listingPathLimit = 4096;

// The POSIX form hands seconds and nanoseconds to the file system as they are, without the tick
// conversion. A failing ASSERT leaves only this helper, not the test that called it.
void setModificationTime(const std::filesystem::path& path, time_t seconds, long nanoseconds)
{
    timespec times[2];
    times[0].tv_sec = 0;
    // With UTIME_OMIT the seconds of the same entry are ignored, so the 0 above is never written
    // as a time.
    times[0].tv_nsec = UTIME_OMIT; // access time unchanged
    times[1].tv_sec = seconds;
    times[1].tv_nsec = nanoseconds;
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The names of a directory in the order readdir gives them.
std::vector<std::string> readdirOrder(const std::filesystem::path& directory)
{
    // The entries "." and ".." are part of the result, since readdir reports them too. A directory
    // that can't be opened gives an empty list, so a caller should also compare with names it
    // knows.
    std::vector<std::string> names;
    DIR* search = opendir(directory.c_str());
    if (!search)
        return names;
    while (const dirent* entry = readdir(search))
        names.push_back(entry->d_name);
    closedir(search);
    return names;
}
#endif

// Takes the list by value and sorts the copy, so the caller's list keeps the order it was found
// in.
std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// Returns what print writes to standard output as a string with its length, so NUL bytes survive
// the comparison. Only one capture of stdout can be active at a time, so calls must not be nested.
std::string printed(const File& file)
{
    testing::internal::CaptureStdout();
    file.print();
    return testing::internal::GetCapturedStdout();
}

// Every test runs in a fresh temporary directory with the initial asset source.
class FsysTest : public TempDirTest {
protected:
    // The asset source is state of the whole process, not of a File. Each test therefore starts
    // from a directory source with an empty prefix, which makes the plain relative paths in the
    // tests refer to the temporary directory.
    void SetUp() override
    {
        setenv("RUVON_NONINTERACTIVE", "1", 1);
        TempDirTest::SetUp();
        fsys::setAssetSource(fsys::SOURCE_DIR, "");
    }
    // Puts the source back, so a test that chose an archive or a prefix doesn't pass it on to code
    // that runs later in the same process.
    void TearDown() override
    {
        fsys::setAssetSource(fsys::SOURCE_DIR, "");
        TempDirTest::TearDown();
    }
};

using FsysDeathTest = FsysTest;

// --- asset source and path helpers ---

TEST_F(FsysTest, AssetSourceStartsAsAnEmptyDirectoryPrefix)
{
    EXPECT_EQ(fsys::assetSourceType, fsys::SOURCE_DIR);
    // The numbers themselves are pinned, since a script may write the linked variable as a plain
    // number.
    EXPECT_EQ(fsys::SOURCE_DIR, 0);
    EXPECT_EQ(fsys::SOURCE_ZIP, 1);
    EXPECT_EQ(fsys::getAssetSourceDir(), "");
    EXPECT_EQ(fsys::buildDataPath("x.txt"), "x.txt");
}

// No separator is put between the two parts: "data" and "x.txt" give "datax.txt". A directory
// prefix has to bring its own trailing slash.
TEST_F(FsysTest, BuildDataPathIsPlainConcatenation)
{
    fsys::setAssetSource(fsys::SOURCE_DIR, "data/");
    EXPECT_EQ(fsys::getAssetSourceDir(), "data/");
    EXPECT_EQ(fsys::buildDataPath("x.txt"), "data/x.txt");
    fsys::setAssetSource(fsys::SOURCE_DIR, "data");
    EXPECT_EQ(fsys::buildDataPath("x.txt"), "datax.txt");
}

// Nothing called "pack/" exists here, yet the source is accepted, and the type has no influence on
// how a path is built. An unusable type shows only when a File is loaded.
TEST_F(FsysTest, SetAssetSourceChecksNothing)
{
    fsys::setAssetSource(fsys::SOURCE_ZIP, "pack/");
    EXPECT_EQ(fsys::assetSourceType, fsys::SOURCE_ZIP);
    EXPECT_EQ(fsys::assetSourceName, "pack/");
    EXPECT_EQ(fsys::buildDataPath("x.txt"), "pack/x.txt");
}

// The name starts after the last slash, backslash or drive colon and ends before the last dot that
// follows. In "dir.d/file" the dot belongs to the directory and cuts nothing; "a.b.c" loses only
// ".c"; ".hidden" has nothing before its dot and gives an empty name; ".." loses its second dot
// and gives ".".
TEST_F(FsysTest, ExtractBasenameTable)
{
    struct Case {
        std::string path;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"meshes/tetra.obj", "tetra"},
        {"tetra.obj", "tetra"},
        {"a.b.c", "a.b"},
        {".hidden", ""},
        {"dir/.hidden", ""},
        {"dir/", ""},
        {"dir\\", ""},
        {"", ""},
        {"noext", "noext"},
        {"dir.d/file", "file"},
        {"dir.d\\file", "file"},
        {"a\\b/c.d", "c"},
        {"a/b\\c.d", "c"},
        {"C:\\x\\y.txt", "y"},
        {"C:foo.txt", "foo"},
        {"C:", ""},
        {"/abs/path/shader.glsl", "shader"},
        {"file.", "file"},
        {"..", "."},
        {"textures/brick.png", "brick"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fsys::extractBasename(c.path), c.name) << "path \"" << c.path << "\"";
}

// The separators count towards the limits: the directory is one character short of its maximum and
// the slash fills it, and the extension's dot takes one of its places. The name has no separator
// and may use its full length.
TEST_F(FsysTest, ExtractBasenameAcceptsPartsAtTheLimits)
{
    std::string directory(fsys::maxDirectoryLength - 1, 'd');
    std::string name(fsys::maxNameLength, 'n');
    std::string extension = "." + std::string(fsys::maxExtensionLength - 1, 'e');
    EXPECT_EQ(fsys::extractBasename(directory + "/" + name + extension), name);
}

TEST_F(FsysTest, ExtractBasenameRefusesOverlongPartsWithAnInfoLine)
{
    // Each path is over exactly one limit by one character, counting the slash and the extension's
    // dot. The last one has a drive but no directory or extension, so the name alone is too long.
    const std::vector<std::string> paths = {
        std::string(fsys::maxDirectoryLength, 'd') + "/x.txt",
        "dir/" + std::string(fsys::maxNameLength + 1, 'n') + ".txt",
        "dir/x." + std::string(fsys::maxExtensionLength, 'e'),
        "C:" + std::string(fsys::maxNameLength + 1, 'n'),
    };
    for (const std::string& path : paths) {
        // The capture encloses just this one call, so the comparison below also proves that
        // nothing else was logged. An overlong part is no fatal error: the caller gets an empty
        // name and carries on.
        testing::internal::CaptureStderr();
        std::string name = fsys::extractBasename(path);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(name, "") << path;
        EXPECT_EQ(log, "INFO: extractBasename: a part of the path is too long, no name taken from " + path + "\n");
    }
}

// --- File ---

TEST_F(FsysTest, FileLoadsTheWholeFile)
{
    dir.write("notes.txt", "hello world");
    File file("notes.txt");
    EXPECT_EQ(file.size, 11);
    ASSERT_TRUE(file.data);
    // The buffer holds the 11 bytes of the file and no terminator, which is why the next check
    // passes the length itself and why c_str has to work on a copy of its own.
    EXPECT_EQ(file.data.capacity(), 11u);
    EXPECT_EQ(std::string(file.data.get(), 11), "hello world");
    EXPECT_EQ(file.bytes(), "hello world");
    EXPECT_STREQ(file.c_str(), "hello world");
    EXPECT_EQ(file.getDataText(), "hello world");
    EXPECT_EQ(file.getFilePath(), "notes.txt");
    EXPECT_EQ(file.getFullPath(), "notes.txt");
    EXPECT_EQ(file.getBasename(), "notes");
    EXPECT_NE(file.lastModified, 0u);
    EXPECT_EQ(printed(file), "hello world");
}

// filePath keeps the name as the caller gave it, while fullPath has the prefix in front. The error
// messages tested further down differ in which of the two they print.
TEST_F(FsysTest, FileReadsBelowTheAssetSource)
{
    dir.write("assets/shaders/x.glsl", "void main() {}");
    fsys::setAssetSource(fsys::SOURCE_DIR, "assets/");
    File file("shaders/x.glsl");
    EXPECT_EQ(file.filePath, "shaders/x.glsl");
    EXPECT_EQ(file.fullPath, "assets/shaders/x.glsl");
    EXPECT_EQ(file.bytes(), "void main() {}");
    EXPECT_EQ(file.getBasename(), "x");
}

// The full path is fixed when the File is made. After the switch to "b/" the reload still reads
// a/x.txt and returns its 5 bytes; only a File made later sees the new prefix.
TEST_F(FsysTest, FileKeepsItsFullPathWhenTheSourceChanges)
{
    dir.write("a/x.txt", "first");
    dir.write("b/x.txt", "second");
    fsys::setAssetSource(fsys::SOURCE_DIR, "a/");
    File file("x.txt");
    fsys::setAssetSource(fsys::SOURCE_DIR, "b/");
    EXPECT_EQ(file.reload(), 5);
    EXPECT_EQ(file.fullPath, "a/x.txt");
    EXPECT_EQ(file.bytes(), "first");
    File later("x.txt");
    EXPECT_EQ(later.bytes(), "second");
}

// Loading an empty file must give a buffer of length zero, not a missing one. The missing buffer
// is a state of its own, left by setDataText(nullptr).
TEST_F(FsysTest, EmptyFile)
{
    dir.write("empty.txt", "");
    File file("empty.txt");
    EXPECT_EQ(file.size, 0);
    EXPECT_TRUE(file.data); // an empty, non-null buffer
    EXPECT_STREQ(file.c_str(), "");
    EXPECT_EQ(printed(file), "");
    EXPECT_EQ(file.getDataText(), "");
}

TEST_F(FsysTest, NulByteEndsTheTextButNotThePrintedBytes)
{
    // The length 7 is needed: built from the bare literal, the string would end at the NUL after
    // "abc" and the test would write 3 bytes.
    const std::string content("abc\0def", 7);
    dir.write("zero-byte.bin", content);
    File file("zero-byte.bin");
    EXPECT_EQ(file.size, 7);
    EXPECT_STREQ(file.c_str(), "abc");
    EXPECT_EQ(file.getDataText(), "abc");
    EXPECT_EQ(printed(file), content);
}

TEST_F(FsysTest, ReloadReadsTheNewContentAndRenewsTheTextCopy)
{
    auto path = dir.write("live.txt", "one");
    File file("live.txt");
    // This first call matters because it makes the text copy. The second call must return that
    // copy although the file on disk has changed, and only reload may replace it.
    EXPECT_STREQ(file.c_str(), "one");
    dir.write("live.txt", "three");
    EXPECT_STREQ(file.c_str(), "one"); // the copy is made once per load
    EXPECT_EQ(file.reload(), 5);
    EXPECT_EQ(file.size, 5);
    EXPECT_EQ(file.bytes(), "three");
    EXPECT_STREQ(file.c_str(), "three");
    (void)path;
}

TEST_F(FsysTest, LastModifiedIsInFileTimeUnitsWithSubSeconds)
{
    auto path = dir.write("t.txt", "x");
    // 123456789 ns are 1234567 whole ticks of 100 ns; the remaining 89 ns are dropped, not
    // rounded.
    setModificationTime(path, 1700000000, 123456789);
    File file("t.txt");
    const uint64_t expected = (1700000000ULL + epochDifference) * ticksPerSecond + 1234567ULL;
    EXPECT_EQ(file.lastModified, expected);
    EXPECT_EQ(file.getLastModified(), expected);

    // The object is not reloaded, so the new value shows that getLastModified asks the file system
    // again instead of returning the stored field.
    setModificationTime(path, 0, 0);
    EXPECT_EQ(file.getLastModified(), epochDifference * ticksPerSecond);
    // The written-out number checks the two constants at the top as well, which the line before
    // uses on its expected side.
    EXPECT_EQ(file.getLastModified(), 116444736000000000ULL);
}

// 99 ns are less than a tick and add nothing, while 100 ns add one. One and a half seconds add
// 15000000 ticks. The start of 1601 is tick 0, and a second before it is held at 0, where unsigned
// arithmetic would wrap to a huge number.
TEST_F(FsysTest, FileTimeConversion)
{
    EXPECT_EQ(fsys::fileTimeFromUnix(0, 0), 116444736000000000ULL);
    EXPECT_EQ(fsys::fileTimeFromUnix(0, 99), 116444736000000000ULL);
    EXPECT_EQ(fsys::fileTimeFromUnix(0, 100), 116444736000000001ULL);
    EXPECT_EQ(fsys::fileTimeFromUnix(1, 500000000), 116444736015000000ULL);
    EXPECT_EQ(fsys::fileTimeFromUnix(-11644473600LL, 0), 0u);
    EXPECT_EQ(fsys::fileTimeFromUnix(-11644473601LL, 0), 0u);
}

TEST_F(FsysTest, BeenModifiedSeesAnEditWithinTheSameSecond)
{
    auto path = dir.write("shader.glsl", "a");
    // Writing the file stamps it with the current time, so the time has to be set after each write
    // to keep the steps of this test exact.
    setModificationTime(path, 1700000000, 100000000);
    File file("shader.glsl");
    EXPECT_FALSE(file.beenModified());
    EXPECT_FALSE(file.beenModified());

    dir.write("shader.glsl", "b");
    setModificationTime(path, 1700000000, 600000000); // half a second later
    EXPECT_TRUE(file.beenModified());
    // A call that returns true also stores the new time, so one edit is reported once.
    EXPECT_FALSE(file.beenModified());

    // One tick later: 6000001 ticks into the second instead of 6000000. A comparison in whole
    // seconds would miss both edits of this test.
    setModificationTime(path, 1700000000, 600000100); // 100 ns later still counts
    EXPECT_TRUE(file.beenModified());
    EXPECT_FALSE(file.beenModified());
}

TEST_F(FsysTest, BeenModifiedIsFalseWhenTheTimeGoesBack)
{
    auto path = dir.write("f.txt", "a");
    setModificationTime(path, 1700000000, 0);
    File file("f.txt");
    setModificationTime(path, 1600000000, 0);
    EXPECT_FALSE(file.beenModified());
    // The earlier call returned false but still stored the older time, and that is why going back
    // to 1700000000 counts as a change. Had the first time been kept, the two would be equal here
    // and the result false.
    setModificationTime(path, 1700000000, 0);
    EXPECT_TRUE(file.beenModified());
}

TEST_F(FsysTest, BeenModifiedIsTrueOnTheFirstCallOfAFileWithoutTime)
{
    dir.write("f.txt", "a");
    File file("f.txt");
    // Zero stands before any time a present file has here, so the first call finds a later one and
    // stores it, and the second finds no difference.
    file.lastModified = 0;
    EXPECT_TRUE(file.beenModified());
    EXPECT_FALSE(file.beenModified());
}

// --- the data and size fields written by a script ---

TEST_F(FsysTest, BogusLargeSizeIsClampedToTheBuffer)
{
    dir.write("five.txt", "hello");
    File file("five.txt");
    // The size field can be set to anything, so readers limit it to the buffer's capacity: of the
    // 1000 asked for, 5 bytes are read.
    file.size = 1000;
    EXPECT_EQ(file.bytes(), "hello");
    EXPECT_EQ(printed(file), "hello");
    EXPECT_STREQ(file.c_str(), "hello");
    EXPECT_EQ(file.getDataText(), "hello"); // no NUL in the buffer: stops at its end
    EXPECT_EQ(file.size, 1000);             // the number itself stays as written
    file.size = INT32_MAX;
    EXPECT_EQ(printed(file), "hello");
}

TEST_F(FsysTest, NegativeOrZeroSizeReadsNothing)
{
    dir.write("five.txt", "hello");
    File file("five.txt");
    file.size = -5;
    EXPECT_EQ(printed(file), "");
    // The text copy is first made at this point, with the size already negative, and so it comes
    // out empty.
    EXPECT_STREQ(file.c_str(), "");
    file.size = 0;
    EXPECT_EQ(printed(file), "");
    // getDataText pays no attention to size: it reads from the buffer up to a NUL or the buffer's
    // end, so it still finds the text.
    EXPECT_EQ(file.getDataText(), "hello");
}

// After a write to the data the three views part ways: getDataText reads the new buffer, c_str
// returns the copy made from the old one, and print takes the new buffer up to the old size.
TEST_F(FsysTest, DataWriteReplacesTheBufferButNotSizeOrTextCopy)
{
    dir.write("five.txt", "hello");
    File file("five.txt");
    EXPECT_STREQ(file.c_str(), "hello");
    file.setDataText("hi");
    EXPECT_EQ(file.getDataText(), "hi");
    EXPECT_EQ(file.data.capacity(), 3u); // the text and its NUL
    EXPECT_EQ(file.size, 5);
    EXPECT_STREQ(file.c_str(), "hello");              // not refreshed
    EXPECT_EQ(printed(file), std::string("hi\0", 3)); // size 5 clamped to the 3-byte buffer
}

TEST_F(FsysTest, DataWriteThenLargerSizeStaysInBounds)
{
    dir.write("five.txt", "hello");
    File file("five.txt");
    // An empty text still leaves a buffer of one byte, its NUL. The size of 4096 is cut down to
    // that byte, so print writes a single NUL. c_str wasn't called before, so its copy comes from
    // the new buffer.
    file.setDataText("");
    file.size = 4096;
    EXPECT_EQ(file.getDataText(), "");
    EXPECT_EQ(printed(file), std::string("\0", 1));
    EXPECT_STREQ(file.c_str(), "");
}

TEST_F(FsysTest, DataWriteOfNullLeavesNoBuffer)
{
    dir.write("five.txt", "hello");
    File file("five.txt");
    // Null removes the buffer while the size stays 5, so a reader can't take a positive size as
    // proof that there is data. Every reader below must give an empty result.
    file.setDataText(nullptr);
    EXPECT_FALSE(file.data);
    EXPECT_EQ(file.size, 5);
    EXPECT_EQ(file.getDataText(), "");
    EXPECT_EQ(printed(file), "");
    EXPECT_STREQ(file.c_str(), "");
    EXPECT_EQ(file.reload(), 5); // a reload brings the file back
    EXPECT_EQ(file.bytes(), "hello");
}

// --- listings ---

TEST_F(FsysTest, ListingsSplitFilesAndDirectoriesInReaddirOrder)
{
    // inner.txt must appear in neither listing, since a listing covers one level and does not
    // descend into "sub".
    dir.write("d/a.txt", "a");
    dir.write("d/b.bin", "b");
    dir.write("d/sub/inner.txt", "i");
    std::filesystem::create_directory(dir.path() / "d/sub2");
#ifdef _WIN32
    // Links need a privilege there: plain files and directories only.
    const std::vector<std::string> fileLinks, dirLinks;
#else
    // A link is sorted by what it points to: linkdir belongs with the directories and linkfile
    // with the files.
    std::filesystem::create_directory_symlink(dir.path() / "d/sub", dir.path() / "d/linkdir");
    std::filesystem::create_symlink(dir.path() / "d/a.txt", dir.path() / "d/linkfile");
    const std::vector<std::string> fileLinks{"linkfile"}, dirLinks{"linkdir"};
#endif

    // The expected order is taken from the platform's own search over the same directory, because
    // the order of entries is up to the file system and can't be written down here.
    std::vector<std::string> expectedFiles, expectedDirs;
    for (const std::string& name : readdirOrder(dir.path() / "d")) {
        bool isDir = name == "." || name == ".." || name == "sub" || name == "sub2" || name == "linkdir";
        (isDir ? expectedDirs : expectedFiles).push_back(name);
    }

    std::vector<std::string> files, dirs;
    // One call passes "d" and the other "d/": the trailing slash of the directory is optional.
    fsys::listDirectoryFiles("d", files);
    fsys::listDirectoryDirs("d/", dirs);
    EXPECT_EQ(files, expectedFiles);
    EXPECT_EQ(dirs, expectedDirs);
    // The fixed names back up the comparison above, which would also pass if readdirOrder and both
    // listings came back empty.
    std::vector<std::string> allFiles{"a.txt", "b.bin"}, allDirs{".", "..", "sub", "sub2"};
    allFiles.insert(allFiles.end(), fileLinks.begin(), fileLinks.end());
    allDirs.insert(allDirs.end(), dirLinks.begin(), dirLinks.end());
    EXPECT_EQ(sorted(files), sorted(allFiles));
    EXPECT_EQ(sorted(dirs), sorted(allDirs));
}

TEST_F(FsysTest, ListingsUseTheAssetSourcePrefix)
{
    dir.write("assets/meshes/tetra.obj", "v 0 0 0");
    // A directory of the same name without the prefix, so a listing that ignored the asset source
    // would return other.obj.
    dir.write("meshes/other.obj", "v 0 0 0");
    fsys::setAssetSource(fsys::SOURCE_DIR, "assets/");
    std::vector<std::string> files;
    fsys::listDirectoryFiles("meshes/", files);
    EXPECT_EQ(files, std::vector<std::string>{"tetra.obj"});
}

// With an archive source a listing still reads the plain directory below the prefix, whereas
// loading a File under the same setting is fatal.
TEST_F(FsysTest, ListingsStillUseThePrefixWithAnArchiveSource)
{
    dir.write("pack/textures/brick.png", "png");
    fsys::setAssetSource(fsys::SOURCE_ZIP, "pack/");
    std::vector<std::string> files;
    fsys::listDirectoryFiles("textures", files);
    EXPECT_EQ(files, std::vector<std::string>{"brick.png"});
}

TEST_F(FsysTest, EmptyDirectoryHasOnlyDotAndDotDot)
{
    std::filesystem::create_directory(dir.path() / "empty");
    std::vector<std::string> dirs, files;
    fsys::listDirectoryDirs("empty", dirs);
    fsys::listDirectoryFiles("empty", files);
    // "." and ".." are handed out like other directories, so a caller that walks a tree has to
    // skip them. The outer parentheses keep the comma in the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(sorted(dirs), (std::vector<std::string>{".", ".."}));
    EXPECT_TRUE(files.empty());
}

TEST_F(FsysTest, ListingsAppendAndNeverClear)
{
    dir.write("d/x.txt", "x");
    dir.write("d/y.txt", "y");
    std::vector<std::string> files = {"kept"};
    fsys::listDirectoryFiles("d", files);
    fsys::listDirectoryFiles("d", files);
    // One kept entry and two files found twice: 1 + 2 + 2. A caller that wants a fresh listing
    // must clear the list first.
    ASSERT_EQ(files.size(), 5u);
    EXPECT_EQ(files[0], "kept");
    EXPECT_EQ(std::count(files.begin(), files.end(), "x.txt"), 2);
    EXPECT_EQ(std::count(files.begin(), files.end(), "y.txt"), 2);
}

// The empty path works only because the prefix makes it "./"; without a prefix the full path would
// be empty, which is refused.
TEST_F(FsysTest, ListingOfTheCurrentDirectoryThroughThePrefix)
{
    dir.write("only.txt", "x");
    fsys::setAssetSource(fsys::SOURCE_DIR, "./");
    std::vector<std::string> files;
    fsys::listDirectoryFiles("", files);
    EXPECT_EQ(files, std::vector<std::string>{"only.txt"});
}

// What the listings above refuse, the quiet form (a thread's) refuses without
// a word, and leaves the entries as they were.
TEST_F(FsysTest, QuietListingRefusesWhatTheListingsFindFatal)
{
    dir.write("plain.txt", "x");
    // The refused paths are a missing directory, a plain file, an empty path and one whose length
    // reaches the limit.
    for (const std::string& path : {std::string("assets/meshes/"), std::string("plain.txt"), std::string(),
                                    std::string(listingPathLimit - 2, 'p')}) {
        SCOPED_TRACE(path.size() > 20 ? "overlong" : path);
        std::vector<std::string> entries = {"kept"};
        testing::internal::CaptureStderr();
        EXPECT_FALSE(fsys::listDirectoryAt(path, entries, false));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(entries, std::vector<std::string>{"kept"});
    }
    // A directory that exists gives true and its entry, so the refusals above come from the paths
    // and not from the way of calling.
    dir.write("d/x.txt", "x");
    std::vector<std::string> files;
    EXPECT_TRUE(fsys::listDirectoryAt("d", files, false));
    EXPECT_EQ(files, std::vector<std::string>{"x.txt"});
}

// --- fatal paths ---

TEST_F(FsysDeathTest, ArchiveSourceIsFatalForEveryFile)
{
    // The file exists, so only the source type can be the reason for the exit. EXPECT_EXIT runs
    // its statement in a child process, which lets the test continue after a fatal error.
    dir.write("x.txt", "x");
    fsys::setAssetSource(fsys::SOURCE_ZIP, "");
    EXPECT_EXIT(File("x.txt"), testing::ExitedWithCode(1), "FATAL: Invalid file source type!");
    if (GTEST_FLAG_GET(death_test_style) == "fast") { // the child shares this working directory
        EXPECT_EQ(readFile(dir.path() / "errorlog.txt"), "NoneInvalid file source type!");
    }
    // Any other value, as a script may write into the linked variable.
    fsys::setAssetSource(static_cast<fsys::FileSourceType>(7), "");
    EXPECT_EXIT(File("x.txt"), testing::ExitedWithCode(1), "FATAL: Invalid file source type!");
}

// The expected text is a regular expression, hence the escaped dot; a bare one would match any
// character. The directory exists, so the file alone is missing.
TEST_F(FsysDeathTest, MissingFileNamesTheFullPath)
{
    std::filesystem::create_directory(dir.path() / "assets");
    fsys::setAssetSource(fsys::SOURCE_DIR, "assets/");
    EXPECT_EXIT(File("missing.txt"), testing::ExitedWithCode(1), "FATAL: Couldn't open file assets/missing\\.txt\n");
}

#ifdef _WIN32
// A death test's pattern that matches text as it is (punctuation escaped).
std::string literal(const std::string& text)
{
    std::string pattern;
    for (char c : text) {
        // The cast is required because ispunct is undefined for negative values, which a plain
        // char outside ASCII can have.
        if (ispunct(static_cast<unsigned char>(c)))
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

TEST_F(FsysDeathTest, OnlyRegularFilesAreOpenedAndNoneBlocks)
{
    std::filesystem::create_directory(dir.path() / "folder");
    NamedPipe pipe;
    ASSERT_TRUE(pipe.valid());
    // Devices and pipes: a read from either could wait for good.
    for (const std::string& path : {std::string("folder"), pipe.path(), std::string("NUL"), std::string("CON")}) {
        SCOPED_TRACE(path);
        // The object needs a name: as a statement, File(path) would declare a new variable called
        // path instead of opening the file.
        EXPECT_EXIT(File file(path), testing::ExitedWithCode(1), "FATAL: Couldn't open file " + literal(path) + "\n");
    }
}
#else
// A socket file bound in the working directory; the descriptor stays open.
int bindSocket(const char* name)
{
    // Returns a negative number if the socket can't be created or bound, and in the second case
    // closes the descriptor first. Otherwise the caller owns the descriptor and has to close it.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most one byte less than the field is copied, and the address was zeroed above, so the
    // path always ends in a NUL.
    strncpy(address.sun_path, name, sizeof address.sun_path - 1);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(FsysDeathTest, OnlyRegularFilesAreOpenedAndNoneBlocks)
{
    std::filesystem::create_directory(dir.path() / "folder");
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    int socketFd = bindSocket("socket");
    ASSERT_GE(socketFd, 0);
    // A FIFO without a writer would block an ordinary open for good.
    for (const char* path : {"folder", "fifo", "socket", "/dev/null", "/dev/zero"}) {
        SCOPED_TRACE(path);
        // The alarm turns a hang into a failure: if opening or reading blocked, the signal would
        // end the child after 20 seconds, and that is not an exit with code 1. /dev/zero would
        // open at once but never reach an end, so it has to be refused for its kind.
        EXPECT_EXIT(
            {
                alarm(20);
                File file(path);
            },
            testing::ExitedWithCode(1), std::string("FATAL: Couldn't open file ") + path + "\n");
    }
    close(socketFd);
}
#endif

TEST_F(FsysDeathTest, FilesTooLargeForTheSizeFieldAreRefusedWithoutWrapping)
{
    // Sparse files: they occupy no disk space. Past 4 GiB a 32-bit size would
    // wrap to the small number after the plus.
    const struct {
        const char* name;
        off_t size;
    } cases[] = {
        {"over-2-gib.bin", off_t(INT32_MAX) + 1},
        {"over-4-gib.bin", (off_t(1) << 32) + 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = dir.write(c.name, "");
        std::filesystem::resize_file(path, uint64_t(c.size));
        // The first size is 2147483648, one more than the field can hold; the second is
        // 4294967312, which would be 16 after wrapping and look like a small file. The message
        // must show the full number.
        EXPECT_EXIT(File(c.name), testing::ExitedWithCode(1),
                    "FATAL: File " + std::string(c.name) + " is too large: " + std::to_string(c.size)
                        + " bytes, more than the 2147483647 a file may have\n");
    }
}

// Unlike loading a File, this call reports the kind to its caller and doesn't end the process. A
// stream comes only with a regular file, so the kind or the stream has to be checked before
// reading.
TEST_F(FsysTest, OpenRegularFileSaysWhatIsThere)
{
    dir.write("plain.txt", "four");
    std::filesystem::create_directory(dir.path() / "folder");
    using Kind = fsys::RegularFile::Kind;
#ifdef _WIN32
    NamedPipe pipe;
    ASSERT_TRUE(pipe.valid());
    const std::string fifo = pipe.path(), nullDevice = "NUL";
#else
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    const std::string fifo = "fifo", nullDevice = "/dev/null";
#endif
    const struct {
        std::string path;
        Kind kind;
    } cases[] = {
        {"plain.txt", Kind::Regular}, {"missing", Kind::Unopenable}, {"folder", Kind::Directory},
        {fifo, Kind::Special},        {nullDevice, Kind::Special},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        fsys::RegularFile opened = fsys::openRegularFile(c.path);
        EXPECT_EQ(opened.kind, c.kind);
        EXPECT_EQ(opened.stream != nullptr, c.kind == Kind::Regular);
    }
    EXPECT_EQ(fsys::openRegularFile("plain.txt").size, 4u);
}

// A reload is as strict as the first load: the object does not fall back on the content it already
// holds.
TEST_F(FsysDeathTest, ReloadOfAVanishedFileIsFatal)
{
    auto path = dir.write("assets/gone.txt", "x");
    fsys::setAssetSource(fsys::SOURCE_DIR, "assets/");
    File file("gone.txt");
    std::filesystem::remove(path);
    EXPECT_EXIT(file.reload(), testing::ExitedWithCode(1), "FATAL: Couldn't open file assets/gone\\.txt\n");
}

TEST_F(FsysDeathTest, LastWriteTimeOfAVanishedFileNamesThePathWithoutPrefix)
{
    auto path = dir.write("assets/gone.txt", "x");
    fsys::setAssetSource(fsys::SOURCE_DIR, "assets/");
    File file("gone.txt");
    std::filesystem::remove(path);
    // The exit happens in a child process, so the File here is unchanged and can be used again for
    // the second check. Both calls look up the time in the same way and print the path without
    // "assets/", unlike a failed load.
    EXPECT_EXIT(file.beenModified(), testing::ExitedWithCode(1),
                "FATAL: Couldn't open file gone\\.txt for read in updateLastModified\n");
    EXPECT_EXIT(file.getLastModified(), testing::ExitedWithCode(1),
                "FATAL: Couldn't open file gone\\.txt for read in updateLastModified\n");
}

TEST_F(FsysDeathTest, LastWriteTimeOfAFileReplacedByADirectoryIsFatal)
{
    auto path = dir.write("swapped.txt", "x");
    File file("swapped.txt");
    std::filesystem::remove(path);
    // A directory has a modification time too, so the lookup must also reject what is no longer a
    // regular file instead of reporting a change.
    std::filesystem::create_directory(path);
    EXPECT_EXIT(file.beenModified(), testing::ExitedWithCode(1),
                "FATAL: Couldn't open file swapped\\.txt for read in updateLastModified\n");
}

TEST_F(FsysDeathTest, ListingAMissingDirectoryNamesTheFullPath)
{
    // Neither "assets" nor "meshes" exists in the temporary directory. The message shows the
    // prefix and the path joined, trailing slash included.
    fsys::setAssetSource(fsys::SOURCE_DIR, "assets/");
    std::vector<std::string> entries;
    EXPECT_EXIT(fsys::listDirectoryFiles("meshes/", entries), testing::ExitedWithCode(1),
                "FATAL: Couldn't open directory assets/meshes/ for listing\n");
    EXPECT_EXIT(fsys::listDirectoryDirs("meshes/", entries), testing::ExitedWithCode(1),
                "FATAL: Couldn't open directory assets/meshes/ for listing\n");
}

TEST_F(FsysDeathTest, ListingAFileIsFatal)
{
    dir.write("plain.txt", "x");
    std::vector<std::string> entries;
    EXPECT_EXIT(fsys::listDirectoryFiles("plain.txt", entries), testing::ExitedWithCode(1),
                "FATAL: Couldn't open directory plain\\.txt for listing\n");
}

// Prefix and path are both empty here, so nothing stands between the two spaces of the message. An
// empty path is not taken to mean the current directory.
TEST_F(FsysDeathTest, ListingAnEmptyPathIsFatal)
{
    std::vector<std::string> entries;
    EXPECT_EXIT(fsys::listDirectoryDirs("", entries), testing::ExitedWithCode(1),
                "FATAL: Couldn't open directory  for listing\n");
}

TEST_F(FsysDeathTest, ListingAnOverlongPathIsFatal)
{
    std::vector<std::string> entries;
    // With a limit of 4096 this makes 4094 characters, and with 260 it makes 258. The pattern
    // below uses p+ so that it fits either length.
    std::string longPath(listingPathLimit - 2, 'p'); // its length plus 2 reaches the limit
    EXPECT_EXIT(fsys::listDirectoryFiles(longPath, entries), testing::ExitedWithCode(1),
                "FATAL: Couldn't open directory p+ for listing\n");
}

} // namespace
