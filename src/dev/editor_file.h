// timeline.txt as the editor's server knows it: looked at for saves from
// elsewhere, compiled once per version, and written as a text editor saves.
// The server's thread alone uses it; it reads and writes the file (and its
// temporary beside it) and nothing else.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "sync/timeline.h"

namespace editor {

// The file no longer held what a change was made from: saved from elsewhere
// in between. That save is the file's text now; the change was not written.
struct SavedElsewhere {
    std::string message;
};

class TimelineFile {
public:
    explicit TimelineFile(std::filesystem::path path) : file(std::move(path)) {}

    // Reads the file when its time or size changed since it was last read or
    // written here (or it never was); true when its bytes differ from text(),
    // which they then are.
    bool look();
    // Written beside and renamed, as a text editor saves, so that no reader
    // ever sees half of it: the bytes on the disk before the rename, through
    // a symbolic link into the file it names, with the file's permissions.
    // Right before the rename the file is read again: when it no longer holds
    // text(), SavedElsewhere (after taking that save). Refused (editor_request.h)
    // when it cannot be written. `compiled` is text compiled, when known.
    void write(const std::string& text, std::optional<Timeline> compiled = std::nullopt);

    const std::filesystem::path& path() const { return file; }
    // As last read or written; the revision counts the versions.
    const std::string& text() const { return known; }
    long revision() const { return versions; }
    // The last version that compiled, and why the file does not compile now ("" when it does).
    const std::optional<Timeline>& compiled() const { return lastCompiled; }
    const std::string& error() const { return compileError; }
    // The text compiled: the file's own compiled form when it is the file's
    // text and compiles, else compiled now (a TimelineError when it does not);
    // the last text asked for is kept, as a drag's steps all start from one.
    const Timeline& compiledOf(const std::string& text);
    // A compiler's refusal as the page shows it: "line 17 of timeline.txt: ...".
    std::string refusalOf(const TimelineError& failure) const;

private:
    void take(const std::string& text, std::optional<Timeline> compiled);

    std::filesystem::path file;
    std::string known;
    long versions = 0;
    std::optional<Timeline> lastCompiled;
    std::string compileError;
    std::filesystem::file_time_type time{};
    std::uintmax_t size = 0;
    std::string baseText;
    Timeline baseCompiled;
};

} // namespace editor
