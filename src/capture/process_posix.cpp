// Child processes and files of the capture on POSIX systems.
#include "capture/process.h"

#include "capture/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// posix_spawnp takes the child's environment as an argument; the child gets ours.
extern char** environ;

namespace capture {

std::string findOnPath(const std::string& name)
{
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // With <= an empty last entry still counts: "/bin:" has size 5, so start 5 gives one more turn
    // with an empty dir, taken as "."; start 6 ends the loop.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat info;
        // S_ISREG keeps out directories, for which X_OK only means that they can be searched.
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

double processCpuSeconds()
{
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0)
        return 0;
    // tv_usec holds the part below a second: 2 s and 500000 us give 2.5.
    auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int openForWriting(const std::string& path)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

int createNewFile(const std::string& path)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

std::string executablePath()
{
    char path[4096];
    // readlink writes no terminator, so one byte of the buffer is kept for it.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "";
    path[length] = '\0';
    return path;
}

bool replaceFile(const std::string& from, const std::string& to)
{
    return rename(from.c_str(), to.c_str()) == 0;
}

void ignoreBrokenPipe()
{
    // Holds for the whole process, and an ignored signal stays ignored in programs it starts.
    signal(SIGPIPE, SIG_IGN);
}

namespace {

// posix_spawn's file actions, destroyed with the scope.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Input input)
{
    // The pointers lead into argv's strings, which outlive the spawn call; a null ends the list.
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    FileActions actions;
    UniqueFd readEnd;
    if (input == Input::Pipe) {
        int ends[2];
        // Without O_CLOEXEC the child would inherit the write end too and never see the end of its
        // own input.
        if (pipe2(ends, O_CLOEXEC) != 0) {
            error_ = std::string("can't make a pipe: ") + strerror(errno);
            return;
        }
        // readEnd closes when the constructor returns, which leaves the read end to the child:
        // once that is gone, a write fails instead of filling the pipe.
        readEnd = UniqueFd(ends[0]);
        stdin_ = UniqueFd(ends[1]);
        // dup2 clears close-on-exec on the child's copy only.
        posix_spawn_file_actions_adddup2(actions.get(), readEnd.get(), STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    // The error comes back as the result, not in errno, hence strerror(result) below.
    int result = posix_spawnp(&pid_, args[0], actions.get(), nullptr, args.data(), environ);
    if (result != 0) {
        // -1 is what valid(), wait() and the destructor take as "no child".
        pid_ = -1;
        stdin_.reset();
        error_ = "can't start " + argv[0] + ": " + strerror(result);
        return;
    }
    watchChild(pid_);
}

bool ChildProcess::valid() const
{
    return pid_ > 0;
}

ChildProcess::~ChildProcess()
{
    if (pid_ <= 0)
        return;
    stdin_.reset();
    // Forgotten while the pid is still ours: once the child is reaped, the system may give the
    // number to another process.
    forgetChild(pid_);
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
}

bool ChildProcess::finished() const
{
    if (pid_ <= 0)
        return true;
    // WNOWAIT leaves the child to be reaped by wait().
    siginfo_t info{};
    // While the child runs, WNOHANG returns 0 and si_pid stays 0, so any other si_pid means that
    // it has ended. A failing waitid counts as ended too.
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

std::string ChildProcess::wait()
{
    if (pid_ <= 0)
        return "not running";
    // Closed before the wait: a program that reads to the end of its input would otherwise never
    // exit.
    stdin_.reset();
    forgetChild(pid_);
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    // The pid is spent, so the destructor must not kill it, and a second wait() says "not
    // running".
    pid_ = -1;
    if (got < 0)
        return std::string("can't wait for it: ") + strerror(errno);
    // Tested first, since WEXITSTATUS has a meaning only after a normal exit.
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    if (WEXITSTATUS(status) != 0)
        return "exit status " + std::to_string(WEXITSTATUS(status));
    return "";
}

} // namespace capture
