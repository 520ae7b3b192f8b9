/*
 * Opens and closes the output device and gives the run a wall clock, whose zero tick is taken
 * before the device is opened.
 */
#include "audio/audio_system.h"

#include "audio/audio_device.h"
#include "audio/clock.h"
#include "base/log.h"

uint32_t startTick = 0;

void initializeSystem()
{
    startTick = tickCount();
    audioInit();
}

void audioInit()
{
    if (!audio::openDevice(audio::deviceFrequency))
        logFatal("Couldn't initialize BASS");
    uint32_t version = audio::version();
    // Only the high half must match: 0x02041100 >> 16 is 0x0204 and passes, whatever the low half
    // holds.
    if ((version >> 16) != 0x0204)
        logFatal("Wrong version of BASS.DLL loaded (0x%x != 0x%x)", version >> 16, 0x204u);
    logInfo("Using BASS v. 0x%x", version);
}

void cleanupSystem()
{
    audio::closeDevice();
}

double getTime()
{
    // Unsigned subtraction stays right across the wrap of the tick count.
    uint32_t elapsed = tickCount() - startTick;
    return elapsed / 1000.0;
}
