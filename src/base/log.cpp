#include "base/log.h"

#include <SDL.h>
#ifdef _WIN32
#include <conio.h>
#include <io.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string gpuInfo = "None";
void (*fatalHook)(const char* message) = nullptr;

namespace {

const char* const errorLogName = "errorlog.txt";

// RUVON_ERRORLOG names another file, so that runs sharing a working folder
// (a render farm's tasks) never write over each other's.
const char* errorLogPath()
{
    const char* path = getenv("RUVON_ERRORLOG");
    return path && *path ? path : errorLogName;
}
// The fatal message is cut to this many characters in the file and the box.
const size_t fatalMessageCapacity = 2048;

void writeLine(const char* prefix, const char* format, va_list args)
{
    fputs(prefix, stderr);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    fflush(stderr);
}

// Reads one key from a terminal without echo and without waiting for Enter.
// Without a terminal on standard input nobody can answer, so it returns at once.
void waitForKey()
{
#ifdef _WIN32
    // A console's key, read without echo; nothing to wait for without one.
    if (!nonInteractive() && _isatty(_fileno(stdin)))
        _getch();
#else
    if (nonInteractive() || !isatty(STDIN_FILENO))
        return;
    termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return;
    termios raw = saved;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    char key;
    (void)!read(STDIN_FILENO, &key, 1);
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
#endif
}

void writeErrorLog(const char* message)
{
    // Binary: the GPU description brings its own "\r\n", written as it is.
    FILE* file = fopen(errorLogPath(), "wb");
    if (!file) {
        fprintf(stderr, "INFO: Couldn't create %s: %s\n", errorLogPath(), strerror(errno));
        return;
    }
    fputs(gpuInfo.c_str(), file);
    fputs(message, file);
    fclose(file);
}

} // namespace

bool nonInteractive()
{
    const char* value = getenv("RUVON_NONINTERACTIVE");
    return value && strcmp(value, "1") == 0;
}

void showWarningBox(const char* caption, const std::string& text)
{
    if (nonInteractive())
        return;
    // Fails by itself (and shows nothing) when no display can be opened.
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, caption, text.c_str(), SDL_GL_GetCurrentWindow());
}

void logInfo(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeLine("INFO: ", format, args);
    va_end(args);
}

void logDebug(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeLine("DEBUG: ", format, args);
    va_end(args);
}

void logWarning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeLine("WARNING: ", format, args);
    va_end(args);
    waitForKey();
}

void logFatal(const char* format, ...)
{
    char message[fatalMessageCapacity] = {};
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (fatalHook)
        fatalHook(message);

    va_start(args, format);
    writeLine("FATAL: ", format, args);
    va_end(args);

    writeErrorLog(message);
    showWarningBox("Error", std::string(message) + "\r\nSaved to " + errorLogPath());
    exit(1);
}
