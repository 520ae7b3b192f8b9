/*
 * Runs a frame from one shared reading of the clocks and feeds sync track values into the demo's
 * parameters. Whichever of updateSyncParams, updateUI and draw needs the clocks first reads them,
 * and later calls in that frame reuse the result until draw or skip drops it. Values written by
 * updateSyncParams reach the demo through the map copy that draw passes on, so it has to run
 * before draw to affect that frame. Track lookups are cached between frames and resolved again
 * when the map or the device changes.
 */
#include "player/demo_player.h"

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
    window.registerPlayer(this);
}

void DemoPlayer::draw()
{
    // A player without a demo keeps its clock: getTime.
    float t = currentDemo ? static_cast<float>(frameTime().time) : getTime();
    // Dropped on the path without a demo too, so no reading outlives its frame; t already holds
    // the time for the calls below.
    frameRead = false;
    if (!currentDemo)
        return;
    currentDemo->update(window, t);
    currentDemo->render(t, parameterMap);
}

const FrameTime& DemoPlayer::frameTime()
{
    if (!frameRead) {
        frame = readFrameTime();
        frameRead = true;
    }
    return frame;
}

FrameTime DemoPlayer::readFrameTime()
{
    Song& song = currentDemo->getSong();
    double music = song.getTime();
    // BPM / 60 is beats per second: at 120 BPM, 30 s into the song, the beat is 2 * 30 = 60.
    return {getTime(), music, song.getBPM() / 60.0 * music};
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
    // The player's own map is updated in place through the cached tracks. For another map only the
    // names are taken: the values land in parameterMap, which may gain entries, and each track is
    // looked up afresh.
    if (&parameters == &parameterMap) {
        evaluateTracks(row);
    } else if (syncDevice) {
        for (const auto& [name, value] : parameters)
            parameterMap[name] = sync_track_value(sync_track_for(syncDevice.get(), name.c_str()), row);
    }
    const FrameTime& time = frameTime();
    // Written after the tracks, so the clocks win over track values of the same names. In the
    // player's own map the first call adds both entries: 3 names become 5, and the next
    // evaluateTracks resolves all 5.
    parameters["p_time"] = static_cast<float>(time.time);
    parameters["p_beat"] = static_cast<float>(time.beat);
}

void DemoPlayer::evaluateTracks(double row)
{
    if (!syncDevice)
        return;
    for (const SyncedParameter& parameter : syncedParameters())
        *parameter.value = sync_track_value(parameter.track, row);
}

const std::vector<DemoPlayer::SyncedParameter>& DemoPlayer::syncedParameters()
{
    // Equal sizes alone prove nothing: removing one name and adding another keeps the count but
    // leaves a pointer to an erased value. Hence the flag, which the removing methods clear.
    if (syncedValid && synced.size() == parameterMap.size())
        return synced;
    synced.clear();
    for (auto& [name, value] : parameterMap)
        synced.push_back({&value, sync_track_for(syncDevice.get(), name.c_str())});
    syncedValid = true;
    return synced;
}

void DemoPlayer::replaceSyncDevice(SyncDevice* device)
{
    // The cached tracks came from the old device, which reset closes, so they must not be used
    // again.
    syncedValid = false;
    syncDevice.reset(device);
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
    syncedValid = false;
    if (parameterMap.erase(name) == 0)
        logWarning("Trying to remove non-existent parameter %s", name.c_str());
}

void DemoPlayer::clearParameters()
{
    syncedValid = false;
    parameterMap.clear();
}

ParameterMap& DemoPlayer::getParameterMap()
{
    syncedValid = false;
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
    // The null check has to come first, because frameTime reaches the song through currentDemo.
    if (currentDemo->getSong().atEnd(frameTime().music, musicEndMargin))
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
    // The flag records the last play or pause made through the player, not the song's state: after
    // the music runs out by itself, the next toggle still pauses.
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
    return song.getRow();
}
