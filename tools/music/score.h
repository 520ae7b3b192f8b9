// The composition: tempo, patterns, melodies and the arrangement of sections.
// Everything the timeline follows is here, in bars of four beats.
#pragma once

#include <string>
#include <vector>

constexpr double kBpm = 120.0;
constexpr int kBeatsPerBar = 4;
constexpr int kStepsPerBar = 16; // sixteenth notes

// Drum patterns, one character per sixteenth: "x" hits, "." rests.
constexpr const char* kKickPattern = "x...x...x...x...";
constexpr const char* kSnarePattern = "....x.......x...";
constexpr const char* kFillPattern = "....x...x.x.xxxx";
constexpr const char* kHatPattern = "x.x.x.x.x.x.x.x.";
constexpr const char* kOpenHatPattern = "..x...x...x...x.";

// Bass, one character per sixteenth: "R" root, "o" octave, "f" fifth, "." rest.
constexpr const char* kOffbeatBass = "..R...R...R...R.";
constexpr const char* kRollingBass = ".RRo.RRo.RRo.RRf";

// Arpeggio over the chord tones 0..3 (root, third, fifth, octave).
constexpr const char* kArpPattern = "0123123201231232";

// clang-format off
// Melodies, one bar per string, eight eighth notes per bar:
// a note name starts a note, "-" holds it, "." rests.
const std::vector<std::string> kThemeA = {
    "E5 -  -  D5 C5 -  A4 -",
    "C5 -  D5 -  E5 -  F5 E5",
    "G5 -  -  E5 C5 -  D5 E5",
    "D5 -  -  -  B4 -  G4 -",
    "E5 -  -  D5 C5 -  A4 B4",
    "C5 -  A5 -  G5 F5 E5 -",
    "G5 -  E5 -  C5 -  E5 G5",
    "A5 -  -  G5 -  -  .  .",
};
const std::vector<std::string> kThemeB = {
    "F5 -  -  -  E5 -  D5 -",
    "C5 -  -  -  -  -  .  .",
    "A4 -  C5 -  F5 -  E5 -",
    "B4 -  -  -  G#4 - -  -",
};
// clang-format on

struct Parts {
    bool pad = false;
    bool arp = false;
    bool kick = false;
    bool snare = false;
    bool hats = false;
    bool openHats = false;
    bool bass = false;
    bool rollingBass = false; // the busier line of the drop and finale
    bool fillLastBar = false; // snare fill leading into the next section
    bool snareRoll = false;   // a roll that thickens bar by bar
    const std::vector<std::string>* melody = nullptr;
    bool melodyOctave = false; // doubles the melody an octave up
    int riserBars = 0;         // noise riser over the last bars
    bool fadeOut = false;
};

struct Section {
    const char* name;
    int bars;
    const char* chords;         // one chord per bar, repeated: "Am F C G"
    float brightFrom, brightTo; // pad filter opening across the section, 0..1
    Parts parts;
};

// clang-format off
const std::vector<Section> kArrangement = {
    {"intro", 8, "Am F C G", 0.0f, 0.3f, {.pad = true}},
    {"awakening", 8, "Am F C G", 0.3f, 0.5f, {.pad = true, .arp = true, .hats = true}},
    {"build", 16, "Am F C G", 0.4f, 0.7f,
     {.pad = true, .arp = true, .kick = true, .hats = true, .bass = true,
      .fillLastBar = true, .riserBars = 4}},
    {"break", 4, "F G", 0.6f, 0.8f, {.pad = true, .snareRoll = true, .riserBars = 4}},
    {"drop", 16, "Am F C G", 0.8f, 0.8f,
     {.pad = true, .kick = true, .snare = true, .hats = true, .openHats = true, .bass = true,
      .rollingBass = true, .fillLastBar = true, .melody = &kThemeA}},
    {"breakdown", 12, "Dm Am F E", 0.3f, 0.6f,
     {.pad = true, .arp = true, .melody = &kThemeB, .riserBars = 2}},
    {"finale", 16, "Am F C G", 0.9f, 1.0f,
     {.pad = true, .arp = true, .kick = true, .snare = true, .hats = true, .openHats = true,
      .bass = true, .rollingBass = true, .melody = &kThemeA, .melodyOctave = true}},
    {"outro", 4, "Am", 0.6f, 0.1f, {.pad = true, .fadeOut = true}},
};
// clang-format on
