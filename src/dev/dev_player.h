// The development player: the demo plays by the music's clock and can be
// paused, sought and looped from the keyboard while the timeline and the
// shaders are edited; every edit shows in the next frame drawn.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dev/editor_server.h"
#include "dev/file_watch.h"
#include "player/demo_player.h"
#include "window/window.h"

struct Assets;
class Shader;

// Rows where the value of a track changes: its first key and every key whose
// value differs from the key before it.
std::vector<int> trackCuts(const SyncTrack& track);
// The first cut after `row`, if any.
std::optional<int> nextCut(const std::vector<int>& cuts, double row);
// The last cut before the whole row that holds `row`, if any.
std::optional<int> previousCut(const std::vector<int>& cuts, double row);

// The rows from the cut at or before `row` (0 without one) to the next cut
// (`endRow` without one).
struct Section {
    double start;
    double end;
};
Section sectionAround(const std::vector<int>& cuts, double row, double endRow);

// What the window title shows.
struct DevStatus {
    double seconds;
    double row;
    int rowsPerBeat;
    float scene;
    double fps;
    bool paused;
    bool looping;
    // The render passes' times ("gbuffer 12.3, shadow 4.5, ... ms") while the
    // profile is shown, else "".
    std::string passTimes = {};
};
// "Karvelin | 1:23.456 | bar 42.3 | row 1337 | scene 2 | 7.4 fps" (+ " | paused", " | loop",
// " | gpu " and the pass times).
std::string statusTitle(const std::string& name, const DevStatus& status);

class DevPlayer : public DemoPlayer {
public:
    // title: the name the window title starts with. The timeline is compiled
    // into the player's track files at once when it differs from them.
    // editorPort: the timeline editor's port (0: any free one; none: no
    // editor); the editor's address is printed as "Editor: http://...".
    DevPlayer(Window& window, std::string title, std::filesystem::path timeline,
              std::optional<int> editorPort = std::nullopt);

    // The music's position: it stands still while paused.
    float getTime() override;
    void updateSyncTime(double row) override;
    // The player's own map is filled in draw, once a frame, at the position
    // after this frame's keys; another map as a release player fills it.
    void updateSyncParams(double row, ParameterMap& parameters) override;
    // The keys pressed since the last frame, then a changed timeline, shader
    // preprocessor script, shader sources, textures and meshes; Escape ends the loop.
    void update() override;
    // The map from the sync tracks at the music's row as it is now (after any
    // seek or reload of this frame), the frame, then the title (at once after
    // a pause, seek or loop change, so that it shows what was drawn).
    void draw() override;
    // A loop wraps; the end of the music pauses instead of ending the run.
    void updateUI() override;

    // Recompiles the timeline when its file changed since the last look.
    void pollTimeline();

protected:
    // The music is the clock.
    FrameTime readFrameTime() override;

private:
    Song& song();
    void act(const KeyPress& press);
    double rowsPerSecond();
    double lastRow();
    void transport(Transport key, bool shift = false);
    void togglePause();
    void seekRow(double row);
    void toggleLoop();
    void toggleProfile();
    std::vector<int> sceneCuts();
    bool reloadTimeline();
    // The playing demo's assets; null without a demo or when it has none.
    Assets* assets();
    void pollPreprocessor();
    void pollShaders();
    void rebuildShader(Shader& shader);
    void pollAssets();
    void showStatus(bool now);
    void serveEditor();

    std::string title;
    std::filesystem::path timeline;
    FileWatch timelineFile{timeline, false};
    FileWatch preprocessorFile;
    DirectoryWatch textureFiles{"textures/", {".png", ".jpg", ".jpeg", ".bmp", ".tga"}};
    DirectoryWatch meshFiles{"meshes/", {".obj"}};
    bool looping = false;
    Section loop{0.0, 0.0};
    double frameSeconds = 0.0; // the music's position the frame was drawn at
    bool statusDue = false;    // a change the title shows after the next frame
    double statusAt = -1.0;    // wall clock of the last title
    int framesSinceStatus = 0;
    double fps = 0.0;
    std::unique_ptr<EditorServer> editor;
};
