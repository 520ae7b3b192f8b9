/*
 * Does the frame arithmetic of a capture in whole numbers: it parses rates and frame selections,
 * then turns a frame number into clock milliseconds or audio frames and back. Rates stay fractions
 * and each position is computed from the frame number itself, so rounding never adds up over a
 * run. A selection passes through two steps: parseFrameSelection checks what the text alone can
 * tell, and resolveFrames checks it against the run's length, such as the one wholeRunFrames
 * gives. The functions keep no state between calls.
 */
#include "capture/frames.h"

#include <cmath>
#include <cstdio>

#include "audio/audio_device.h"
#include "player/demo_player.h"

namespace capture {

namespace {

const uint64_t maxFps = 1000;
// Large enough for any rate in use (NTSC's 1001, 90000-based clocks), small
// enough that frame * 1000 * den never overflows for days of frames.
const uint64_t maxRateTerm = 1000000;
// Frame numbers and chunk counts beyond any run (a day at 1000 fps is 8.6e7).
const uint64_t maxFrameNumber = 1000000000000ull;

// The music position in seconds exactly as the song reads it.
double songSeconds(uint64_t frames)
{
    return audio::framesToSeconds(frames);
}

// Cuts the text at 511 characters. The values go through C varargs, so callers cast 64-bit numbers
// to match %llu.
std::string format(const char* pattern, auto... values)
{
    char text[512];
    snprintf(text, sizeof text, pattern, values...);
    return text;
}

} // namespace

// Signs, spaces and an empty text are refused, and leading zeros count towards the 19 digits. The
// limit is checked after the loop, which can't overflow at that length.
std::optional<uint64_t> parseNumber(const std::string& text, uint64_t limit)
{
    // 19 digits always fit in 64 bits.
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > limit)
        return std::nullopt;
    return value;
}

std::string Rate::text() const
{
    return den == 1 ? std::to_string(num) : std::to_string(num) + "/" + std::to_string(den);
}

std::optional<Rate> parseRate(const std::string& text)
{
    // Without a slash, substr(0, npos) is the whole text and den becomes 1. The bounds are
    // compared by multiplying, so no fraction is lost: 30000/1001 passes, 1/2 is below one frame
    // per second and fails. The fraction is not reduced: 120/2 stays so and compares unequal to
    // 60.
    size_t slash = text.find('/');
    std::optional<uint64_t> num = parseNumber(text.substr(0, slash), maxRateTerm);
    std::optional<uint64_t> den =
        slash == std::string::npos ? std::optional<uint64_t>(1) : parseNumber(text.substr(slash + 1), maxRateTerm);
    if (!num || !den || *den == 0 || *num < *den || *num > maxFps * *den)
        return std::nullopt;
    return Rate{*num, *den};
}

uint32_t ticksAtFrame(uint64_t frame, Rate rate)
{
    // Doubling before the division lets integers round to nearest: frame 1 at 60 fps gives 2000 /
    // 60 = 33, then (33 + 1) / 2 = 17 ms for 16.67.
    uint64_t twice = 2 * frame * 1000 * rate.den / rate.num;
    return static_cast<uint32_t>((twice + 1) / 2);
}

uint64_t audioFramesBefore(uint64_t frame, Rate rate)
{
    // Multiplied before dividing, so only the final result is cut. At 30000/1001 frames 0 to 3
    // start at 0, 1471, 2942 and 4414: the third frame gets 1472 samples, the others 1471.
    return frame * static_cast<uint64_t>(audio::deviceFrequency) * rate.den / rate.num;
}

uint64_t framesCovering(uint64_t audioFrames, Rate rate)
{
    // floor(m * f * den / num) >= a exactly when m * f * den >= a * num.
    uint64_t perFrame = static_cast<uint64_t>(audio::deviceFrequency) * rate.den;
    // Adding perFrame - 1 rounds the division up. At 60 fps a frame holds 735 audio frames, so 735
    // need one frame and 736 need two.
    return (audioFrames * rate.num + perFrame - 1) / perFrame;
}

uint64_t musicTailFrames(double secondsLeft)
{
    // A remainder above the limit also gives 0: it counts as no tail, not as one cut to the limit.
    if (secondsLeft <= 0 || secondsLeft > musicTailLimit)
        return 0;
    return static_cast<uint64_t>(std::ceil(secondsLeft * audio::deviceFrequency));
}

uint64_t wholeRunFrames(uint64_t position, uint64_t length, Rate rate)
{
    // The player's end check, on the position the frame is drawn at.
    double end = songSeconds(length) - musicEndMargin;
    // Steps through the frames instead of solving for the end, so the comparison uses the same
    // floating-point seconds at each one. The frame that stops the loop is recorded too, hence
    // last + 1 below.
    uint64_t last = 0;
    while (songSeconds(std::min(position + audioFramesBefore(last, rate), length)) < end)
        ++last;
    uint64_t recorded = audioFramesBefore(last + 1, rate);
    uint64_t heard = std::min(position + recorded, length);
    uint64_t tail = musicTailFrames(static_cast<double>(length - heard) / audio::deviceFrequency);
    if (tail == 0)
        return last + 1;
    // At 1000 fps with last = 989, 43659 audio frames are recorded; a tail of 200 makes 43859,
    // which takes 995 frames, so five are repeats.
    return std::max(last + 1, framesCovering(recorded + tail, rate));
}

std::optional<FrameSelection> parseFrameSelection(const std::string& text, std::string& error)
{
    size_t dash = text.find('-');
    size_t slash = text.find('/');
    size_t split = dash != std::string::npos ? dash : slash;
    std::optional<uint64_t> left;
    std::optional<uint64_t> right;
    // Exactly one kind of separator may occur. With both, left and right stay empty and the text
    // fails below like any other malformed one.
    if (split != std::string::npos && (dash == std::string::npos || slash == std::string::npos)) {
        left = parseNumber(text.substr(0, split), maxFrameNumber);
        right = parseNumber(text.substr(split + 1), maxFrameNumber);
    }
    if (!left || !right) {
        error = "expected FIRST-LAST (frames counted from 0, both included, e.g. 0-599) or INDEX/COUNT "
                "(chunk INDEX, from 0, of COUNT equal chunks of the run, e.g. 3/8)";
        return std::nullopt;
    }
    FrameSelection selection{split == slash, *left, *right, text};
    if (!selection.share && selection.first > selection.last) {
        error =
            format("the range is reversed: the first frame (%llu) comes after the last (%llu)",
                   static_cast<unsigned long long>(selection.first), static_cast<unsigned long long>(selection.last));
        return std::nullopt;
    }
    // Must come before the index check, whose message prints COUNT - 1 and would wrap around at 0.
    if (selection.share && selection.last == 0) {
        error = "a run can't be split into 0 chunks: COUNT must be 1 or more";
        return std::nullopt;
    }
    if (selection.share && selection.first >= selection.last) {
        error =
            format("there is no chunk %llu of %llu: INDEX runs from 0 to %llu",
                   static_cast<unsigned long long>(selection.first), static_cast<unsigned long long>(selection.last),
                   static_cast<unsigned long long>(selection.last - 1));
        return std::nullopt;
    }
    return selection;
}

std::optional<FrameRange> resolveFrames(const FrameSelection& selection, uint64_t total, std::string& error)
{
    auto n = [](uint64_t value) { return static_cast<unsigned long long>(value); };
    if (total == 0) {
        error = "the run has no frames";
        return std::nullopt;
    }
    if (selection.share) {
        uint64_t index = selection.first;
        uint64_t count = selection.last;
        // With no more chunks than frames, each chunk holds at least one frame, so the inclusive
        // end below never falls before its start.
        if (count > total) {
            error = format("chunk %llu of %llu would hold no frames: the run has only %llu frames, so COUNT can be "
                           "at most %llu",
                           n(index), n(count), n(total), n(total));
            return std::nullopt;
        }
        // One chunk's end is computed as the next one's start less 1, so chunks neither overlap
        // nor leave gaps. For 3/8 of 100 frames: 300 / 8 = 37 to 400 / 8 - 1 = 49, and chunk 4
        // starts at 50.
        return FrameRange{index * total / count, (index + 1) * total / count - 1};
    }
    // Checking the last frame is enough, since parseFrameSelection has refused reversed ranges.
    if (selection.last >= total) {
        error = format("frames %llu-%llu go past the end: the run has %llu frames (0-%llu)", n(selection.first),
                       n(selection.last), n(total), n(total - 1));
        return std::nullopt;
    }
    return FrameRange{selection.first, selection.last};
}

} // namespace capture
