// Pinned moments of the shipped demo and the parameter map a release run hands
// the demo there: every track of data/sync at the moment's row, "p_time" and
// "p_beat" from the music position. Shared by the picture test and the pass bench.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/parameters.h"
#include "sync/data.h"

namespace moments {

struct Moment {
    const char* name;
    double seconds;
};

// Every scene, both overlays, the flash of a big entry and a fade (120 BPM:
// beat b is at b / 2 seconds).
inline const Moment pinned[] = {
    {"credits-fade-in", 2.0},   // statue, credits, fading in
    {"statue", 40.0},           // statue, particles
    {"logos", 70.0},            // both logos
    {"procession-flash", 72.5}, // procession in the corridor, flash at 1/2
    {"arcs", 118.0},            // arcs
    {"face", 150.0},            // face and statue ring, titans behind
};

// The heaviest moment of each scene for the pass bench (scene value, moment).
inline const Moment perScene[] = {
    {"statue", 40.0},
    {"procession", 95.0},
    {"arcs", 118.0},
    {"face", 150.0},
};

struct CloseDevice {
    void operator()(SyncDevice* device) const { sync_close_device(device); }
};
using Device = std::unique_ptr<SyncDevice, CloseDevice>;

// The track files of a data tree: data/sync/trak_<name>.track.
inline Device openTracks(const std::filesystem::path& dataDir)
{
    return Device(sync_open_device((dataDir / "sync" / "trak").string().c_str()));
}

// What the release player hands the demo at `seconds` of the music, with its
// clock at the music's position: every track file's value, p_time and p_beat.
inline ParameterMap parametersAt(SyncDevice& tracks, const std::filesystem::path& dataDir, double seconds,
                                 double bpm = 120.0, int rowsPerBeat = 8)
{
    ParameterMap parameters;
    const double row = seconds * bpm / 60.0 * rowsPerBeat;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir / "sync")) {
        const std::string file = entry.path().filename().string();
        const std::string prefix = "trak_", suffix = ".track";
        if (file.size() <= prefix.size() + suffix.size() || file.rfind(prefix, 0) != 0
            || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string name = file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
        parameters[name] = sync_track_value(sync_track_for(&tracks, name.c_str()), row);
    }
    parameters["p_time"] = float(seconds);
    parameters["p_beat"] = float(bpm / 60.0 * seconds);
    return parameters;
}

} // namespace moments
