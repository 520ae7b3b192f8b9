// Sync tracks, unit sync/track: keys, key search and evaluation.
#pragma once

#include <cstdint>

// Interpolation codes: how the value moves from a key to the next one.
enum SyncKeyType {
    SYNC_KEY_HOLD = 0,       // the key's own value until the next key
    SYNC_KEY_LINEAR = 1,     // t
    SYNC_KEY_SMOOTHSTEP = 2, // (3 - 2t) * t^2
    SYNC_KEY_QUADRATIC = 3,  // t^2
};

struct SyncKey {
    int32_t row;
    float value;
    int interpolation; // a SyncKeyType, widened from the file's signed byte
};

struct SyncTrack {
    char* name;        // heap copy of the parameter name
    SyncKey* key_list; // in file order (strictly increasing rows); null without keys
    int32_t key_count;
};

// Binary search for an integer row: the index of the key at that row, or
// -(insertion point) - 1 when there is none.
int sync_key_search(const SyncTrack* track, int row);

// The track's value at a (fractional) row; 0.0 for a track without keys.
float sync_track_value(const SyncTrack* track, double row);
