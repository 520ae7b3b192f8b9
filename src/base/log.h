// Console logging and the fatal error path.
#pragma once

#include <string>

#define RUVON_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// GPU description written at the head of "errorlog.txt"; "None" until a window exists.
extern std::string gpuInfo;

void logInfo(const char* format, ...) RUVON_PRINTF(1, 2);
void logDebug(const char* format, ...) RUVON_PRINTF(1, 2);
// Waits for one key press when a user can answer (see waitForKey).
void logWarning(const char* format, ...) RUVON_PRINTF(1, 2);
// Writes "errorlog.txt", shows the "Error" box and exits with code 1.
[[noreturn]] void logFatal(const char* format, ...) RUVON_PRINTF(1, 2);

// Called with the formatted message before logFatal writes anything, when set.
// Fuzz targets set it to throw, so an expected fatal error is not a crash.
// A hook that returns lets logFatal go on as usual.
extern void (*fatalHook)(const char* message);

// True when RUVON_NONINTERACTIVE=1: no message boxes, no key waits.
bool nonInteractive();

// Modal warning box with one OK button, owned by the current GL window if
// there is one. Skipped when non-interactive or when no display opens.
void showWarningBox(const char* caption, const std::string& text);
