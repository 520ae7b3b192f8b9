/*
 * Puts defaults into the process environment during static initialization, then gives tests a
 * throwaway directory to work in. The fixture's `dir` member creates the directory when the test
 * object is built, `SetUp` makes it the working directory and `TearDown` moves back out; the
 * member's destructor then deletes the tree. Working directory and environment belong to the whole
 * process, so tests built on these fixtures must run one after another within it.
 */
#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace {

// Unit tests run unattended and headless however they are started; a value
// already in the environment wins.
[[maybe_unused]] const bool testEnvironment = [] {
    setenv("RUVON_NONINTERACTIVE", "1", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    setenv("RUVON_SOURCE_DIR", RUVON_TEST_SOURCE_DIR, 0);
    setenv("RUVON_BINARY_DIR", RUVON_TEST_BINARY_DIR, 0);
    return true;
}();

} // namespace

#ifdef _WIN32
int setenv(const char* name, const char* value, int overwrite)
{
    if (!overwrite && getenv(name))
        return 0;
    return _putenv_s(name, value);
}

int unsetenv(const char* name)
{
    return _putenv_s(name, "");
}

TempDir::TempDir()
{
    std::random_device seed;
    std::mt19937 random(seed());
    // `create_directory` returns false when the name already exists, so a collision draws another
    // number instead of sharing a directory that this object would later delete.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate =
            std::filesystem::temp_directory_path() / ("ruvon-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("no fresh temporary directory");
}
#else
TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "ruvon-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}
#endif

TempDir::~TempDir()
{
    std::error_code ignored;
    // The `error_code` overload reports failure without throwing; a filesystem error leaving this
    // destructor would end the test program.
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& relative, const std::string& content) const
{
    std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    // Binary mode keeps "\r\n" and "\n" as given. The temporary stream closes at the end of the
    // statement, so the file is complete on return.
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

void TempDirTest::SetUp()
{
    previous = std::filesystem::current_path();
#ifdef _WIN32
    // On Windows a death test's child runs the whole test again, started where
    // the program was: it moves to its parent's directory, where the parent
    // reads what it left (errorlog.txt).
    const char* parents = getenv("RUVON_TEST_DIRECTORY");
    if (!GTEST_FLAG_GET(internal_run_death_test).empty() && parents) {
        std::filesystem::current_path(parents);
        return;
    }
    _putenv_s("RUVON_TEST_DIRECTORY", dir.path().string().c_str());
#endif
    std::filesystem::current_path(dir.path());
}

void TempDirTest::TearDown()
{
    // GoogleTest calls `TearDown` even after `SetUp` skipped. `DisplayTempDirTest` then never
    // reached `TempDirTest::SetUp`, so `previous` is still empty and there is nowhere to go back
    // to.
    if (!previous.empty())
        std::filesystem::current_path(previous);
}

void DisplayTempDirTest::SetUp()
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    TempDirTest::SetUp();
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

const char* const minimalShaderSource = R"(
#ifdef VERT_SHADER
layout(location = 0) in vec4 position;
void main() { gl_Position = position; }
#endif
#ifdef FRAG_SHADER
out vec4 color;
void main() { color = vec4(1.0); }
#endif
)";
