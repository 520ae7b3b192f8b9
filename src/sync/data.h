// Sync tracks, unit sync/data: the device with its track list, and
// track creation with the lazy loading of track files.
#pragma once

#include <cstdint>

#include "sync/track.h"

struct SyncDevice {
    char* base_path;        // heap copy, "data/sync/trak" for the player
    SyncTrack** track_list; // in creation order; grown by one element per track
    int32_t track_count;
};

// A device with a copy of base_path and no tracks; null when memory is short.
SyncDevice* sync_open_device(const char* base_path);
// Frees every track (name, keys, track), the track array, the base copy and the
// device. A null device is ignored.
void sync_close_device(SyncDevice* device);

// Index of the track of that name, or -1.
int sync_find_track(const SyncDevice* device, const char* name);
// Appends an empty track of that name and returns its index. Only for a name
// that sync_find_track does not find.
int sync_add_track(SyncDevice* device, const char* name);
// The track of that name; a new one is created and its file
// base_path + "_" + name + ".track" read. Never null.
// A file that is missing or cannot be opened leaves the track empty, silently;
// a malformed file or a path over 259 characters leaves it empty with an INFO line.
SyncTrack* sync_track_for(SyncDevice* device, const char* name);
