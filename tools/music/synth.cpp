/*
 * Renders notes sample by sample and adds them into a stereo buffer, so that overlapping notes
 * simply sum. An instrument typically moves an oscillator phase forward, shapes the result with a
 * filter and a decay or envelope, and pans it into the mix. Its phases and filters are local and
 * start afresh with each note, whereas the noise generator belongs to the caller and carries on
 * from one note to the next, so the order of the calls affects the sound. The delay and reverb
 * instead read a finished buffer and return a new one of equal length, which cuts off echoes that
 * would ring past the end.
 */
#include "synth.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Rounds down, so 0.001 s is 44 frames, not 44.1. The time must not be negative, as the result is
// unsigned.
size_t framesOf(double seconds)
{
    return size_t(seconds * kSampleRate);
}

// Naive oscillators from a phase in cycles [0, 1); low notes alias little.
float saw(double phase)
{
    return float(2.0 * phase - 1.0);
}
float square(double phase)
{
    return phase < 0.5 ? 1.0f : -1.0f;
}

void advance(double& phase, double hz)
{
    phase += hz / kSampleRate;
    // Keeps the phase in [0, 1) as the oscillators require: at 441 Hz a phase of 0.995 grows by
    // 0.01 and wraps to 0.005.
    phase -= std::floor(phase);
}

// Linear attack, hold, linear release: 0 outside the note.
float envelope(double t, double attack, double length, double release)
{
    if (t < attack)
        return float(t / attack);
    if (t < length)
        return 1.0f;
    // The release begins at length, so callers render length plus release. With length 1 and
    // release 0.12, t = 1.03 gives 0.75. The attack is tested first, so a note shorter than its
    // attack goes on rising past its length.
    return float(std::max(0.0, 1.0 - (t - length) / release));
}

// A fixed-length delay line.
class DelayLine {
public:
    // At least one slot is kept, so reading and the modulo below are valid even for a length of 0.
    explicit DelayLine(size_t length) : buffer_(std::max<size_t>(length, 1), 0.0f) {}
    // Read before writing in each step: the slot then holds the value written one full length ago,
    // which write overwrites.
    float read() const { return buffer_[pos_]; }
    void write(float value)
    {
        buffer_[pos_] = value;
        pos_ = (pos_ + 1) % buffer_.size();
    }

private:
    std::vector<float> buffer_;
    size_t pos_ = 0;
};

// Feedback comb with a one-pole lowpass in the loop (darker tails).
class Comb {
public:
    explicit Comb(size_t length) : line_(length) {}
    float process(float in, float feedback, float damping)
    {
        float out = line_.read();
        // With damping from 0 up to but not including 1 this lowpass does not amplify, so feedback
        // below 1 makes the tail die away. More damping dulls each trip round the loop further.
        store_ = out * (1.0f - damping) + store_ * damping;
        line_.write(in + store_ * feedback);
        return out;
    }

private:
    DelayLine line_;
    float store_ = 0;
};

class Allpass {
public:
    explicit Allpass(size_t length) : line_(length) {}
    float process(float in)
    {
        float delayed = line_.read();
        line_.write(in + delayed * 0.5f);
        // The input is passed on at once with its sign turned, followed by echoes that halve on
        // each trip through the line.
        return delayed - in;
    }

private:
    DelayLine line_;
};

// One channel of the reverb; the two channels differ in their line lengths.
class ReverbChannel {
public:
    explicit ReverbChannel(size_t spread)
    {
        // Unequal lengths keep the echoes from falling together. A spread of 23 turns 1103 into
        // 1126 here and 557 into 568 below, which decorrelates the two sides.
        for (size_t length : {1103, 1181, 1277, 1361, 1423, 1499, 1559, 1619})
            combs_.emplace_back(length + spread);
        for (size_t length : {557, 443, 347, 227})
            allpasses_.emplace_back(length + spread / 2);
    }
    float process(float in, float feedback, float damping)
    {
        float sum = 0;
        // The combs run side by side on the same input and build the tail; the allpasses then run
        // one after another to thicken their sum.
        for (Comb& comb : combs_)
            sum += comb.process(in, feedback, damping);
        for (Allpass& allpass : allpasses_)
            sum = allpass.process(sum);
        return sum;
    }

private:
    std::vector<Comb> combs_;
    std::vector<Allpass> allpasses_;
};

} // namespace

void Stereo::add(size_t frame, float sample, float pan)
{
    if (frame >= frames())
        return;
    // Linear panning: the two gains add up to 1, so a centred sample reaches each side at half
    // level, and pan 0.7 gives 0.15 left and 0.85 right.
    left[frame] += sample * (1.0f - pan) * 0.5f;
    right[frame] += sample * (1.0f + pan) * 0.5f;
}

void Stereo::mixIn(const Stereo& other, float gain)
{
    size_t n = std::min(frames(), other.frames());
    for (size_t i = 0; i < n; ++i) {
        left[i] += other.left[i] * gain;
        right[i] += other.right[i] * gain;
    }
}

float Noise::next()
{
    // A xorshift step turns a nonzero state into another nonzero one; zero would stay zero for
    // good, which is why the constructor replaces that seed.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    // The top 24 bits fit a float exactly. Dividing by 2^23 gives [0, 2), so 0x800000 ends up at
    // 0.
    return float(state_ >> 8) / float(1 << 23) - 1.0f;
}

void Filter::step(float in, float cutoffHz, float resonance)
{
    // The Chamberlin form is stable only well below a sixth of the rate.
    float hz = std::clamp(cutoffHz, 20.0f, 7000.0f);
    float f = float(2.0 * std::sin(kTwoPi * 0.5 * hz / kSampleRate));
    float damping = 1.0f / std::max(resonance, 0.5f);
    // The order matters: low uses the previous band, high uses the new low, and band uses the new
    // high. Callers read whichever output they need after the step.
    low += f * band;
    high = in - low - damping * band;
    band += f * high;
}

double midiToHz(double note)
{
    // Note 69 is 440 Hz and 12 notes make an octave, so 57 gives 220 Hz. Fractions are allowed,
    // and lead uses them for its vibrato.
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

void kick(Stereo& out, size_t start, float gain)
{
    double phase = 0;
    for (size_t i = 0; i < framesOf(0.45); ++i) {
        double t = double(i) / kSampleRate;
        // The pitch drops from 176 Hz towards 46 Hz. Summing it in the phase, rather than
        // computing sin(hz * t), keeps the wave continuous while the frequency moves.
        advance(phase, 46.0 + 130.0 * std::exp(-t * 32.0));
        float body = float(std::sin(kTwoPi * phase) * std::exp(-t * 7.0));
        float click = float(std::exp(-t * 400.0)) * 0.4f;
        // The tanh rounds off the peaks and keeps the hit within plus or minus gain.
        out.add(start + i, std::tanh(1.6f * (body + click)) * gain, 0.0f);
    }
}

void snare(Stereo& out, size_t start, float gain, Noise& noise)
{
    Filter filter;
    double phase = 0;
    for (size_t i = 0; i < framesOf(0.28); ++i) {
        double t = double(i) / kSampleRate;
        advance(phase, 185.0 * (1.0 + 0.3 * std::exp(-t * 40.0)));
        float tone = float(std::sin(kTwoPi * phase) * std::exp(-t * 28.0)) * 0.6f;
        filter.step(noise.next(), 1800.0f, 0.7f);
        float rattle = (filter.high + 0.5f * filter.band) * float(std::exp(-t * 15.0));
        out.add(start + i, (tone + rattle) * gain, 0.05f);
    }
}

void hat(Stereo& out, size_t start, float gain, bool open, Noise& noise)
{
    Filter filter;
    double decay = open ? 11.0 : 65.0;
    // Each length suits its decay: the sound has fallen to about one percent when it is cut,
    // exp(-4.4) for open and exp(-5.2) for closed.
    for (size_t i = 0; i < framesOf(open ? 0.4 : 0.08); ++i) {
        double t = double(i) / kSampleRate;
        filter.step(noise.next(), 6500.0f, 0.9f);
        out.add(start + i, filter.high * float(std::exp(-t * decay)) * gain, 0.35f);
    }
}

void bass(Stereo& out, size_t start, double seconds, int note, float gain)
{
    Filter filter;
    double hz = midiToHz(note), phase = 0, subPhase = 0;
    for (size_t i = 0; i < framesOf(seconds + 0.03); ++i) {
        double t = double(i) / kSampleRate;
        // The saw runs slightly sharp of the sine below it, so the two drift slowly against each
        // other.
        advance(phase, hz * 1.003);
        advance(subPhase, hz);
        float cutoff = 160.0f + 1500.0f * float(std::exp(-t * 11.0));
        filter.step(saw(phase), cutoff, 1.6f);
        float sub = float(std::sin(kTwoPi * subPhase));
        float amp = envelope(t, 0.004, seconds, 0.03);
        // The envelope comes after the tanh, so fading changes the level but not the amount of
        // distortion.
        out.add(start + i, std::tanh(1.4f * (filter.low + 0.7f * sub)) * amp * gain, 0.0f);
    }
}

void pad(Stereo& out, size_t start, double seconds, const std::vector<int>& notes, float gain, float brightness)
{
    const double attack = 0.6, release = 1.2;
    float cutoff = 500.0f + 2600.0f * brightness;
    for (size_t n = 0; n < notes.size(); ++n) {
        double hz = midiToHz(notes[n]);
        // Three saws a few cents apart, spread left, middle and right.
        double phases[3] = {0.13 * double(n), 0.41, 0.77};
        const double detune[3] = {0.996, 1.0, 1.004};
        Filter leftFilter, rightFilter;
        for (size_t i = 0; i < framesOf(seconds + release); ++i) {
            double t = double(i) / kSampleRate;
            float s[3];
            for (int k = 0; k < 3; ++k) {
                advance(phases[k], hz * detune[k]);
                s[k] = saw(phases[k]);
            }
            // The middle saw feeds both filters at half level, while the outer two stay on their
            // own sides.
            leftFilter.step(s[0] + 0.5f * s[1], cutoff, 0.8f);
            rightFilter.step(s[2] + 0.5f * s[1], cutoff, 0.8f);
            float amp = envelope(t, attack, seconds, release) * gain;
            out.add(start + i, leftFilter.low * amp, -0.7f);
            out.add(start + i, rightFilter.low * amp, 0.7f);
        }
    }
}

void pluck(Stereo& out, size_t start, int note, float gain, float pan)
{
    Filter filter;
    double hz = midiToHz(note), phase = 0;
    for (size_t i = 0; i < framesOf(0.35); ++i) {
        double t = double(i) / kSampleRate;
        advance(phase, hz);
        // The cutoff falls from 4500 Hz towards 300 Hz, faster than the level does, which gives
        // the bright onset.
        float cutoff = 300.0f + 4200.0f * float(std::exp(-t * 16.0));
        filter.step(0.6f * saw(phase) + 0.4f * square(phase), cutoff, 1.2f);
        out.add(start + i, filter.low * float(std::exp(-t * 7.0)) * gain, pan);
    }
}

void lead(Stereo& out, size_t start, double seconds, int note, float gain)
{
    const double release = 0.12;
    Filter filter;
    double phaseA = 0, phaseB = 0.5;
    for (size_t i = 0; i < framesOf(seconds + release); ++i) {
        double t = double(i) / kSampleRate;
        // Vibrato fades in once the note has settled.
        double depth = 0.18 * std::clamp((t - 0.15) / 0.3, 0.0, 1.0);
        // The depth is in semitones: none until 0.15 s, then rising to 0.18 at 0.45 s. Going
        // through midiToHz makes the swing equally wide at any pitch.
        double hz = midiToHz(note + depth * std::sin(kTwoPi * 5.5 * t));
        advance(phaseA, hz * 0.997);
        advance(phaseB, hz * 1.003);
        float cutoff = 1400.0f + 2600.0f * float(std::exp(-t * 5.0));
        filter.step(saw(phaseA) + 0.7f * square(phaseB), cutoff, 1.1f);
        float amp = envelope(t, 0.01, seconds, release) * gain;
        out.add(start + i, filter.low * amp, 0.0f);
    }
}

void riser(Stereo& out, size_t start, double seconds, float gain, Noise& noise)
{
    Filter filter;
    for (size_t i = 0; i < framesOf(seconds); ++i) {
        // A length of zero frames never enters the loop, so this does not divide by zero.
        double progress = double(i) / framesOf(seconds);
        // Climbs by equal ratios from 300 Hz towards 6000 Hz, about 1342 Hz half-way, so the rise
        // sounds even.
        float cutoff = float(300.0 * std::pow(20.0, progress));
        filter.step(noise.next(), cutoff, 3.0f);
        float amp = float(progress * progress) * gain;
        out.add(start + i, filter.band * amp, float(0.6 * std::sin(kTwoPi * 2.0 * progress)));
    }
}

Stereo pingPongDelay(const Stereo& in, double delaySeconds, float feedback)
{
    Stereo out(in.frames());
    DelayLine left(framesOf(delaySeconds)), right(framesOf(delaySeconds));
    float tone = 0;
    for (size_t i = 0; i < in.frames(); ++i) {
        // Both lines are read before either is written, since each one feeds the other.
        float echoLeft = left.read(), echoRight = right.read();
        // Each repeat is a little darker than the one before.
        tone += 0.35f * (echoRight - tone);
        // Only the left line takes the input, mixed to mono. With feedback 0.5 an impulse of 1 on
        // both sides returns left at 1 after one delay, right at 0.5 after two, then left again,
        // quieter and darker, after three.
        left.write(0.5f * (in.left[i] + in.right[i]) + feedback * tone);
        right.write(feedback * echoLeft);
        out.left[i] = echoLeft;
        out.right[i] = echoRight;
    }
    return out;
}

Stereo reverb(const Stereo& in, float roomSize, float damping)
{
    Stereo out(in.frames());
    ReverbChannel left(0), right(23);
    for (size_t i = 0; i < in.frames(); ++i) {
        // Scaled down because eight combs add up for each side. Both sides get the same mono
        // signal, so the stereo width comes from the line lengths alone.
        float mono = 0.1f * (in.left[i] + in.right[i]);
        out.left[i] = left.process(mono, roomSize, damping);
        out.right[i] = right.process(mono, roomSize, damping);
    }
    return out;
}
