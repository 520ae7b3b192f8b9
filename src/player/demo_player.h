// Players: what the window drives once per frame. A player owns the parameter
// map, fills it from the sync tracks, chooses the clock and ends the run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "player/demo_base.h"
#include "sync/data.h"
#include "window/window.h"

// The clocks of one frame, read once by the player for everything it does in
// that frame: the time the frame is drawn at, p_time, p_beat and the end check.
struct FrameTime {
    double time = 0;  // the player's clock (getTime): the wall clock, or the music in --dev
    double music = 0; // the song's position, seconds
    double beat = 0;  // the song's position in beats
};

// How close to its end the music counts as ended: a float constant of 0.01 s
// compared in double precision.
inline constexpr double musicEndMargin = static_cast<double>(0.01f);

class DemoPlayer : public FrameHook {
public:
    // Registers itself as the window's player, replacing any earlier one.
    explicit DemoPlayer(Window& window);
    virtual ~DemoPlayer() = default;
    DemoPlayer(const DemoPlayer&) = delete;
    DemoPlayer& operator=(const DemoPlayer&) = delete;

    // The window calls update, then draw, once per frame.
    // draw: the clock, then the demo's update and render with a copy of the map.
    void draw() override;
    // Escape (down, or pressed since the last frame) ends the loop after this
    // frame; then updateUI.
    void update() override;
    // The frame ends undrawn: the next one reads the clocks again.
    void skip() override { frameRead = false; }
    // The demo is not owned. Null is allowed (with a warning): nothing is played.
    virtual void loadDemo(DemoBase* demo);
    virtual void updateSyncTime(double row) = 0;
    // Every name of `parameters` gets its track's value at `row` in this player's
    // map; `parameters` gets "p_time" (the clock) and "p_beat" (the music's beat),
    // as the frame's clocks read them.
    virtual void updateSyncParams(double row, ParameterMap& parameters);
    // Starts the music of the demo's song.
    virtual void play();
    // Seconds since initializeSystem, by the wall clock.
    virtual float getTime();
    virtual void updateUI() = 0;

    // An existing value is kept.
    void addParameter(const std::string& name);
    void removeParameter(const std::string& name);
    void clearParameters();
    // The player's own map, not a copy. Its entries are resolved to their
    // tracks again at the next update, so a caller may change them through
    // this reference until then.
    ParameterMap& getParameterMap();

protected:
    struct SyncDeviceCloser {
        void operator()(SyncDevice* device) const { sync_close_device(device); }
    };

    // This frame's clocks, read at the first need of the frame; draw ends the frame.
    const FrameTime& frameTime();
    // The clocks moved (a seek): the frame reads them again at its next need.
    void clocksMoved() { frameRead = false; }
    // The clocks as they are now. The song must be there.
    virtual FrameTime readFrameTime();
    // Every entry of the player's own map gets its track's value at `row`.
    void evaluateTracks(double row);
    // The tracks of a new device (a reloaded timeline) from the next frame on.
    void replaceSyncDevice(SyncDevice* device);

    ParameterMap parameterMap;
    Window& window;
    DemoBase* currentDemo = nullptr;
    std::unique_ptr<SyncDevice, SyncDeviceCloser> syncDevice; // null only when out of memory
    bool playing = false;

private:
    // An entry of the player's map and its track, found once: an entry's value
    // stays where it is while the entry exists, and only removeParameter and
    // clearParameters take entries away, so a map that only grew is resolved
    // again when its size differs.
    struct SyncedParameter {
        float* value;
        const SyncTrack* track;
    };
    const std::vector<SyncedParameter>& syncedParameters();

    std::vector<SyncedParameter> synced;
    bool syncedValid = false;
    FrameTime frame;
    bool frameRead = false;
};

// The player of a normal run: wall clock, and the run ends with the music.
class ReleasePlayer : public DemoPlayer {
public:
    explicit ReleasePlayer(Window& window);

    void updateSyncTime(double row) override;
    // Ends the loop once the music is within musicEndMargin of its end.
    void updateUI() override;
};

// The development player (music clock, seeking, pausing). Not part of this build:
// constructing one is FATAL.
class DebugPlayer : public DemoPlayer {
public:
    explicit DebugPlayer(Window& window);

    void updateSyncTime(double row) override;
    // The music position instead of the wall clock.
    float getTime() override;
    void updateUI() override;

    void connectSyncEditor();
    void togglePlaying();
    void pause();
    double getSongPos();
    // Both return the position read back after the move.
    double seekTo(double secs);
    double seekToRow(double row);
};
