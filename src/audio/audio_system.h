// The audio system of a run: the wall clock's zero point and the output device.
#pragma once

#include <cstdint>

// Tick count (tickCount) when initializeSystem ran; 0 before.
extern uint32_t startTick;

// Records startTick, then audioInit.
void initializeSystem();
// Opens the default output device at 44100 Hz. FATAL when it cannot be opened
// or the audio layer is not of interface level 2.4.
void audioInit();
// Closes the output device, freeing any stream left.
void cleanupSystem();
// Wall clock: seconds since startTick, correct across the 2^32 ms wrap.
double getTime();
