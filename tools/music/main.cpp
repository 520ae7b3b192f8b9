// musicgen: renders the soundtrack from the score and writes it as Ogg Vorbis.
// Usage: musicgen <output.ogg>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "ogg_vorbis.h"
#include "score.h"
#include "synth.h"

namespace {

// A step is a quarter of a beat, a sixteenth note: 0.125 s at 120 BPM.
constexpr double kSecondsPerStep = 60.0 / kBpm / 4.0;

// Rounds from the absolute step instead of adding up rounded step lengths, so an onset stays
// within half a sample of its exact time however long the piece is.
size_t frameOfStep(long step)
{
    return size_t(std::llround(step * kSecondsPerStep * kSampleRate));
}

// The instrument groups of the mix; each has its own sends.
struct Buses {
    Stereo drums, bass, pads, arp, lead, fx;
    explicit Buses(size_t frames) : drums(frames), bass(frames), pads(frames), arp(frames), lead(frames), fx(frames) {}
};

struct Chord {
    int padRoot; // E3..D#4
    bool minor;
    // Root, third, fifth and octave in semitones: a minor chord on 57 gives 57, 60, 64, 69.
    std::vector<int> padNotes() const { return {padRoot, padRoot + (minor ? 3 : 4), padRoot + 7, padRoot + 12}; }
    int bassRoot() const { return padRoot - 24; }
    // tone indexes the four pad notes, so it must be 0 to 3; the result is an octave above them.
    int arpNote(int tone) const { return padNotes()[size_t(tone)] + 12; }
};

// Returns semitones above C, 0 to 11, and leaves pos just after the letter and its accidental,
// where the callers read on. The name must start with a capital A to G, as the letter indexes the
// table directly.
int pitchClass(const std::string& name, size_t& pos)
{
    static const int letters[7] = {9, 11, 0, 2, 4, 5, 7}; // A..G
    int pc = letters[name.at(0) - 'A'];
    pos = 1;
    if (pos < name.size() && name[pos] == '#')
        ++pc, ++pos;
    else if (pos < name.size() && name[pos] == 'b')
        --pc, ++pos;
    // Keeps a flattened C in range: 0 - 1 becomes 11.
    return (pc + 12) % 12;
}

// Places the root in the octave from 52 to 63: for "Am" the pitch class is 9, and 52 + (9 - 4 +
// 12) % 12 is 57. Only a remainder of exactly "m" makes the chord minor; any other suffix is read
// as major.
Chord parseChord(const std::string& name)
{
    size_t pos;
    int pc = pitchClass(name, pos);
    return {52 + (pc - 4 + 12) % 12, name.substr(pos) == "m"};
}

// Gives MIDI note numbers: "A4" is 12 * (4 + 1) + 9 = 69. std::stoi throws when the octave is
// missing.
int parseNote(const std::string& name)
{
    size_t pos;
    int pc = pitchClass(name, pos);
    return 12 * (std::stoi(name.substr(pos)) + 1) + pc;
}

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// Where we are while rendering one bar.
struct Bar {
    const Section& section;
    int indexInSection;
    long firstStep;
    Chord chord;
    bool last() const { return indexInSection == section.bars - 1; }
    // Starts at 0 and stops short of 1: four bars give 0, 0.25, 0.5 and 0.75.
    float progress() const { return float(indexInSection) / float(section.bars); }
};

void renderDrums(const Bar& bar, Buses& buses, Noise& noise, std::vector<size_t>& kicks)
{
    const Parts& parts = bar.section.parts;
    const char* snarePattern = parts.fillLastBar && bar.last() ? kFillPattern : kSnarePattern;
    // The fill sounds in the last bar even when the section has no snare of its own.
    bool snareOn = parts.snare || (parts.fillLastBar && bar.last());
    for (int s = 0; s < kStepsPerBar; ++s) {
        size_t at = frameOfStep(bar.firstStep + s);
        if (parts.kick && kKickPattern[s] == 'x') {
            kick(buses.drums, at, 0.9f);
            // Collected over the whole piece for mix, which ducks the bass and pads at these
            // frames.
            kicks.push_back(at);
        }
        if (snareOn && snarePattern[s] == 'x')
            snare(buses.drums, at, 0.55f, noise);
        if (parts.hats && kHatPattern[s] == 'x')
            hat(buses.drums, at, s % 4 == 2 ? 0.22f : 0.12f, false, noise);
        if (parts.openHats && kOpenHatPattern[s] == 'x')
            hat(buses.drums, at, 0.12f, true, noise);
        if (parts.snareRoll) {
            // Quarters, then eighths, then sixteenths, louder bar by bar.
            int every = std::max(1, 4 >> bar.indexInSection);
            if (s % every == 0)
                snare(buses.drums, at, 0.15f + 0.4f * (bar.progress() + float(s) / 64.0f), noise);
        }
    }
}

void renderBass(const Bar& bar, Buses& buses)
{
    const char* pattern = bar.section.parts.rollingBass ? kRollingBass : kOffbeatBass;
    for (int s = 0; s < kStepsPerBar; ++s) {
        // R plays the root, f the fifth above and o the octave; any other character is a rest,
        // marked by -1.
        int offset = pattern[s] == 'R' ? 0 : pattern[s] == 'o' ? 12 : pattern[s] == 'f' ? 7 : -1;
        if (offset >= 0)
            bass(buses.bass, frameOfStep(bar.firstStep + s), kSecondsPerStep * 0.9, bar.chord.bassRoot() + offset,
                 0.5f);
    }
}

void renderArp(const Bar& bar, Buses& buses)
{
    for (int s = 0; s < kStepsPerBar; ++s) {
        // Every step plays, so the pattern may hold only the digits 0 to 3, the range arpNote
        // accepts.
        int tone = kArpPattern[s] - '0';
        float pan = s % 2 ? 0.4f : -0.4f;
        pluck(buses.arp, frameOfStep(bar.firstStep + s), bar.chord.arpNote(tone), 0.22f, pan);
    }
}

void renderPad(const Bar& bar, Buses& buses)
{
    const Section& section = bar.section;
    // Changes once per bar, and the last bar stays a little short of brightTo because progress
    // never reaches 1.
    float brightness = section.brightFrom + (section.brightTo - section.brightFrom) * bar.progress();
    double seconds = kStepsPerBar * kSecondsPerStep;
    if (section.parts.fadeOut && bar.last())
        seconds *= 0.5; // the last chord dies away inside the piece
    pad(buses.pads, frameOfStep(bar.firstStep), seconds, bar.chord.padNotes(), 0.07f, brightness);
}

// One bar of the melody: eighth notes, "-" extends the note before it.
void renderMelody(const Bar& bar, Buses& buses)
{
    const Parts& parts = bar.section.parts;
    const std::vector<std::string>& melody = *parts.melody;
    // A melody with fewer bars than the section starts again from its first bar.
    std::vector<std::string> notes = words(melody[size_t(bar.indexInSection) % melody.size()]);
    for (size_t i = 0; i < notes.size(); ++i) {
        // A "." is a rest. A "-" met here was already counted into the note before it, or opens
        // the bar; a note isn't extended over the bar line.
        if (notes[i] == "-" || notes[i] == ".")
            continue;
        size_t length = 1;
        while (i + length < notes.size() && notes[i + length] == "-")
            ++length;
        size_t at = frameOfStep(bar.firstStep + long(2 * i));
        // An eighth is two steps, so "C5 - -" lasts six; the factor 0.95 leaves a short gap before
        // the next note.
        double seconds = 2.0 * kSecondsPerStep * double(length) * 0.95;
        int note = parseNote(notes[i]);
        lead(buses.lead, at, seconds, note, 0.16f);
        if (parts.melodyOctave)
            lead(buses.lead, at, seconds, note + 12, 0.07f);
    }
}

void renderBar(const Bar& bar, Buses& buses, Noise& noise, std::vector<size_t>& kicks)
{
    const Parts& parts = bar.section.parts;
    renderDrums(bar, buses, noise, kicks);
    if (parts.bass)
        renderBass(bar, buses);
    if (parts.arp)
        renderArp(bar, buses);
    if (parts.pad)
        renderPad(bar, buses);
    if (parts.melody)
        renderMelody(bar, buses);
    // Starts the riser so that it ends with the section: 2 riser bars in a section of 8 begin at
    // index 6. One longer than its section never starts.
    if (parts.riserBars > 0 && bar.indexInSection == bar.section.bars - parts.riserBars)
        riser(buses.fx, frameOfStep(bar.firstStep), parts.riserBars * kStepsPerBar * kSecondsPerStep, 0.35f, noise);
}

// Bass and pads duck under every kick.
void sidechain(Stereo& bus, const std::vector<size_t>& kicks, float depth)
{
    for (size_t k : kicks) {
        // A quarter of a second, cut short at the end of the bus. The inner minimum keeps the
        // unsigned subtraction from wrapping and gives length 0 for a kick past the end.
        size_t length = std::min<size_t>(kSampleRate / 4, bus.frames() - std::min(k, bus.frames()));
        for (size_t i = 0; i < length; ++i) {
            // With depth 0.7 the gain is 0.3 at the kick, about 0.79 after 0.1 s and 0.97 at the
            // end of the window. Where windows overlap, the gains multiply.
            float gain = 1.0f - depth * float(std::exp(-double(i) / kSampleRate * 12.0));
            bus.left[k + i] *= gain;
            bus.right[k + i] *= gain;
        }
    }
}

Stereo mix(Buses& buses, const std::vector<size_t>& kicks)
{
    // Ducking changes the buses themselves and comes before the sends, so the reverb receives the
    // pads already ducked.
    sidechain(buses.bass, kicks, 0.7f);
    sidechain(buses.pads, kicks, 0.5f);

    Stereo echoSend(buses.lead.frames());
    echoSend.mixIn(buses.lead, 1.0f);
    echoSend.mixIn(buses.arp, 0.5f);
    // Three steps are a dotted eighth, which puts the echoes between the beats. They are needed
    // before the reverb, which takes them as one of its inputs.
    Stereo echoes = pingPongDelay(echoSend, 3.0 * kSecondsPerStep, 0.4f);

    Stereo reverbSend(buses.lead.frames());
    reverbSend.mixIn(buses.pads, 0.6f);
    reverbSend.mixIn(buses.lead, 0.5f);
    reverbSend.mixIn(buses.arp, 0.5f);
    reverbSend.mixIn(buses.drums, 0.12f);
    reverbSend.mixIn(buses.fx, 0.5f);
    reverbSend.mixIn(echoes, 0.5f);
    Stereo room = reverb(reverbSend, 0.86f, 0.3f);

    Stereo master(buses.lead.frames());
    for (Stereo* bus : {&buses.drums, &buses.bass, &buses.pads, &buses.arp, &buses.lead, &buses.fx})
        master.mixIn(*bus, 1.0f);
    master.mixIn(echoes, 0.35f);
    master.mixIn(room, 0.8f);
    return master;
}

// Fades the tail, soft-clips and normalises the peak to about -2 dBFS (the
// encoder overshoots a little).
void master(Stereo& out, size_t fadeStart)
{
    size_t frames = out.frames();
    float peak = 0;
    for (size_t i = 0; i < frames; ++i) {
        // The fade is linear and starts at exactly 1, so there is no jump at fadeStart. When
        // fadeStart equals frames the division is never reached.
        float fade = i < fadeStart ? 1.0f : float(frames - i) / float(frames - fadeStart);
        // Fading before the clipping lets the saturation ease off with the level.
        out.left[i] = std::tanh(out.left[i] * fade);
        out.right[i] = std::tanh(out.right[i] * fade);
        peak = std::max({peak, std::fabs(out.left[i]), std::fabs(out.right[i])});
    }
    // The peak is known only after the whole piece is clipped, hence the second pass. 0.8 is about
    // -1.9 dB; silence keeps a gain of 1.
    float gain = peak > 0 ? 0.8f / peak : 1.0f;
    for (size_t i = 0; i < frames; ++i) {
        out.left[i] *= gain;
        out.right[i] *= gain;
    }
}

void printSections()
{
    int beat = 0;
    std::printf("tempo %.0f BPM, %d beats per bar\n", kBpm, kBeatsPerBar);
    for (const Section& section : kArrangement) {
        int beats = section.bars * kBeatsPerBar;
        std::printf("%-10s beats %3d-%3d  (%6.1f s)\n", section.name, beat, beat + beats, beat * 60.0 / kBpm);
        beat += beats;
    }
    std::printf("length     %d beats, %.1f s\n", beat, beat * 60.0 / kBpm);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: musicgen <output.ogg>\n");
        return 2;
    }
    // The length is needed first, because the buses are allocated for the whole piece at once.
    long totalBars = 0;
    for (const Section& section : kArrangement)
        totalBars += section.bars;
    size_t frames = frameOfStep(totalBars * kStepsPerBar);

    Buses buses(frames);
    Noise noise(0x6b617276);
    std::vector<size_t> kicks;
    long step = 0;
    // Stays at the end, meaning no fade, unless a section asks for one.
    size_t fadeStart = frames;
    for (const Section& section : kArrangement) {
        // The chords change once per bar and start over when the section has more bars than
        // chords. The list must not be empty, as its size is the divisor below.
        std::vector<std::string> chords = words(section.chords);
        if (section.parts.fadeOut)
            fadeStart = frameOfStep(step);
        // step runs on across sections, so each bar knows its absolute place in the piece.
        for (int b = 0; b < section.bars; ++b, step += kStepsPerBar)
            renderBar({section, b, step, parseChord(chords[size_t(b) % chords.size()])}, buses, noise, kicks);
    }
    Stereo out = mix(buses, kicks);
    master(out, fadeStart);
    try {
        VorbisSettings settings;
        settings.sampleRate = kSampleRate;
        settings.title = "Karvelin";
        writeOggVorbis(argv[1], out.left.data(), out.right.data(), out.frames(), settings);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "musicgen: %s\n", error.what());
        return 1;
    }
    printSections();
    return 0;
}
