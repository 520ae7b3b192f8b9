// The small synthesiser the soundtrack is rendered with: oscillators, a
// state-variable filter, noise, one function per instrument that adds a note
// into a stereo buffer, and the tempo delay and reverb of the mix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int kSampleRate = 44100;

struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(size_t frames) : left(frames, 0.0f), right(frames, 0.0f) {}
    size_t frames() const { return left.size(); }
    // Adds one sample, panned (-1 left .. 1 right); frames past the end are dropped.
    void add(size_t frame, float sample, float pan);
    void mixIn(const Stereo& other, float gain);
};

// Deterministic white noise in [-1, 1): the same seed gives the same sound.
class Noise {
public:
    explicit Noise(uint32_t seed) : state_(seed ? seed : 1) {}
    float next();

private:
    uint32_t state_;
};

// Chamberlin state-variable filter; one instance per voice.
struct Filter {
    float low = 0, band = 0, high = 0;
    void step(float in, float cutoffHz, float resonance);
};

double midiToHz(double note);

// Instruments: each adds one note starting at `start` (a frame index).
void kick(Stereo& out, size_t start, float gain);
void snare(Stereo& out, size_t start, float gain, Noise& noise);
void hat(Stereo& out, size_t start, float gain, bool open, Noise& noise);
void bass(Stereo& out, size_t start, double seconds, int note, float gain);
void pad(Stereo& out, size_t start, double seconds, const std::vector<int>& notes, float gain, float brightness);
void pluck(Stereo& out, size_t start, int note, float gain, float pan);
void lead(Stereo& out, size_t start, double seconds, int note, float gain);
// Filtered noise whose band climbs over the whole length.
void riser(Stereo& out, size_t start, double seconds, float gain, Noise& noise);

// Ping-pong echo, tempo-synced by the caller through `delaySeconds`.
Stereo pingPongDelay(const Stereo& in, double delaySeconds, float feedback);
// Comb and allpass network; returns the wet signal only.
Stereo reverb(const Stereo& in, float roomSize, float damping);
