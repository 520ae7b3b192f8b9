// Small helpers shared by the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#ifdef _WIN32
// The POSIX environment calls the tests use, on the C runtime's environment.
// An empty value removes the variable there.
int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);
#endif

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

// Runs each test in a fresh temporary directory, where relative paths (assets,
// "errorlog.txt") land; the previous working directory comes back afterwards.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TempDir dir;

private:
    std::filesystem::path previous;
};

// The same for tests that open a window: skipped without a display.
class DisplayTempDirTest : public TempDirTest {
protected:
    void SetUp() override;
};
