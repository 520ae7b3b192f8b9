// The piece of music the demo plays: a music file held in memory, its stream,
// and the tempo that turns the position into beats and sync rows.
#pragma once

#include "audio/audio_device.h"
#include "fsys/fsys.h"

#include <string>

class Song {
public:
    // Loads the file through the asset source and creates its stream (not
    // playing), decoded in the background; it plays what is decoded so far.
    // FATAL "Couldn't create stream" when the data does not decode: here
    // when its header is refused, else at the first call after the decode
    // failed (getLength waits for the decode, so it finds any failure).
    Song(const std::string& path, double bpm, int rows_per_beat = 8);
    // FATAL "Couldn't free stream" when the stream cannot be freed.
    ~Song();
    Song(const Song&) = delete;
    Song& operator=(const Song&) = delete;

    // Starts or resumes from the current position, never restarts.
    void play();
    void pause();
    void stop();
    // Has no effect.
    void toggle();
    // Moves to `seconds` and returns the position read back after the move.
    double seek(double seconds);
    // Position and length in seconds.
    double getTime();
    double getLength();
    // Without waiting for the decode: the length once known, else what is
    // decoded so far, which the length is at least.
    double getLengthSoFar();
    // Whether `seconds` is within `margin` of the end; waits for the length
    // only near what is decoded so far.
    bool atEnd(double seconds, double margin);
    double getBPM();
    double getBeat();
    double getRow();
    // Moves to the start of `row`, as seek does.
    void setRow(double row);

    // The stream reads from this buffer, so it is declared (and lives) first.
    fsys::File file;
    audio::StreamHandle stream = 0;
    double bpm;
    int rows_per_beat;

private:
    // The stream, FATAL when its decode has failed: healthy() does not wait
    // for the decode, decoded() does.
    audio::StreamHandle healthy();
    audio::StreamHandle decoded();
    [[noreturn]] void refuse();
    bool decodeChecked = false; // decoded() found the whole decode fine
};
