#include "app/release_dir.h"

#include "fsys/wide_path.h"

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include <string>

namespace {

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The directory of the running program, with a final backslash; "" when the
// system does not say.
std::wstring programDirectory()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0)
            return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

// Sets a variable of the C runtime's environment (which Tcl reads) unless it
// is set already or the directory is not there.
void defaultToDirectory(const wchar_t* variable, const std::wstring& directory)
{
    if (_wgetenv(variable) || !exists(directory))
        return;
    _wputenv_s(variable, directory.c_str());
}

// A file name the user gave relative to where they started the program is
// made absolute before the run moves to the program's folder, so that it
// still names the same file.
void anchorToWorkingDirectory(const wchar_t* variable)
{
    const wchar_t* value = _wgetenv(variable);
    if (!value || !*value)
        return;
    DWORD length = GetFullPathNameW(value, 0, nullptr, nullptr);
    if (length == 0)
        return;
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(value, DWORD(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size())
        return;
    full.resize(length);
    _wputenv_s(variable, full.c_str());
}

} // namespace

void useReleaseDirectory()
{
    // DLLs loaded by name later on (libepoxy's opengl32.dll, SDL's) come from
    // the program's folder or the system's, never from the working directory.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    std::wstring here = programDirectory();
    if (here.empty())
        return;
    if (!exists(L"data\\scripts\\main.tcl") && exists(here + L"data\\scripts\\main.tcl")) {
        anchorToWorkingDirectory(L"RUVON_CAPTURE");
        SetCurrentDirectoryW(here.c_str());
    }
    defaultToDirectory(L"TCL_LIBRARY", here + L"lib\\tcl8.6");
    defaultToDirectory(L"TK_LIBRARY", here + L"lib\\tk8.6");
}

// The console's prompt is back as soon as a GUI program starts, so its input
// stays the shell's: messages only.
void useParentConsole()
{
    // Handles the program was given (a pipe, a file, Wine's terminal) stay.
    HANDLE given = GetStdHandle(STD_ERROR_HANDLE);
    if (given && given != INVALID_HANDLE_VALUE)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    (void)!freopen("CONOUT$", "w", stdout);
    (void)!freopen("CONOUT$", "w", stderr);
}
