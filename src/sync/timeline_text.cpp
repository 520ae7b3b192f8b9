#include "sync/timeline_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>

namespace {

const std::array<const char*, 4> kNames = {"hold", "linear", "smooth", "ramp"};

// The lines of the text, as views into it: a large timeline has tens of
// thousands, and only the few an edit touches are copied.
std::vector<std::string_view> splitLines(const std::string& text)
{
    std::string_view all = text;
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(all.substr(start, end - start));
    lines.push_back(all.substr(start)); // "" after a final newline
    return lines;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool isBlank(std::string_view line)
{
    return std::all_of(line.begin(), line.end(), isSpace);
}

bool isComment(std::string_view line)
{
    auto first = std::find_if_not(line.begin(), line.end(), isSpace);
    return first != line.end() && *first == '#';
}

// The words of a line before its comment, from the `index`th on (0: the first).
std::string wordOf(std::string_view line, int index)
{
    size_t end = std::min(line.find('#'), line.size());
    size_t at = 0;
    for (int word = 0;; ++word) {
        while (at < end && isSpace(line[at]))
            ++at;
        size_t start = at;
        while (at < end && !isSpace(line[at]))
            ++at;
        if (word == index || start == at)
            return std::string(line.substr(start, at - start));
    }
}

// A track of the text and the lines its keys are on, in order.
struct TrackLines {
    std::string name;
    int trackLine;
    std::vector<int> keyLines;
};

// Every line that is not blank, a comment, bpm, rows_per_beat or track is a
// key of the track above it (the text compiles, so there is one).
std::vector<TrackLines> locateTracks(const std::vector<std::string_view>& lines)
{
    std::vector<TrackLines> tracks;
    for (int i = 0; i < int(lines.size()); ++i) {
        std::string word = wordOf(lines[size_t(i)], 0);
        if (word.empty() || word == "bpm" || word == "rows_per_beat")
            continue;
        if (word == "track") {
            tracks.push_back({wordOf(lines[size_t(i)], 1), i, {}});
        } else {
            tracks.back().keyLines.push_back(i);
        }
    }
    return tracks;
}

// A row in beats ("255.875b") when a few decimals give exactly the row.
std::optional<std::string> rowInBeats(int32_t row, int rowsPerBeat)
{
    constexpr std::ptrdiff_t mostDecimals = 4;
    double beats = double(row) / rowsPerBeat;
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, beats, std::chars_format::fixed);
    const char* point = std::find(text, end, '.');
    if (error != std::errc() || (point != end && end - point - 1 > mostDecimals))
        return std::nullopt;
    double back = 0;
    std::from_chars(text, end, back);
    if (back * rowsPerBeat != double(row))
        return std::nullopt;
    return std::string(text, end) + "b";
}

std::string rowText(int32_t row, bool inBeats, int rowsPerBeat)
{
    if (inBeats)
        if (std::optional<std::string> beats = rowInBeats(row, rowsPerBeat))
            return *beats;
    return std::to_string(row);
}

// The shortest text the compiler reads back as exactly this float.
std::string valueText(float value)
{
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    std::string shortest(text, error == std::errc() ? end : text);
    if (!shortest.empty() && float(std::strtod(shortest.c_str(), nullptr)) == value)
        return shortest;
    std::snprintf(text, sizeof text, "%.9g", double(value));
    return text;
}

// Appends spaces up to `column`, at least one.
void padTo(std::string& out, size_t column)
{
    out.push_back(' ');
    if (out.size() < column)
        out.append(column - out.size(), ' ');
}

// The key line with its three fields replaced; each field after the first and
// the comment keep their columns where the new fields leave room.
std::string rewriteKeyLine(std::string_view line, const TimelineKey& key, int rowsPerBeat)
{
    size_t commentAt = std::min(line.find('#'), line.size());
    std::array<size_t, 3> start{}, end{};
    size_t at = 0;
    // The fields are apart as the compiler has them (any of its white space):
    // the line compiled, so it has all three before its comment.
    for (int field = 0; field < 3; ++field) {
        while (at < commentAt && isSpace(line[at]))
            ++at;
        start[size_t(field)] = at;
        while (at < commentAt && !isSpace(line[at]))
            ++at;
        end[size_t(field)] = at;
    }
    bool inBeats = line[end[0] - 1] == 'b';
    std::string out(line.substr(0, start[0]));
    out += rowText(key.row, inBeats, rowsPerBeat);
    padTo(out, start[1]);
    out += valueText(key.value);
    padTo(out, start[2]);
    out += interpolationName(key.interpolation);
    std::string_view rest = line.substr(end[2]);
    if (commentAt < line.size()) {
        padTo(out, commentAt);
        out += line.substr(commentAt);
    } else {
        out += rest;
    }
    return out;
}

// A key as one of a track's entries: from the line it is on (-1: new).
struct Entry {
    TimelineKey key;
    int line;
    TimelineKey original{};
    bool removed = false;
    bool edited = false;
};

[[noreturn]] void refuse(const std::string& message)
{
    throw TimelineError(message);
}

Timeline compileChange(const std::string& edited)
{
    try {
        return parseTimeline(edited);
    } catch (const TimelineError& failure) {
        refuse("the change does not compile: " + failure.message);
    }
}

Entry& entryAt(std::vector<Entry>& entries, const KeyEdit& edit)
{
    for (Entry& entry : entries)
        if (entry.line >= 0 && !entry.edited && entry.key.row == edit.row) {
            entry.edited = true;
            return entry;
        }
    refuse(edit.track + " has no key at row " + std::to_string(edit.row) + " (or it is edited twice)");
}

// What becomes of one track's lines: the text of each of its key lines (none:
// deleted) and the new lines after a line.
struct LinePlan {
    std::map<int, std::optional<std::string>> replaced;
    std::multimap<int, std::string> insertedAfter;
};

// Places the track's final keys on its key lines, in row order: the lines of
// the keys that stay, and one new place for each new key, after the key line
// that comes before it (before the first key, after the track line without
// keys). A key's line moves with it, comment and all.
void planTrack(const std::vector<std::string_view>& lines, const TrackLines& where,
               const std::vector<TimelineKey>& before, std::vector<Entry> entries, int rowsPerBeat, LinePlan& plan)
{
    std::vector<double> slots;
    for (const Entry& entry : entries) {
        if (entry.removed)
            plan.replaced[entry.line] = std::nullopt;
        else if (entry.line >= 0)
            slots.push_back(entry.line);
        else if (where.keyLines.empty())
            slots.push_back(where.trackLine + 0.5);
        else {
            auto after = std::lower_bound(before.begin(), before.end(), entry.key.row,
                                          [](const TimelineKey& key, int32_t row) { return key.row < row; });
            size_t index = size_t(after - before.begin());
            slots.push_back(index == 0 ? where.keyLines[0] - 0.5 : where.keyLines[index - 1] + 0.5);
        }
    }
    std::erase_if(entries, [](const Entry& entry) { return entry.removed; });
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key.row < b.key.row; });
    std::sort(slots.begin(), slots.end());
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i].key.row == entries[i - 1].key.row)
            refuse("two keys at row " + std::to_string(entries[i].key.row) + " of " + where.name);
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        // A new line takes the layout of the track's first key line, without its comment.
        std::string model = "  0 0 hold";
        if (entry.line >= 0)
            model = lines[size_t(entry.line)];
        else if (!where.keyLines.empty())
            model = lines[size_t(where.keyLines[0])];
        std::string text;
        if (entry.line >= 0) {
            text = rewriteKeyLine(model, entry.key, rowsPerBeat);
        } else {
            text = rewriteKeyLine(model.substr(0, model.find('#')), entry.key, rowsPerBeat);
            text.erase(text.find_last_not_of(" \t\r") + 1);
            if (model.ends_with('\r'))
                text += '\r';
        }
        double slot = slots[i];
        if (slot == std::floor(slot)) {
            // A key left where it was keeps its line byte for byte.
            if (entry.line != int(slot) || entry.key != entry.original)
                plan.replaced[int(slot)] = text;
        } else {
            plan.insertedAfter.emplace(int(std::floor(slot)), text);
        }
    }
}

std::string applyPlan(const std::vector<std::string_view>& lines, const LinePlan& plan)
{
    std::string out;
    out.reserve(lines.empty() ? 0 : size_t(lines.back().data() + lines.back().size() - lines.front().data()));
    bool first = true;
    auto emit = [&](std::string_view line) {
        if (!first)
            out += '\n';
        out += line;
        first = false;
    };
    auto insertAfter = [&](int index) {
        auto [from, to] = plan.insertedAfter.equal_range(index);
        for (auto it = from; it != to; ++it)
            emit(it->second);
    };
    insertAfter(-1);
    for (int i = 0; i < int(lines.size()); ++i) {
        auto replaced = plan.replaced.find(i);
        if (replaced == plan.replaced.end())
            emit(lines[size_t(i)]);
        else if (replaced->second)
            emit(*replaced->second);
        insertAfter(i);
    }
    return out;
}

} // namespace

const char* interpolationName(int code)
{
    return code >= 0 && size_t(code) < kNames.size() ? kNames[size_t(code)] : nullptr;
}

int interpolationCode(const std::string& name)
{
    for (size_t code = 0; code < kNames.size(); ++code)
        if (name == kNames[code])
            return int(code);
    return -1;
}

std::string editTimelineText(const std::string& text, const std::vector<KeyEdit>& edits, Timeline* result)
{
    return editTimelineText(text, parseTimeline(text), edits, result);
}

std::string editTimelineText(const std::string& text, const Timeline& timeline, const std::vector<KeyEdit>& edits,
                             Timeline* result)
{
    std::vector<std::string_view> lines = splitLines(text);
    std::vector<TrackLines> located = locateTracks(lines);

    // Each track's keys as entries, with the edits applied to them.
    std::map<std::string, std::vector<Entry>> touched;
    std::map<std::string, size_t> trackIndex;
    for (size_t t = 0; t < timeline.tracks.size(); ++t)
        trackIndex[timeline.tracks[t].name] = t;
    for (const KeyEdit& edit : edits) {
        auto found = trackIndex.find(edit.track);
        if (found == trackIndex.end())
            refuse("no track " + edit.track);
        if (edit.kind != KeyEdit::Delete
            && (!std::isfinite(edit.key.value) || !interpolationName(edit.key.interpolation)))
            refuse("a key needs a finite value and one of hold, linear, smooth, ramp");
        auto [at, fresh] = touched.try_emplace(edit.track);
        std::vector<Entry>& entries = at->second;
        if (fresh) {
            const TimelineTrack& track = timeline.tracks[found->second];
            for (size_t k = 0; k < track.keys.size(); ++k)
                entries.push_back({track.keys[k], located[found->second].keyLines[k], track.keys[k]});
        }
        if (edit.kind == KeyEdit::Add)
            entries.push_back({edit.key, -1, edit.key, false, true});
        else if (edit.kind == KeyEdit::Set)
            entryAt(entries, edit).key = edit.key;
        else
            entryAt(entries, edit).removed = true;
    }

    LinePlan plan;
    for (const auto& [name, entries] : touched) {
        size_t t = trackIndex[name];
        planTrack(lines, located[t], timeline.tracks[t].keys, entries, timeline.rowsPerBeat, plan);
    }
    std::string edited = applyPlan(lines, plan);

    // The compiler has the last word: the new text must give exactly the keys asked for.
    Timeline compiled = compileChange(edited);
    for (const auto& [name, entries] : touched) {
        std::vector<TimelineKey> wanted;
        for (const Entry& entry : entries)
            if (!entry.removed)
                wanted.push_back(entry.key);
        std::sort(wanted.begin(), wanted.end(),
                  [](const TimelineKey& a, const TimelineKey& b) { return a.row < b.row; });
        if (compiled.tracks[trackIndex[name]].keys != wanted)
            refuse("the change does not compile to the keys asked for in " + name);
    }
    if (result)
        *result = std::move(compiled);
    return edited;
}

std::string addTrackText(const std::string& text, const std::string& name, Timeline* result)
{
    parseTimeline(text);
    if (!validTrackName(name))
        refuse(trackNameRule);
    std::string newline = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::string edited = text;
    if (!edited.empty() && !edited.ends_with('\n'))
        edited += newline;
    std::vector<std::string_view> lines = splitLines(edited);
    if (lines.size() > 1 && !isBlank(lines[lines.size() - 2]))
        edited += newline;
    edited += "track " + name + newline;
    Timeline compiled = compileChange(edited);
    if (result)
        *result = std::move(compiled);
    return edited;
}

std::string deleteTrackText(const std::string& text, const std::string& name, Timeline* result)
{
    Timeline timeline = parseTimeline(text);
    std::vector<std::string_view> lines = splitLines(text);
    std::vector<TrackLines> located = locateTracks(lines);
    auto track = std::find_if(located.begin(), located.end(), [&](const TrackLines& t) { return t.name == name; });
    if (track == located.end())
        refuse("no track " + name);
    if (located.size() == 1)
        refuse(name + " is the only track, and a timeline keeps one");
    int from = track->trackLine;
    while (from > 0 && isComment(lines[size_t(from - 1)]))
        --from;
    int to = track->keyLines.empty() ? track->trackLine : track->keyLines.back();
    bool blankAfter = size_t(to + 1) >= lines.size() || isBlank(lines[size_t(to + 1)]);
    if (from > 0 && blankAfter && isBlank(lines[size_t(from - 1)]))
        --from;
    LinePlan plan;
    for (int line = from; line <= to; ++line)
        plan.replaced[line] = std::nullopt;
    std::string edited = applyPlan(lines, plan);
    Timeline compiled = compileChange(edited);
    if (compiled.tracks.size() != timeline.tracks.size() - 1)
        refuse("the change does not compile to the tracks asked for");
    if (result)
        *result = std::move(compiled);
    return edited;
}
