/*
 * Keeps the timeline file's text and compiled form in memory, in step with the disk. look() finds
 * saves made elsewhere and write() makes its own; both hand the new text to take(), which counts a
 * version and compiles it. compiledOf() has a one-entry cache of its own, so asking about another
 * text leaves the known one alone.
 */
#include "dev/editor_file.h"

#include <stdexcept>

#include "dev/editor_platform.h"
#include "dev/editor_request.h"

namespace fs = std::filesystem;

namespace editor {

bool TimelineFile::look()
{
    std::error_code error;
    fs::file_time_type now = fs::last_write_time(file, error);
    std::uintmax_t bytes = error ? 0 : fs::file_size(file, error);
    if (error || (now == time && bytes == size && versions > 0))
        return false;
    // Noted before the read: a save landing in between can still show as a new time or size at the
    // next look.
    time = now;
    size = bytes;
    std::string text;
    try {
        text = readBytes(file);
    } catch (const TimelineError&) {
        return false; // renamed away for a moment: the next look sees the new one
    }
    if (text == known && versions > 0)
        return false;
    take(text, std::nullopt);
    return true;
}

void TimelineFile::write(const std::string& text, std::optional<Timeline> compiled)
{
    std::error_code error;
    fs::path target = fs::canonical(file, error);
    if (error)
        target = file;
    fs::path beside = target;
    beside += ".editor-new";
    try {
        writeDurably(beside, text, target);
    } catch (const std::runtime_error& failure) {
        fs::remove(beside, error);
        throw Refused{failure.what()};
    }
    std::optional<std::string> now;
    try {
        now = readBytes(target);
    } catch (const TimelineError&) {
    }
    // An unreadable file leaves `now` empty, which equals no text, so that stops the write too,
    // with nothing to take.
    if (now != known) {
        fs::remove(beside, error);
        if (now)
            take(*now, std::nullopt);
        throw SavedElsewhere{file.filename().string()
                             + " was saved from elsewhere meanwhile; the page shows that save now, without this change"};
    }
    fs::rename(beside, target, error);
    if (error) {
        fs::remove(beside, error);
        throw Refused{"cannot replace " + target.generic_string()};
    }
    syncDirectory(target.parent_path());
    // Noted so that the next look() does not read this write back as a change.
    time = fs::last_write_time(file, error);
    size = text.size();
    take(text, std::move(compiled));
}

const Timeline& TimelineFile::compiledOf(const std::string& text)
{
    // An empty baseText marks an unfilled cache, so an empty text is compiled at each call.
    // baseText is set last: a throw keeps the old pair matched.
    if (text != baseText || baseText.empty()) {
        baseCompiled = text == known && compileError.empty() && lastCompiled ? *lastCompiled : parseTimeline(text);
        baseText = text;
    }
    return baseCompiled;
}

std::string TimelineFile::refusalOf(const TimelineError& failure) const
{
    if (failure.line <= 0)
        return failure.message;
    return "line " + std::to_string(failure.line) + " of " + file.filename().string() + ": " + failure.message;
}

void TimelineFile::take(const std::string& text, std::optional<Timeline> compiled)
{
    known = text;
    ++versions;
    try {
        // When parsing throws, lastCompiled stays at the last good version although `known` is
        // already the new text.
        lastCompiled = compiled ? std::move(*compiled) : parseTimeline(text);
        compileError.clear();
    } catch (const TimelineError& failure) {
        compileError = file.filename().string() + (failure.line > 0 ? ":" + std::to_string(failure.line) : "") + ": "
            + failure.message;
    }
}

} // namespace editor
