/*
 * Keeps fixed tables of child processes and temporary files, and clears both away when a signal
 * ends the process. The watch and forget functions claim and release entries with atomic
 * operations, because a handler can run between any two instructions and must neither lock nor
 * allocate. On a signal, onInterrupt calls removeWatchedNow, writes one line and exits. Callers
 * register a file or child while it needs cleaning up and forget it afterwards.
 */
#include "capture/interrupt.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace capture {

namespace {

// Slots are taken with a compare-and-swap and their path written before the
// slot is marked full, so the handler reads only whole paths.
enum SlotState : int { Free, Writing, Full };

struct TemporarySlot {
    std::atomic<int> state{Free};
    char path[4096];
};

TemporarySlot temporaries[32];
// 0 marks an unused entry, which is also the state of the table at program start.
std::atomic<long long> children[8];
const char* whoEnds = "karvelin";
std::atomic<bool> installed{false};

void killAndReap(long long process)
{
#ifdef _WIN32
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(process));
    TerminateProcess(handle, 1);
    WaitForSingleObject(handle, 5000);
#else
    pid_t pid = static_cast<pid_t>(process);
    kill(pid, SIGKILL);
    // Reaped before its files go: a child still in the middle of creating
    // one would otherwise leave it behind.
    int status;
    // Only an interrupted wait is repeated; any other error, such as a child already reaped, ends
    // the loop.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
#endif
}

void removeFile(const char* path)
{
#ifdef _WIN32
    DeleteFileA(path);
#else
    unlink(path);
#endif
}

void writeError(const char* text)
{
#ifdef _WIN32
    _write(2, text, static_cast<unsigned>(strlen(text)));
#else
    (void)!write(STDERR_FILENO, text, strlen(text));
#endif
}

const char* signalName(int number)
{
    switch (number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
#ifndef _WIN32
    case SIGHUP: return "SIGHUP";
#endif
    default: return "a signal";
    }
}

// Only async-signal-safe calls from here on.
void onInterrupt(int number)
{
    removeWatchedNow();
    // One line, put together without allocating.
    char line[256] = "FATAL: ";
    // The cap of 100 characters on the name keeps the whole line well inside the 256 bytes.
    strncat(line, whoEnds, 100);
    strcat(line, ": stopped by ");
    strcat(line, signalName(number));
    strcat(line, "; its unfinished files are removed\n");
    writeError(line);
    // Skips destructors and exit handlers, which may not run inside a signal handler. SIGINT,
    // number 2, gives status 130.
    _exit(128 + number);
}

} // namespace

void removeWatchedNow()
{
    // Children go first, so none is still writing when the files are deleted. The exchange empties
    // the entry as it reads it, so two callers can't both kill the same process.
    for (std::atomic<long long>& child : children) {
        long long process = child.exchange(0);
        if (process != 0)
            killAndReap(process);
    }
    for (TemporarySlot& slot : temporaries)
        if (slot.state.load() == Full)
            removeFile(slot.path);
}

void endOnInterrupt(const char* who)
{
    if (installed.exchange(true))
        return;
    // Set before the handlers are installed, so they see the new name. Only the pointer is kept:
    // the text must last as long as the process.
    whoEnds = who;
#ifdef _WIN32
    signal(SIGINT, onInterrupt);
    signal(SIGTERM, onInterrupt);
#else
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    // Blocks other signals while the handler runs, so a second one can't break into the cleanup.
    sigfillset(&action.sa_mask);
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        sigaction(number, &action, nullptr);
#endif
}

bool watchTemporary(const std::string& path)
{
    // The terminating zero needs a byte too, so the longest path taken is 4095 bytes.
    if (path.size() >= sizeof temporaries[0].path)
        return false;
    for (TemporarySlot& slot : temporaries) {
        // Set anew for each slot, because a failed exchange overwrites it with the state it found.
        int expected = Free;
        if (slot.state.compare_exchange_strong(expected, Writing)) {
            memcpy(slot.path, path.c_str(), path.size() + 1);
            slot.state.store(Full);
            return true;
        }
    }
    return false;
}

void forgetTemporary(const std::string& path)
{
    for (TemporarySlot& slot : temporaries) {
        int expected = Full;
        // Passes through Writing, so of two callers only one frees the slot. A path registered
        // twice holds two slots, and each call frees one.
        if (slot.state.load() == Full && path == slot.path && slot.state.compare_exchange_strong(expected, Writing)) {
            slot.state.store(Free);
            return;
        }
    }
}

void watchChild(long long process)
{
    for (std::atomic<long long>& child : children) {
        long long expected = 0;
        if (child.compare_exchange_strong(expected, process))
            return;
    }
}

void forgetChild(long long process)
{
    for (std::atomic<long long>& child : children) {
        // Clears the entry only if it still holds this process; one that removeWatchedNow has
        // already taken is left alone.
        long long expected = process;
        if (child.compare_exchange_strong(expected, 0))
            return;
    }
}

std::string uniqueTemporaryName(const std::string& path, const std::string& tail)
{
    char host[256] = "";
#ifdef _WIN32
    DWORD size = sizeof host;
    if (!GetComputerNameA(host, &size))
        host[0] = '\0';
    long long id = _getpid();
#else
    // The byte held back stays zero from the initializer, so a cut name still ends properly.
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    long long id = getpid();
#endif
    std::string name;
    // Dots and other characters unfit for a name part become underscores: "node.a" gives "node_a".
    for (const char* c = host; *c && name.size() < 64; ++c)
        name += isalnum(static_cast<unsigned char>(*c)) || *c == '-' || *c == '_' ? *c : '_';
    if (name.empty())
        name = "host";
    return path + "." + name + "-" + std::to_string(id) + tail;
}

} // namespace capture
