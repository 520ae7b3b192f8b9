// The engine's millisecond tick count. Real time by default; a capture mode can
// put a source of its own in its place to drive the clock by frame.
#pragma once

#include <cstdint>

using TickSource = uint32_t (*)();

// Milliseconds from the chosen source, wrapping at 2^32.
uint32_t tickCount();
// Null puts the monotonic clock back.
void setTickSource(TickSource source);
// The monotonic system clock in milliseconds (time since boot), wrapping at 2^32.
uint32_t monotonicTicks();
// The same clock in seconds, unwrapped: what the audio outputs time the ear by.
double monotonicSeconds();
