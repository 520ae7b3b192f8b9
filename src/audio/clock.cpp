/*
 * Reads the monotonic clock and routes tickCount through a source that can be replaced.
 */
#include "audio/clock.h"

#include <time.h>

namespace {

TickSource tickSource = monotonicTicks;

} // namespace

uint32_t monotonicTicks()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Computed in 64 bits, then cut to 32: 4294968 s is 4294968000 ms, which returns as 704.
    uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

double monotonicSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

uint32_t tickCount()
{
    return tickSource();
}

void setTickSource(TickSource source)
{
    tickSource = source ? source : monotonicTicks;
}
