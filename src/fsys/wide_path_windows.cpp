/*
 * Converts text by calling the system converter twice, first for the length, then into a string of
 * that size.
 */
#include "fsys/wide_path.h"

#include <windows.h>

namespace fsys {

std::wstring widen(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(size_t(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), wide.data(), length);
    return wide;
}

std::string narrow(const wchar_t* text)
{
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // An input length of -1 makes the count include the terminator, so 1 means empty text and 0 a
    // failed conversion.
    if (length <= 1)
        return std::string();
    std::string narrowed(size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, narrowed.data(), length, nullptr, nullptr);
    narrowed.pop_back(); // the terminator
    return narrowed;
}

} // namespace fsys
