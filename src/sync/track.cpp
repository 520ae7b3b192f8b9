#include "sync/track.h"

#include <cmath>
#include <cstdint>

int sync_key_search(const SyncTrack* track, int row)
{
    int lo = 0;
    int hi = track->key_count;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2; // (lo + hi) / 2 without overflow
        if (track->key_list[mid].row < row)
            lo = mid + 1;
        else if (track->key_list[mid].row > row)
            hi = mid;
        else
            return mid;
    }
    return -lo - 1;
}

namespace {

// floor(row) as a 32-bit row; rows beyond that range are clamped to it and
// NaN is taken as row 0, so that the conversion is always defined.
int floor_row(double row)
{
    double floored = std::floor(row);
    if (!(floored == floored))
        return 0;
    if (floored <= double(INT32_MIN))
        return INT32_MIN;
    if (floored >= double(INT32_MAX))
        return INT32_MAX;
    return int(floored);
}

} // namespace

float sync_track_value(const SyncTrack* track, double row)
{
    if (track->key_count <= 0 || !track->key_list)
        return 0.0f;

    int i = sync_key_search(track, floor_row(row));
    if (i < 0) {
        i = -i - 2;
        if (i < 0)
            return track->key_list[0].value;
    }
    if (i > track->key_count - 2)
        return track->key_list[track->key_count - 1].value;

    const SyncKey& k0 = track->key_list[i];
    const SyncKey& k1 = track->key_list[i + 1];
    // The row difference is an integer difference; it is taken in 64 bits, which
    // equals the 32-bit one wherever that one does not overflow.
    int64_t length = int64_t(k1.row) - int64_t(k0.row);
    double t = (row - k0.row) / double(length);
    float d = k1.value - k0.value;
    switch (k0.interpolation) {
        case SYNC_KEY_HOLD: return k0.value;
        case SYNC_KEY_LINEAR: return float(t * d + k0.value);
        case SYNC_KEY_SMOOTHSTEP: return float((3.0 - 2.0 * t) * (t * t) * d + k0.value);
        case SYNC_KEY_QUADRATIC: return float(std::pow(t, 2.0) * d + k0.value);
        default:
            // Not a code: the loader rejects such files; a hand-made track gets 0.0.
            return 0.0f;
    }
}
