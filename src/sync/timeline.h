// The timeline: a readable text of parameter tracks, compiled into one
// binary track file per parameter (trak_<name>.track) and dumped back.
//
// Text form:
//   # comment                     (also after a key)
//   bpm 120                       (the music's tempo, before any key; the demo plays at it)
//   rows_per_beat 8               (before any key; 8 when absent)
//   track camx                    (starts a parameter's keys)
//   64b   2.5   smooth            (row, value, interpolation)
//
// A row is an integer, or a number of beats with the suffix "b" that lands on
// a whole row. Interpolations: hold, linear, smooth, ramp (codes 0 to 3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

struct TimelineKey {
    int32_t row;
    float value;
    int8_t interpolation;
    bool operator==(const TimelineKey&) const = default;
};

struct TimelineTrack {
    std::string name;
    std::vector<TimelineKey> keys; // strictly increasing rows
    bool operator==(const TimelineTrack&) const = default;
};

struct Timeline {
    double bpm = 0; // 0 when the text gives none
    int rowsPerBeat = 8;
    std::vector<TimelineTrack> tracks; // in the order of the text
};

// A malformed timeline or track file, or one that cannot be read or written;
// the message names the line or the fault. line: the timeline's line, 0 when
// the fault has none.
struct TimelineError : std::runtime_error {
    explicit TimelineError(const std::string& message, int line = 0)
        : std::runtime_error(line > 0 ? "line " + std::to_string(line) + ": " + message : message),
          line(line),
          message(message)
    {
    }
    int line;
    std::string message; // without the line
};

Timeline parseTimeline(const std::string& text);

// "trak_" + name + ".track"
std::string trackFileName(const std::string& name);
// The file's bytes: key count, then per key row, value and code, little-endian.
std::string encodeTrack(const TimelineTrack& track);
TimelineTrack decodeTrack(const std::string& name, const std::string& bytes);
// The track in the text form, with plain rows; parseTimeline reads it back.
std::string formatTrack(const TimelineTrack& track);

// A whole file's bytes; TimelineError when it cannot be read.
std::string readBytes(const std::filesystem::path& path);
// The timeline file parsed.
Timeline readTimeline(const std::filesystem::path& source);
// Writes one track file per track into directory, each written beside and then
// renamed over the old one, and removes the track files no longer listed.
// Returns the number of tracks written.
std::size_t writeTracks(const Timeline& timeline, const std::filesystem::path& directory);
