// Windows only: UTF-8 strings, as the engine holds paths and command lines,
// to and from the UTF-16 of the system's wide-character calls.
#pragma once

#include <string>

namespace fsys {

// Invalid UTF-8 gives "" (which no call takes as a valid path).
std::wstring widen(const std::string& text);
std::string narrow(const wchar_t* text);

} // namespace fsys
