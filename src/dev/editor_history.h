// The pages' changes of the timeline file, for undo and redo. Plain data of
// the editor server's thread; no I/O.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace editor {

// Changes kept for undo, and the bytes they may hold together (the oldest go first).
inline constexpr std::size_t historyLimit = 500;
inline constexpr std::size_t historyBytesLimit = 32 << 20;

class EditHistory {
public:
    // True when the last change belongs to the drag `group` (never for ""):
    // a drag's steps all start from the text before it and make one change.
    bool inDrag(const std::string& group) const;
    // The text before the last change, from `text` (the text after it).
    std::string beforeLast(const std::string& text) const;
    // The change from base to text (when they differ), replacing the last
    // change when it is a step of the same drag; redo ends.
    void record(const std::string& base, const std::string& text, const std::string& group, bool replacesLast);
    // What undo (or redo) makes of `text`, the text after everything done so
    // far; nullopt when there is nothing to undo (or redo).
    std::optional<std::string> next(const std::string& text, bool toUndo) const;
    // The change undone (or redone) moves to the other side.
    void step(bool toUndo);
    void clear();
    bool canUndo() const { return !undo.empty(); }
    bool canRedo() const { return !redo.empty(); }

private:
    // The bytes before and after a change between the part both share at the
    // start and the part both share at the end.
    struct Change {
        std::string group; // the drag it belongs to
        std::size_t prefix = 0;
        std::size_t suffix = 0;
        std::string before;
        std::string after;
    };
    static Change between(const std::string& before, const std::string& after, std::string group);
    static std::string swapSide(const std::string& text, const Change& change, bool toBefore);

    std::vector<Change> undo;
    std::vector<Change> redo;
};

} // namespace editor
