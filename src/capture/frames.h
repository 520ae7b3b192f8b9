// The capture's frame clock: the frame rate as an exact fraction, the clock and
// the music at each frame, which frames a whole run has, and the frame ranges
// a capture can be asked to render.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace capture {

// Frames per second as num / den, e.g. 30000/1001; whole rates have den 1.
struct Rate {
    uint64_t num = 60;
    uint64_t den = 1;

    double fps() const { return static_cast<double>(num) / static_cast<double>(den); }
    // "60" or "30000/1001".
    std::string text() const;
    bool operator==(const Rate&) const = default;
};

// A whole number or num/den, from 1 to 1000 frames per second; nothing for
// anything else.
std::optional<Rate> parseRate(const std::string& text);

// The clock at frame n, in milliseconds since the start: round(n * 1000 * den / num).
uint32_t ticksAtFrame(uint64_t frame, Rate rate);
// Audio frames from the start up to frame n: floor(n * 44100 * den / num), so the
// frames in between carry the fraction and the total stays exact.
uint64_t audioFramesBefore(uint64_t frame, Rate rate);
// The first frame at or after which `audioFrames` of audio have been recorded.
uint64_t framesCovering(uint64_t audioFrames, Rate rate);

// The release player ends the loop once the music is within 10 ms of its end,
// which at high frame rates is before the last samples were mixed. Music left
// over by no more than this is recorded on repeats of the last frame.
inline constexpr double musicTailLimit = 0.02;
// Audio frames of a tail of `secondsLeft`, or 0 when there is none to record.
uint64_t musicTailFrames(double secondsLeft);

// How many frames a whole capture of the release player records when its music
// is at `position` of `length` audio frames at the first frame: every frame up
// to the one at which the player sees the music end, then the tail's repeats.
uint64_t wholeRunFrames(uint64_t position, uint64_t length, Rate rate);

// A run of decimal digits, at most `limit`; nothing for anything else.
std::optional<uint64_t> parseNumber(const std::string& text, uint64_t limit);

// The frames a capture renders, from RUVON_CAPTURE_FRAMES: "A-B" (inclusive)
// or "i/N", chunk i of N equal contiguous chunks of the whole run.
struct FrameSelection {
    bool share = false;
    uint64_t first = 0; // A, or i
    uint64_t last = 0;  // B, or N
    std::string text;
};

struct FrameRange {
    uint64_t first = 0;
    uint64_t last = 0; // inclusive
    uint64_t count() const { return last - first + 1; }
};

// Nothing when the text is neither form or the range is empty or reversed,
// i >= N or N = 0; `error` then says what is wrong.
std::optional<FrameSelection> parseFrameSelection(const std::string& text, std::string& error);
// The frames of `selection` in a run of `total` frames; nothing when they
// are not all in it, `error` then says what is allowed.
std::optional<FrameRange> resolveFrames(const FrameSelection& selection, uint64_t total, std::string& error);

} // namespace capture
