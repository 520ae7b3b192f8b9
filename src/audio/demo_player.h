// Players: what the window drives once per frame. A player owns the parameter
// map, fills it from the sync tracks, chooses the clock and ends the run.
#pragma once

#include <memory>
#include <string>

#include "audio/demo_base.h"
#include "sync/data.h"

class Window;

// How close to its end the music counts as ended: a float constant of 0.01 s
// compared in double precision.
inline constexpr double musicEndMargin = static_cast<double>(0.01f);

class DemoPlayer {
public:
    // Registers itself as the window's player, replacing any earlier one.
    explicit DemoPlayer(Window& window);
    virtual ~DemoPlayer() = default;
    DemoPlayer(const DemoPlayer&) = delete;
    DemoPlayer& operator=(const DemoPlayer&) = delete;

    // The window calls update, then draw, once per frame.
    // draw: the clock, then the demo's update and render with a copy of the map.
    virtual void draw();
    // Escape (held) ends the loop after this frame; then updateUI.
    virtual void update();
    // The demo is not owned. Null is allowed (with a warning): nothing is played.
    virtual void loadDemo(DemoBase* demo);
    virtual void updateSyncTime(double row) = 0;
    // Every name of `parameters` gets its track's value at `row` in this player's
    // map; `parameters` gets "p_time" (the clock) and "p_beat" (the music's beat).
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
    // The player's own map, not a copy.
    ParameterMap& getParameterMap();

protected:
    struct SyncDeviceCloser {
        void operator()(SyncDevice* device) const { sync_close_device(device); }
    };

    ParameterMap parameterMap;
    Window& window;
    DemoBase* currentDemo = nullptr;
    std::unique_ptr<SyncDevice, SyncDeviceCloser> syncDevice; // null only when out of memory
    bool playing = false;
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
