// Edits of the timeline's text that keep everything they do not touch: the
// comments, the order of the tracks, blank lines, the columns of the keys and
// a key's own comment, which moves with it. Whole tracks are added and deleted
// too.
#pragma once

#include <string>
#include <vector>

#include "sync/timeline.h"

// One change to one key of a track. Set: the key at `row` becomes `key` (its
// row may change); Add: `key` is new; Delete: the key at `row` goes.
struct KeyEdit {
    enum Kind { Set, Add, Delete };
    Kind kind;
    std::string track;
    int32_t row = 0; // the key's row before the edit (Set, Delete)
    TimelineKey key{};
};

// The name the text uses for an interpolation code; null for no code.
const char* interpolationName(int code);
// The code of an interpolation's name, -1 for no name.
int interpolationCode(const std::string& name);

// The text with every edit applied at once. Keys are named by their rows
// before the edit, so that several keys can move together past each other.
// The result is compiled (parseTimeline) and must give exactly the keys
// asked for. TimelineError when the text does not compile, a track or a key
// does not exist, two keys would share a row, or the result would not compile.
// compiled, when given, receives the result compiled.
std::string editTimelineText(const std::string& text, const std::vector<KeyEdit>& edits, Timeline* compiled = nullptr);
// The same for a text whose compiled form the caller has (textCompiled must be
// parseTimeline(text)): only the result is compiled.
std::string editTimelineText(const std::string& text, const Timeline& textCompiled, const std::vector<KeyEdit>& edits,
                             Timeline* compiled = nullptr);

// A new track without keys at the end of the text, after a blank line as the
// tracks of a timeline are apart. TimelineError when the text does not
// compile, or the name is not one the compiler takes or is taken.
std::string addTrackText(const std::string& text, const std::string& name, Timeline* compiled = nullptr);
// The text without the track: its line, its keys and the lines among them, and
// the comment lines right above it (its heading); of the blank lines around
// it one stays. TimelineError when the text does not compile, has no such
// track or has no other (a timeline keeps one).
std::string deleteTrackText(const std::string& text, const std::string& name, Timeline* compiled = nullptr);
