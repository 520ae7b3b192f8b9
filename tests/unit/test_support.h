// Small helpers shared by the unit tests.
#pragma once

#include <filesystem>
#include <string>

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes a file below the directory, creating its parent directories.
    std::filesystem::path write(const std::string& relative, const std::string& content) const;

private:
    std::filesystem::path path_;
};

// A shader file whose two stages compile and link and draw white: position only.
extern const char* const minimalShaderSource;

// Whole content of a file, or "" when it cannot be read.
std::string readFile(const std::filesystem::path& path);
