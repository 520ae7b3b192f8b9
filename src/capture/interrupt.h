// What a capture or a join leaves behind when a signal ends it: SIGTERM (a
// scheduler's time limit, scancel, a pod's eviction), SIGINT and SIGHUP kill
// the registered child processes, remove the registered temporaries, log one
// line and end the process with 128 + the signal. The handler touches only
// the fixed tables below, so it is safe whenever the signal comes.
#pragma once

#include <string>

namespace capture {

// Installs the handlers; `who` starts the logged line ("Capture",
// "karvelin-join"). Once per process; later calls change nothing.
void endOnInterrupt(const char* who);

// A file that must go if the run is interrupted. Returns false when the table
// is full (the file is then only removed by its owner). Thread-safe.
bool watchTemporary(const std::string& path);
void forgetTemporary(const std::string& path);

// Kills the watched children and removes the watched temporaries now, for
// a process about to end without its destructors (_exit).
void removeWatchedNow();

// A child process (a pid, or a process handle on Windows) to kill first.
void watchChild(long long process);
void forgetChild(long long process);

// A name no other writer of the same folder uses at the same time: `path`
// with the host's name and this process's id before `tail`
// ("out.mkv" + ".part" -> "out.mkv.render3-4711.part").
std::string uniqueTemporaryName(const std::string& path, const std::string& tail);

} // namespace capture
