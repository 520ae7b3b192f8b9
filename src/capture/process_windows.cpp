// Child processes and files of the capture on Windows: CreateProcess with an
// anonymous pipe as the child's standard input, the parent's end as a C
// runtime descriptor so that writeAll and UniqueFd work as they do elsewhere.
#include "capture/process.h"

#include "capture/interrupt.h"
#include "fsys/wide_path.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace capture {

namespace {

// A handle closed on destruction.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE get() const { return handle_; }
    HANDLE release()
    {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    void reset(HANDLE handle = nullptr)
    {
        // CreateFileW reports failure as INVALID_HANDLE_VALUE, other calls leave null; neither may
        // be closed.
        if (handle_ && handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

void setErrnoFromLastError()
{
    // Lets replaceFile report through errno as it does on POSIX; a code without a case here
    // becomes EIO.
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: errno = EACCES; break;
        default: errno = EIO;
    }
}

std::string lastErrorText()
{
    wchar_t* text = nullptr;
    // Read before FormatMessageW, which can set a new last error.
    DWORD code = GetLastError();
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer. When it has no message, text stays null, the number is shown instead, and LocalFree
    // accepts the null.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = text ? fsys::narrow(text) : "error " + std::to_string(code);
    LocalFree(text);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
    // is denied", fit to stand inside a longer line.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message;
}

bool isFile(const std::string& path)
{
    DWORD attributes = GetFileAttributesW(fsys::widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// One argument as the C runtime's command-line parser reads it back:
// quoted when it has blanks or quotes, backslashes doubled before a quote.
void appendQuoted(std::string& line, const std::string& arg)
{
    // An empty argument goes on to be quoted as well, or it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += arg;
        return;
    }
    line += '"';
    // A run of backslashes is held back until the character after it is known, because only a
    // quote gives them a special meaning.
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // In a\"b one backslash is pending at the quote, so 1 * 2 + 1 = 3 are written: two stand
        // for the backslash and one escapes the quote. In C:\my dir the one before m is written
        // once.
        line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, '\\');
    line += '"';
}

// A copy of one of our standard handles that the child inherits; null when
// there is none.
HANDLE inheritableCopy(DWORD which)
{
    HANDLE own = GetStdHandle(which);
    HANDLE copy = nullptr;
    // The copy is made inheritable (TRUE) so that the inheritance of our own handle need not
    // change. When the call is skipped or fails, copy stays null.
    if (own && own != INVALID_HANDLE_VALUE)
        DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
    return copy;
}

} // namespace

std::string findOnPath(const std::string& name)
{
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "";
    // Any dot counts as an extension: "tool" is tried as "tool" and "tool.exe" in each directory,
    // "tool.v2" only as it stands.
    bool hasExtension = name.find('.') != std::string::npos;
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(';', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "\\" + name;
        if (isFile(candidate))
            return candidate;
        if (!hasExtension && isFile(candidate + ".exe"))
            return candidate + ".exe";
        start = end + 1;
    }
    return "";
}

int openForWriting(const std::string& path)
{
    // Without _O_BINARY the C runtime would write each "\n" as "\r\n" and so damage binary data.
    return _wopen(fsys::widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

int createNewFile(const std::string& path)
{
    return _wopen(fsys::widen(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

std::string executablePath()
{
    wchar_t path[32768];
    DWORD length = GetModuleFileNameW(nullptr, path, 32768);
    // A path too long for the buffer comes back cut off, with the buffer's size as its length; it
    // is treated as unknown.
    if (length == 0 || length >= 32768)
        return "";
    path[length] = L'\0';
    return fsys::narrow(path);
}

bool replaceFile(const std::string& from, const std::string& to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move would fail when the target exists, unlike rename
    // on POSIX.
    if (MoveFileExW(fsys::widen(from).c_str(), fsys::widen(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    setErrnoFromLastError();
    return false;
}

void ignoreBrokenPipe()
{
    // Windows has no such signal: a write to a pipe without a reader fails
    // with EPIPE by itself.
}

double processCpuSeconds()
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    // In units of 100 ns.
    auto seconds = [](const FILETIME& time) {
        // Widened before the shift, as a 32-bit value can't be shifted by 32. High 1 and low 0
        // make 4294967296 units, about 429.5 s.
        return static_cast<double>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Input input)
{
    // A Windows program gets one command line instead of a list, so the arguments are joined here
    // and split again by the child's runtime. Even an empty argument adds its two quotes, so the
    // line is empty only before the first one.
    std::string line;
    for (const std::string& arg : argv) {
        if (!line.empty())
            line += ' ';
        appendQuoted(line, arg);
    }
    std::wstring commandLine = fsys::widen(line);

    // TRUE makes the handles created with it inheritable, both ends of the pipe included; the
    // write end has this taken back below.
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle childInput;
    if (input == Input::Pipe) {
        HANDLE readEnd = nullptr;
        HANDLE writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) {
            error_ = "can't make a pipe: " + lastErrorText();
            return;
        }
        childInput.reset(readEnd);
        // Our end stays ours: a child holding it would keep the pipe open.
        SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);
        // On success the descriptor owns the handle, and closing it through stdin_ closes both.
        // Only on failure is the handle still ours to close.
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(writeEnd), _O_WRONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(writeEnd);
            error_ = "can't make a pipe: no descriptor for it";
            return;
        }
        stdin_ = UniqueFd(fd);
    } else {
        childInput.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                     OPEN_EXISTING, 0, nullptr));
    }
    // These copies and childInput close when the constructor returns; the child has its own by
    // then. Keeping the pipe's read end open here would hide from a writer that the child has
    // gone.
    UniqueHandle output(inheritableCopy(STD_OUTPUT_HANDLE));
    UniqueHandle errors(inheritableCopy(STD_ERROR_HANDLE));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // The child takes all three handles from startup, which works only with handle inheritance on,
    // the TRUE given to CreateProcessW.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput.get();
    startup.hStdOutput = output.get();
    startup.hStdError = errors.get();
    PROCESS_INFORMATION started{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer. With no
    // program name given apart, the first argument on the line names the program and is searched
    // for.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
        // The text is made before stdin_ is closed, since closing could change the last error.
        error_ = "can't start " + argv[0] + ": " + lastErrorText();
        stdin_.reset();
        return;
    }
    CloseHandle(started.hThread);
    process_ = started.hProcess;
    watchChild(reinterpret_cast<intptr_t>(process_));
}

bool ChildProcess::valid() const
{
    return process_ != nullptr;
}

ChildProcess::~ChildProcess()
{
    if (!process_)
        return;
    stdin_.reset();
    // Forgotten while the handle is open: after CloseHandle its value may come to stand for
    // something else.
    forgetChild(reinterpret_cast<intptr_t>(process_));
    TerminateProcess(process_, 1);
    // TerminateProcess only starts the end; the wait makes sure that the program is gone on
    // return.
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
}

bool ChildProcess::finished() const
{
    // A timeout of 0 only asks: WAIT_TIMEOUT means still running. A failed wait counts as ended,
    // as on POSIX.
    return !process_ || WaitForSingleObject(static_cast<HANDLE>(process_), 0) != WAIT_TIMEOUT;
}

std::string ChildProcess::wait()
{
    if (!process_)
        return "not running";
    stdin_.reset();
    forgetChild(reinterpret_cast<intptr_t>(process_));
    // The local owner closes the handle on every return below, and with process_ null the
    // destructor does not close it again.
    UniqueHandle process(process_);
    process_ = nullptr;
    if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0)
        return "can't wait for it: " + lastErrorText();
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code))
        return "can't wait for it: " + lastErrorText();
    if (code != 0)
        return "exit status " + std::to_string(code);
    return "";
}

} // namespace capture
