#include "dev/reload.h"

#include <cstdio>
#include <exception>

#include "base/log.h"
#include "sync/timeline.h"

namespace {

// A fatal error of a load, turned into an exception while a dev run reloads.
struct LoadFailed {
    std::string message;
};

[[noreturn]] void throwLoadFailed(const char* message)
{
    throw LoadFailed{message};
}

// Fatal errors throw for as long as it lives.
class FatalErrorsThrow {
public:
    FatalErrorsThrow() : previous(fatalHook) { fatalHook = throwLoadFailed; }
    ~FatalErrorsThrow() { fatalHook = previous; }
    FatalErrorsThrow(const FatalErrorsThrow&) = delete;
    FatalErrorsThrow& operator=(const FatalErrorsThrow&) = delete;

private:
    void (*previous)(const char*);
};

// failure: "file: reason" or "file:line: reason".
void report(const std::string& failure, const char* kept)
{
    std::fprintf(stderr, "karvelin: %s; the previous %s\n", failure.c_str(), kept);
    std::fflush(stderr);
}

} // namespace

bool reloadOrReport(const std::string& path, const char* kept, const std::function<void()>& load)
{
    try {
        FatalErrorsThrow scope;
        load();
        return true;
    } catch (const LoadFailed& failure) {
        report(path + ": " + failure.message, kept);
    } catch (const TimelineError& failure) {
        // A timeline's error names its file and line itself.
        report(failure.file.empty() ? path + ": " + failure.what() : failure.what(), kept);
    } catch (const std::exception& failure) {
        report(path + ": " + failure.what(), kept);
    }
    return false;
}
