// Where the ear is, for an ALSA device that is a plugin in front of a sound
// server (PulseAudio's, PipeWire's): the plugin's delay is the server
// library's own smoothed estimate, which wanders by milliseconds for the
// first ten seconds or so of every stream while it learns the sink's rate.
//
// Two plainer facts are exact:
// - The read pointer. The plugin moves it when the server asks for more, and
//   by exactly what the server has read, so each move seen is a true
//   (time, frames read) point; only its sighting may come late. A line
//   through the last few seconds of them gives the server's read position to
//   a fraction of a millisecond, at the sink's true rate, from the start.
// - The sink's latency: how far the ear is behind the server's reads. It is
//   a property of the sink, the same for every stream. The delay tells it
//   once the delay has settled, and it carries over to the next stream after
//   a seek or a pause.
//
// Plain arithmetic, owned by the output's writer thread, which alone feeds
// it what it sees and reads it.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

namespace audio {

// A line through the newest sightings of the read pointer, robust to the
// sightings that came late (a writer that was busy or descheduled).
class ReadLine {
public:
    explicit ReadLine(double nominalRate) : nominalRate_(nominalRate), rate_(nominalRate) {}

    // The read pointer was seen to have moved to `frames` at `time`.
    void add(double time, double frames);
    // A new stream: the old sightings say nothing of it.
    void clear();
    bool valid() const { return !points_.empty(); }
    // Frames read at `time`; only while valid.
    double at(double time) const { return intercept_ + rate_ * (time - origin_); }
    double rate() const { return rate_; }
    // Whether the rate is the sightings' own, not the nominal one.
    bool rateFitted() const { return rateFitted_; }

private:
    struct Point {
        double time, frames;
    };
    void fit();
    double level(size_t from, size_t to, double rate) const;
    double meanTime(size_t from, size_t to) const;

    double nominalRate_;
    double rate_;
    bool rateFitted_ = false;
    std::deque<Point> points_;
    double origin_ = 0, intercept_ = 0;
};

// The ear from the read line and the sink's latency, learnt from the delay.
class PluginClock {
public:
    explicit PluginClock(double nominalRate) : line_(nominalRate) {}

    // The read pointer moved to `frames` (mixed frames read so far) at `time`.
    void pointerMoved(double time, double frames) { line_.add(time, frames); }
    // The plugin's delay said `heard` mixed frames had been heard at `time`.
    void delaySeen(double time, double heard);
    // The device dropped its queue and starts a new stream.
    void restart();

    // Mixed frames heard at `time`, or nothing until the new stream's read
    // pointer has moved and a latency is known.
    std::optional<double> heardAt(double time) const;
    std::optional<double> latencyFrames() const { return latency_; }

private:
    void guessFromFirstWords(double time, double heard, double latency);
    void learnIfSettled();

    struct Sample {
        double time, value;
    };
    ReadLine line_;
    std::deque<Sample> samples_; // the delay's latency on this stream, newest last
    struct Word {
        double time, heard, latency;
    };
    std::vector<Word> firstWords_; // the stream's first readings of the delay
    std::optional<double> latency_;
    bool settledOnce_ = false;
};

} // namespace audio
