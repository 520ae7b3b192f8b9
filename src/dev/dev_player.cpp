/*
 * Plays a demo for live editing: keys and editor requests move the song, changed files are
 * reloaded while it runs, and the window title shows the position. The song's own position is the
 * clock, and rows and beats are computed from it. update() handles input first and then polls the
 * files; draw() takes one reading into frameSeconds and parameterMap, which the title and the
 * editor share; updateUI() wraps a loop or stops at the end. Most of the helpers below song() need
 * a current demo, so their callers check for one.
 */
#include "dev/dev_player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "audio/audio_device.h"
#include "audio/audio_system.h"
#include "audio/song.h"
#include "base/log.h"
#include "dev/reload.h"
#include "fsys/fsys.h"
#include "render/assets.h"
#include "render/gpu_timer.h"
#include "sync/timeline.h"
#include "window/window.h"

namespace fs = std::filesystem;

namespace {

// Scancodes name places on the keyboard, not letters, so the loop and profile keys stay in place
// when the layout changes.
constexpr int keySpace = SDL_SCANCODE_SPACE;
constexpr int keyRight = SDL_SCANCODE_RIGHT;
constexpr int keyLeft = SDL_SCANCODE_LEFT;
constexpr int keyPageDown = SDL_SCANCODE_PAGEDOWN;
constexpr int keyPageUp = SDL_SCANCODE_PAGEUP;
constexpr int keyHome = SDL_SCANCODE_HOME;
constexpr int keyLoop = SDL_SCANCODE_L;
constexpr int keyProfile = SDL_SCANCODE_P;
// Serves both the title's bar count and the steps of a whole bar.
constexpr int beatsPerBar = 4;
// Seconds between two titles.
constexpr double statusInterval = 0.25;
const char* const preprocessorScript = "scripts/preprocessor.tcl";

} // namespace

// A key that repeats the value before it is no cut: keys 0:1, 32:1, 64:2 give {0, 64}. The first
// key counts whatever its value, and a track without keys gives an empty list. The searches below
// need the rows ascending, as the track's keys are.
std::vector<int> trackCuts(const SyncTrack& track)
{
    std::vector<int> cuts;
    for (int i = 0; i < track.key_count; ++i)
        if (i == 0 || track.key_list[i].value != track.key_list[i - 1].value)
            cuts.push_back(track.key_list[i].row);
    return cuts;
}

// Works on the whole row: with cuts {0, 64, 128}, row 64.7 becomes 64 and the answer is 128. From
// the last cut on there is none.
std::optional<int> nextCut(const std::vector<int>& cuts, double row)
{
    auto found = std::upper_bound(cuts.begin(), cuts.end(), std::floor(row));
    if (found == cuts.end())
        return std::nullopt;
    return *found;
}

// The cut at the current row itself does not count: with cuts {0, 64, 128}, any position within
// row 64 gives 0, so repeated presses keep moving back.
std::optional<int> previousCut(const std::vector<int>& cuts, double row)
{
    auto found = std::lower_bound(cuts.begin(), cuts.end(), std::floor(row));
    if (found == cuts.begin())
        return std::nullopt;
    return *(found - 1);
}

// A cut belongs to the section it opens: with cuts {0, 64, 128}, row 64.7 gives 64 to 128 and row
// 130 gives 128 to endRow. Before the first cut the section starts at 0; with no cuts it is the
// whole song.
Section sectionAround(const std::vector<int>& cuts, double row, double endRow)
{
    auto after = std::upper_bound(cuts.begin(), cuts.end(), std::floor(row));
    double start = after == cuts.begin() ? 0.0 : *(after - 1);
    double end = after == cuts.end() ? endRow : *after;
    return {start, end};
}

std::string statusTitle(const std::string& name, const DevStatus& status)
{
    // Rounded to whole milliseconds before it is split, so that 59.9996 s shows as 1:00.000 and
    // not as 0:60.000.
    long millis = std::lround(std::max(0.0, status.seconds) * 1000.0);
    // Counted from 0 here and printed from 1: row 37 at 8 rows per beat is beat 4, shown as bar
    // 2.1. rowsPerBeat must not be 0.
    long beat = std::lround(std::floor(std::max(0.0, status.row) / status.rowsPerBeat));
    char text[256];
    std::snprintf(text, sizeof text, "%s | %ld:%02ld.%03ld | bar %ld.%ld | row %ld | scene %g | %.1f fps%s%s",
                  name.c_str(), millis / 60000, millis / 1000 % 60, millis % 1000, beat / beatsPerBar + 1,
                  beat % beatsPerBar + 1, std::lround(std::floor(std::max(0.0, status.row))), status.scene, status.fps,
                  status.paused ? " | paused" : "", status.looping ? " | loop" : "");
    // Appended outside the fixed buffer, so a long name that fills it does not cut the pass times
    // off.
    if (!status.passTimes.empty())
        return text + (" | gpu " + status.passTimes);
    return text;
}

// ---------------------------------------------------------------------------------------

DevPlayer::DevPlayer(Window& window, std::string title, fs::path timeline, std::optional<int> editorPort)
    : DemoPlayer(window),
      title(std::move(title)),
      timeline(std::move(timeline)),
      preprocessorFile(fsys::buildDataPath(preprocessorScript), true)
{
    pollTimeline();
    if (!editorPort)
        return;
    try {
        // The parameter of the same name has been moved from by now, hence the member through
        // this->.
        editor = std::make_unique<EditorServer>(this->timeline, fs::path(fsys::buildDataPath("editor")), *editorPort);
    } catch (const std::runtime_error& failure) {
        logFatal("Couldn't start the timeline editor: %s", failure.what());
    }
    std::printf("Editor: %s\n", editor->address().c_str());
    // Output to a pipe is buffered; the flush lets whoever reads it see the address at once.
    std::fflush(stdout);
}

// Dereferences currentDemo unchecked; rowsPerSecond() and lastRow() carry the same precondition.
Song& DevPlayer::song()
{
    return currentDemo->getSong();
}

// Beats per second times rows per beat: 120 BPM with 8 rows per beat is 16 rows a second.
double DevPlayer::rowsPerSecond()
{
    return song().getBPM() / 60.0 * song().rows_per_beat;
}

double DevPlayer::lastRow()
{
    return song().getLength() * rowsPerSecond();
}

float DevPlayer::getTime()
{
    return currentDemo ? static_cast<float>(song().getTime()) : 0.0f;
}

void DevPlayer::updateSyncTime(double)
{
}

// The player's own map is filled by draw() from its single reading, so a call for that map is
// ignored here; other maps are filled as usual.
void DevPlayer::updateSyncParams(double row, ParameterMap& parameters)
{
    if (&parameters != &parameterMap)
        DemoPlayer::updateSyncParams(row, parameters);
}

// The last value is in beats: 30 s at 120 BPM is beat 60.
FrameTime DevPlayer::readFrameTime()
{
    double music = song().getTime();
    return {music, music, song().getBPM() / 60.0 * music};
}

void DevPlayer::update()
{
    if (currentDemo)
        for (const KeyPress& press : window.keyPresses())
            act(press);
    // Comes before pollTimeline(), so that a timeline the editor asks to have read again is looked
    // at in this same update.
    serveEditor();
    pollTimeline();
    pollPreprocessor();
    pollShaders();
    pollAssets();
    DemoPlayer::update();
}

// Each press acts once, in the order pressed, however many come in one frame.
// The moves repeat while their key is held, as the system repeats it; the
// toggles do not.
void DevPlayer::act(const KeyPress& press)
{
    // The bar steps have no key of their own: shift with an arrow does the same, and the editor
    // can ask for them directly.
    static const std::pair<int, Transport> keys[] = {
        {keySpace, Transport::Pause},      {keyRight, Transport::BeatForward},  {keyLeft, Transport::BeatBack},
        {keyPageDown, Transport::NextCut}, {keyPageUp, Transport::PreviousCut}, {keyHome, Transport::Home},
        {keyLoop, Transport::Loop},
    };
    // Profiling is no Transport action, so it is handled before the table.
    if (press.key == keyProfile) {
        if (!press.repeat)
            toggleProfile();
        return;
    }
    for (const auto& [key, action] : keys) {
        if (press.key != key)
            continue;
        // The moves repeat while their key is held, the toggles do not.
        if (press.repeat && (action == Transport::Pause || action == Transport::Loop))
            return;
        transport(action, press.shift);
    }
}

void DevPlayer::draw()
{
    // One reading of the position for the frame and its title: right after a
    // seek while playing, two readings may disagree.
    if (currentDemo) {
        frameSeconds = frameTime().music;
        // Names the base class because this class's override skips parameterMap.
        DemoPlayer::updateSyncParams(frameSeconds * rowsPerSecond(), parameterMap);
    }
    DemoPlayer::draw();
    ++framesSinceStatus;
    // Seeks and toggles set statusDue, which shows their effect in the next title instead of after
    // the rest of the interval.
    showStatus(statusDue);
    statusDue = false;
    if (editor && currentDemo) {
        EditorStatus
            status{frameSeconds, song().getLength(), rowsPerSecond(), !playing, looping, loop.start, loop.end, fps, {}};
        status.values.assign(parameterMap.begin(), parameterMap.end());
        editor->publish(std::move(status));
    }
}

void DevPlayer::updateUI()
{
    if (!currentDemo || !playing)
        return;
    double music = frameTime().music;
    bool atEnd = song().atEnd(music, musicEndMargin);
    // The last section ends at the song's last row, which the music may not reach before it counts
    // as ended, so the end wraps the loop too.
    if (looping && (atEnd || music * rowsPerSecond() >= loop.end)) {
        seekRow(loop.start);
        if (atEnd)
            play(); // the music had stopped at its end
        return;
    }
    if (atEnd) {
        song().pause();
        playing = false;
        statusDue = true;
        clocksMoved();
    }
}

// What a transport key does; with shift a beat's step is a bar's.
void DevPlayer::transport(Transport key, bool shift)
{
    // With 8 rows per beat, a step forward from row 37.6 goes to 45, or to 69 with shift. Steps
    // beyond either end are left to seekRow() to clamp.
    double beat = song().rows_per_beat;
    double step = beat * (shift ? beatsPerBar : 1);
    double row = song().getRow();
    switch (key) {
        case Transport::Pause: togglePause(); break;
        // From the start of the row shown, so that a step lands on a whole row.
        case Transport::BeatForward: seekRow(std::floor(row) + step); break;
        case Transport::BeatBack: seekRow(std::floor(row) - step); break;
        case Transport::BarForward: seekRow(std::floor(row) + beat * beatsPerBar); break;
        case Transport::BarBack: seekRow(std::floor(row) - beat * beatsPerBar); break;
        case Transport::NextCut:
            // After the last cut this does nothing, while PreviousCut without an earlier cut goes
            // to row 0.
            if (std::optional<int> cut = nextCut(sceneCuts(), row))
                seekRow(*cut);
            break;
        case Transport::PreviousCut: seekRow(previousCut(sceneCuts(), row).value_or(0)); break;
        case Transport::Home: seekRow(0.0); break;
        case Transport::Loop: toggleLoop(); break;
    }
}

// The editor's requests, done as the keys do them, and the picture of the
// last frame drawn for its pages.
void DevPlayer::serveEditor()
{
    if (!editor || !currentDemo)
        return;
    for (const EditorCommand& command : editor->takeCommands()) {
        if (command.kind == EditorCommand::Seek)
            seekRow(command.row);
        else if (command.kind == EditorCommand::Key)
            transport(command.key);
        else
            timelineFile.forget(); // looked at below, even when its time and size did not change
    }
    // The peaks cover the song's whole stream, so they are computed only while the editor has
    // none.
    if (!editor->hasPeaks()) {
        constexpr int peaksPerSecond = 200;
        editor->setPeaks(audio::streamPeaks(song().stream, audio::deviceFrequency / peaksPerSecond), peaksPerSecond);
    }
}

void DevPlayer::togglePause()
{
    clocksMoved();
    if (playing) {
        song().pause();
        playing = false;
    } else {
        // Resuming at the end plays again from the start.
        if (song().atEnd(song().getTime(), musicEndMargin))
            seekRow(looping ? loop.start : 0.0);
        play();
    }
    statusDue = true;
}

void DevPlayer::seekRow(double row)
{
    row = std::clamp(row, 0.0, lastRow());
    // A row seldom starts on a whole sample frame: one frame later, the row
    // read back is the one asked for and not a hair before it.
    song().seek(std::min(row / rowsPerSecond() + 1.0 / audio::deviceFrequency, song().getLength()));
    clocksMoved();
    // The loop moves to the section sought; with the old bounds, updateUI() would pull a jump past
    // loop.end straight back. A wrap to loop.start finds the same section again.
    if (looping)
        loop = sectionAround(sceneCuts(), row, lastRow());
    statusDue = true;
}

void DevPlayer::toggleLoop()
{
    looping = !looping;
    if (looping)
        loop = sectionAround(sceneCuts(), song().getRow(), lastRow());
    statusDue = true;
}

// The timer's queries cost a little, so they are made only while shown.
void DevPlayer::toggleProfile()
{
    if (GpuTimer* timer = currentDemo->passTimer())
        timer->setEnabled(!timer->enabled());
    statusDue = true;
}

// Read from the track at each call, so a replaced sync device needs no cached list renewed.
// Without a device there are no cuts and a loop spans the whole song.
std::vector<int> DevPlayer::sceneCuts()
{
    if (!syncDevice)
        return {};
    return trackCuts(*sync_track_for(syncDevice.get(), "scene"));
}

void DevPlayer::pollTimeline()
{
    if (timelineFile.changed())
        reloadTimeline();
}

// The tracks on disk are rewritten first, so that a later run without --dev
// plays what was seen here; then the player reads them again.
bool DevPlayer::reloadTimeline()
{
    std::string path = timeline.string();
    bool reloaded = reloadOrReport(path, "tracks stay", [&] {
        // Reading finishes before writing starts, so a timeline that cannot be read leaves the
        // tracks on disk as they were.
        writeTracks(readTimeline(timeline), timeline.parent_path());
        replaceSyncDevice(sync_open_device((timeline.parent_path() / "trak").string().c_str()));
    });
    if (!reloaded)
        return false;
    logInfo("Reload: %s", path.c_str());
    // The new tracks may have moved the cuts, so the section is found again around the present
    // position.
    if (looping && currentDemo)
        loop = sectionAround(sceneCuts(), song().getRow(), lastRow());
    return true;
}

Assets* DevPlayer::assets()
{
    return currentDemo ? currentDemo->getAssets() : nullptr;
}

// A new preprocessor script rebuilds every shader with it.
void DevPlayer::pollPreprocessor()
{
    Assets* demoAssets = assets();
    // changed() is asked last, so it is not called while there is no preprocessor to reload.
    if (!demoAssets || !demoAssets->preprocessor || !preprocessorFile.changed())
        return;
    ShaderPreprocessor& preprocessor = *demoAssets->preprocessor;
    if (!reloadOrReport(preprocessorScript, "preprocessor stays", [&] { preprocessor.reload(); }))
        return;
    logInfo("Reload: %s", preprocessorScript);
    for (const auto& [name, shader] : demoAssets->shaders)
        rebuildShader(*shader);
}

void DevPlayer::pollShaders()
{
    if (Assets* demoAssets = assets())
        for (Shader* shader : changedShaders(demoAssets->shaders))
            rebuildShader(*shader);
}

void DevPlayer::rebuildShader(Shader& shader)
{
    reloadOrReport(shader.path, "program stays", [&shader] {
        shader.rebuild();
        // A failed build shows as text from failurePlaces(); an empty text prints nothing.
        std::string places = shader.failurePlaces();
        if (!places.empty()) {
            std::fprintf(stderr, "karvelin: %s does not build; the previous program stays:\n%s", shader.path.c_str(),
                         places.c_str());
            std::fflush(stderr);
        }
    });
}

void DevPlayer::pollAssets()
{
    Assets* demoAssets = assets();
    for (const std::string& path : textureFiles.changed())
        if (demoAssets && reloadOrReport(path, "texture stays", [&] { loadTexture(demoAssets->textures, path); }))
            logInfo("Reload: %s", path.c_str());
    for (const std::string& path : meshFiles.changed())
        if (demoAssets && reloadOrReport(path, "mesh stays", [&] { loadMesh(demoAssets->meshes, path); }))
            logInfo("Reload: %s", path.c_str());
}

void DevPlayer::showStatus(bool now)
{
    // The global clock, not the member getTime(), which follows the song and stands still while it
    // is paused.
    double clock = ::getTime();
    double elapsed = clock - statusAt;
    // A negative statusAt means that no interval has started yet, so the first call passes.
    if (!now && statusAt >= 0.0 && elapsed < statusInterval)
        return;
    // The rate is taken over a full interval only: 15 frames in 0.25 s are 60 fps. A title forced
    // earlier shows the previous rate and leaves the count running.
    if (statusAt >= 0.0 && elapsed >= statusInterval) {
        fps = framesSinceStatus / elapsed;
        framesSinceStatus = 0;
        statusAt = clock;
    } else if (statusAt < 0.0) {
        statusAt = clock;
    }
    if (!currentDemo)
        return;
    auto scene = parameterMap.find("scene");
    DevStatus status{frameSeconds,
                     frameSeconds * rowsPerSecond(),
                     song().rows_per_beat,
                     scene == parameterMap.end() ? 0.0f : scene->second,
                     fps,
                     !playing,
                     looping};
    if (GpuTimer* timer = currentDemo->passTimer(); timer && timer->enabled())
        status.passTimes = timer->averages().empty() ? "measuring" : timer->summary();
    window.setTitle(statusTitle(title, status));
}
