/*
 * Holds undo and redo as two stacks of byte differences instead of whole texts. record() pushes
 * the middle part that changed, next() splices it into the current text, and step() moves the
 * change to the other stack. next() alters nothing, so step() has to follow once its result is in
 * use. Changes fit only the text they were made on or led to, so they are applied strictly from
 * the top.
 */
#include "dev/editor_history.h"

#include <algorithm>

namespace editor {

bool EditHistory::inDrag(const std::string& group) const
{
    return !group.empty() && !undo.empty() && undo.back().group == group;
}

std::string EditHistory::beforeLast(const std::string& text) const
{
    // Needs a change on the stack, which a true inDrag() guarantees.
    return swapSide(text, undo.back(), true);
}

void EditHistory::record(const std::string& base, const std::string& text, const std::string& group,
                         bool replacesLast)
{
    if (replacesLast)
        undo.pop_back();
    // A drag that returns to its start has had its change popped above and leaves none behind.
    if (text == base)
        return;
    undo.push_back(between(base, text, group));
    redo.clear();
    std::size_t bytes = 0;
    for (const Change& change : undo)
        bytes += change.before.size() + change.after.size();
    // A single change over the byte limit is dropped too, leaving nothing to undo.
    while (!undo.empty() && (undo.size() > historyLimit || bytes > historyBytesLimit)) {
        bytes -= undo.front().before.size() + undo.front().after.size();
        undo.erase(undo.begin());
    }
}

std::optional<std::string> EditHistory::next(const std::string& text, bool toUndo) const
{
    const std::vector<Change>& from = toUndo ? undo : redo;
    if (from.empty())
        return std::nullopt;
    return swapSide(text, from.back(), toUndo);
}

void EditHistory::step(bool toUndo)
{
    std::vector<Change>& from = toUndo ? undo : redo;
    std::vector<Change>& to = toUndo ? redo : undo;
    Change change = std::move(from.back());
    from.pop_back();
    change.group.clear(); // a drag after a redo is a change of its own
    to.push_back(std::move(change));
}

void EditHistory::clear()
{
    undo.clear();
    redo.clear();
}

EditHistory::Change EditHistory::between(const std::string& before, const std::string& after, std::string group)
{
    std::size_t most = std::min(before.size(), after.size());
    std::size_t prefix = 0;
    while (prefix < most && before[prefix] == after[prefix])
        ++prefix;
    std::size_t suffix = 0;
    // Stopping at most - prefix keeps the two shared parts from overlapping: "aa" to "aaa" gives
    // prefix 2, suffix 0 and "a" inserted.
    while (suffix < most - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    return {std::move(group), prefix, suffix, before.substr(prefix, before.size() - prefix - suffix),
            after.substr(prefix, after.size() - prefix - suffix)};
}

std::string EditHistory::swapSide(const std::string& text, const Change& change, bool toBefore)
{
    const std::string& middle = toBefore ? change.before : change.after;
    return text.substr(0, change.prefix) + middle + text.substr(text.size() - change.suffix);
}

} // namespace editor
