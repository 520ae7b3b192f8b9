// The timeline: a readable text of parameter tracks, compiled into one
// binary track file per parameter (trak_<name>.track) and dumped back.
//
// Text form:
//   # comment                     (also after a key)
//   bpm 120                       (the music's tempo, before any track; the demo plays at it)
//   rows_per_beat 8               (before any track; 8 when absent)
//   track camx                    (starts a parameter's keys)
//   64b   2.5   smooth            (row, value, interpolation)
//
// A row is an integer, or a number of beats with the suffix "b" that lands on
// a whole row; rows and values must fit the track files' 32-bit integer and
// single-precision float. Interpolations: hold, linear, smooth, ramp (codes 0
// to 3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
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

// The tempos the engine plays at: the rows of an hour of music stay far
// inside the track files' rows, and a beat is never shorter than a row.
inline constexpr double minBpm = 1;
inline constexpr double maxBpm = 1000;
inline constexpr int maxRowsPerBeat = 1000;

struct Tempo {
    double bpm = 0; // 0 when the text gives none
    int rowsPerBeat = 8;
};

struct Timeline {
    double bpm = 0; // 0 when the text gives none
    int rowsPerBeat = 8;
    std::vector<TimelineTrack> tracks; // in the order of the text
};

// A malformed timeline or track file, or one that cannot be read or written.
// what(): "file:line: message", without the parts it lacks ("line 3: ..."
// when only the line is known).
struct TimelineError : std::runtime_error {
    explicit TimelineError(const std::string& message, int line = 0, const std::string& file = "")
        : std::runtime_error(place(file, line) + message), file(file), line(line), message(message)
    {
    }
    std::string file;
    int line;            // the timeline's line, 0 when the fault has none
    std::string message; // without the file and the line

private:
    static std::string place(const std::string& file, int line);
};

// Track names are letters, digits and underscores, at most maxTrackName of
// them, so that every system can write the track's file (trak_NAME.track); the
// compiler's message for one that is not. Two names of one timeline differ in
// more than case (one file name on a case-insensitive file system).
inline constexpr std::size_t maxTrackName = 64;
bool validTrackName(const std::string& name);
inline constexpr const char* trackNameRule = "a track needs one name of letters, digits and underscores, at most 64";
// True when the names differ only in the case of their letters (or not at all).
bool sameTrackFile(const std::string& a, const std::string& b);
// The message for a name that is taken, as `taken` (differing in case, or not at all).
std::string trackTakenMessage(const std::string& name, const std::string& taken);

// A value as the track files hold it: the nearest float, nullopt when it
// rounds beyond the largest finite one (or is not finite).
std::optional<float> trackValue(double value);

Timeline parseTimeline(const std::string& text);
// The tempo lines of a timeline (those before its first track), read and
// checked as parseTimeline does; the rest of the text is not looked at.
Tempo parseTempo(const std::string& text);

// "trak_" + name + ".track"
std::string trackFileName(const std::string& name);
// The file's bytes: key count, then per key row, value and code, little-endian.
std::string encodeTrack(const TimelineTrack& track);
TimelineTrack decodeTrack(const std::string& name, const std::string& bytes);
// The track in the text form, with plain rows; parseTimeline reads it back.
std::string formatTrack(const TimelineTrack& track);

// A whole regular file's bytes; TimelineError when it cannot be read or is
// a directory, FIFO or device (never waits for a writer).
std::string readBytes(const std::filesystem::path& path);
// The timeline file parsed; it must give a bpm and at least one track, so
// that a file cut short never compiles into no tracks. Errors name the file.
Timeline readTimeline(const std::filesystem::path& source);
// The timeline file's tempo, which must give a bpm. Errors name the file.
Tempo readTempo(const std::filesystem::path& source);
// Writes one track file per track into directory and removes the track files
// no longer listed. All or nothing: every changed file is written beside its
// old one first and only then are they renamed over them; after a failure the
// files written beside are gone and the old files stay. Unchanged files keep
// their time. Returns the number of tracks.
std::size_t writeTracks(const Timeline& timeline, const std::filesystem::path& directory);
