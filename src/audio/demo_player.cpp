/*
 * Runs a loaded demo frame by frame: draw takes one time from the virtual getTime and gives it to
 * the demo's update and render, while update handles Escape and the subclass's updateUI. The
 * parameter map links the two sides: updateSyncParams writes track values into it and draw passes
 * it to render. Playback, position and seeking all go through the demo's own Song, so those
 * methods return early while no demo is loaded.
 */
#include "audio/demo_player.h"

#include <cinttypes>
#include <cstdint>

#include "audio/audio_system.h"
#include "audio/song.h"
#include "base/log.h"
#include "window/window.h"

namespace {

constexpr int escapeKey = SDL_SCANCODE_ESCAPE; // 41

void noDemo(const char* operation)
{
    logDebug("currentDemo is null in %s", operation);
}

} // namespace

DemoPlayer::DemoPlayer(Window& window) : window(window), syncDevice(sync_open_device("data/sync/trak"))
{
    // The derived player is not built yet here, so registerPlayer must not call the pure virtual
    // methods.
    window.registerPlayer(this);
}

void DemoPlayer::draw()
{
    // Virtual: a DebugPlayer draws by the music position, and without a demo it logs on each draw.
    float t = getTime();
    if (!currentDemo)
        return;
    currentDemo->update(window, t);
    currentDemo->render(t, parameterMap);
}

void DemoPlayer::update()
{
    if (window.keyDown(escapeKey))
        window.exitLoop();
    updateUI();
}

void DemoPlayer::loadDemo(DemoBase* demo)
{
    if (!demo)
        logWarning("Loading a NULL demo to DemoPlayer");
    logInfo("DemoPlayer: loaded demo 0x%" PRIxPTR, reinterpret_cast<uintptr_t>(demo));
    currentDemo = demo;
}

void DemoPlayer::updateSyncParams(double row, ParameterMap& parameters)
{
    if (!currentDemo) {
        noDemo("DemoPlayer::updateSyncParams");
        return;
    }
    // Only existing names are assigned while iterating, so when `parameters` is
    // this player's map it never rehashes under the loop.
    if (syncDevice) {
        for (const auto& [name, value] : parameters) {
            SyncTrack* track = sync_track_for(syncDevice.get(), name.c_str());
            // A name this map lacks is added here, which can happen only when `parameters` is a
            // different map.
            parameterMap[name] = sync_track_value(track, row);
        }
    }
    // Set after the loop, because inserting a new name during it could rehash the map. When both
    // maps are the same one, this also overrides a track value of that name.
    parameters["p_time"] = getTime();
    Song& song = currentDemo->getSong();
    // Beats per second times the music's position, not the wall clock: at 120 BPM and 10 s this is
    // 2 * 10 = 20.
    parameters["p_beat"] = static_cast<float>((song.getBPM() / 60.0) * song.getTime());
}

void DemoPlayer::play()
{
    if (!currentDemo) {
        noDemo("DemoPlayer::play");
        return;
    }
    playing = true;
    currentDemo->getSong().play();
}

float DemoPlayer::getTime()
{
    return static_cast<float>(::getTime());
}

void DemoPlayer::addParameter(const std::string& name)
{
    parameterMap.try_emplace(name, 0.0f);
}

void DemoPlayer::removeParameter(const std::string& name)
{
    if (parameterMap.erase(name) == 0)
        logWarning("Trying to remove non-existent parameter %s", name.c_str());
}

void DemoPlayer::clearParameters()
{
    parameterMap.clear();
}

ParameterMap& DemoPlayer::getParameterMap()
{
    return parameterMap;
}

// ---------------------------------------------------------------------------------------

ReleasePlayer::ReleasePlayer(Window& window) : DemoPlayer(window)
{
}

void ReleasePlayer::updateSyncTime(double)
{
}

void ReleasePlayer::updateUI()
{
    if (!currentDemo)
        return;
    Song& song = currentDemo->getSong();
    // A 180 s song ends the run from about 179.99 s, so a position that stops just short of the
    // length still counts. A length of 0 ends it on the first check.
    if (song.getTime() >= song.getLength() - musicEndMargin)
        window.exitLoop();
}

// ---------------------------------------------------------------------------------------

DebugPlayer::DebugPlayer(Window& window) : DemoPlayer(window)
{
    logFatal("Do NOT use DebugPlayer in Release mode!");
}

void DebugPlayer::updateSyncTime(double)
{
}

float DebugPlayer::getTime()
{
    if (!currentDemo) {
        noDemo("DebugPlayer::getTime");
        return 0.0f;
    }
    // updateSyncParams reaches this override too, so "p_time" follows the music here.
    return static_cast<float>(currentDemo->getSong().getTime());
}

void DebugPlayer::updateUI()
{
}

void DebugPlayer::connectSyncEditor()
{
}

void DebugPlayer::togglePlaying()
{
    if (!currentDemo) {
        noDemo("DebugPlayer::togglePlaying");
        return;
    }
    // The flag holds the last request made through this player; the song itself is not asked.
    if (playing) {
        playing = false;
        currentDemo->getSong().pause();
    } else {
        play();
    }
}

void DebugPlayer::pause()
{
    if (!currentDemo) {
        noDemo("DebugPlayer::pause");
        return;
    }
    playing = false;
    currentDemo->getSong().pause();
}

double DebugPlayer::getSongPos()
{
    if (!currentDemo) {
        noDemo("DebugPlayer::getSongPos");
        return 0.0;
    }
    return currentDemo->getSong().getTime();
}

double DebugPlayer::seekTo(double secs)
{
    if (!currentDemo) {
        noDemo("DebugPlayer::seekTo");
        return 0.0;
    }
    currentDemo->getSong().seek(secs);
    return getSongPos();
}

double DebugPlayer::seekToRow(double row)
{
    if (!currentDemo) {
        noDemo("DebugPlayer::seekToRow");
        return 0.0;
    }
    Song& song = currentDemo->getSong();
    song.setRow(row);
    // The result is a row, whereas seekTo returns seconds.
    return song.getRow();
}
