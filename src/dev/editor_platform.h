// What the timeline editor's server needs of the system, one file per system
// (editor_platform_posix.cpp, editor_platform_windows.cpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// How many files and sockets the process may have open at once; 0 when the
// system sets no such limit. Reads the limit, nothing else.
std::size_t openFileLimit();

// Writes bytes to path (created or truncated) and to the disk before it
// returns, with the permissions of `modeOf` when that file exists.
// std::runtime_error, naming path, when any step fails; path may then hold
// part of the bytes.
void writeDurably(const std::filesystem::path& path, const std::string& bytes, const std::filesystem::path& modeOf);

// Makes a rename in the directory last across a power loss (its entry on the
// disk); nothing where the system has no such step. Errors are ignored: the
// file's own bytes are already on the disk.
void syncDirectory(const std::filesystem::path& directory);

// The calling thread's name as the system's tools show it (cut to 15 bytes).
void nameThisThread(const char* name);
