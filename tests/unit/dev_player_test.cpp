// The development player's pure parts: scene cuts, the sections a loop takes,
// the title's status line, the watches over a data directory's files and over
// one file, and the guard of every reload.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "dev/dev_player.h"
#include "dev/file_watch.h"
#include "dev/reload.h"
#include "fsys/fsys.h"
#include "sync/timeline.h"
#include "test_support.h"

namespace {

// Keys (row, value) of a hold track: cuts only where the value changes.
SyncTrack trackOf(std::vector<SyncKey>& keys)
{
    return SyncTrack{const_cast<char*>("scene"), keys.data(), static_cast<int32_t>(keys.size())};
}

TEST(DevCuts, AKeyThatRepeatsTheValueIsNoCut)
{
    std::vector<SyncKey> keys{{0, 0.5f, 0}, {256, 0.0f, 0}, {300, 0.0f, 0}, {1024, 1.25f, 0}, {1030, 1.25f, 0}};
    EXPECT_EQ(trackCuts(trackOf(keys)), (std::vector<int>{0, 256, 1024}));
    std::vector<SyncKey> none;
    EXPECT_TRUE(trackCuts(trackOf(none)).empty());
}

TEST(DevCuts, NextAndPreviousAroundARow)
{
    const std::vector<int> cuts{0, 256, 1024};
    struct Case {
        double row;
        std::optional<int> next, previous;
    };
    const Case cases[] = {
        {0.0, 256, std::nullopt},                   // on a cut: the next one, nothing before
        {100.5, 256, 0},          {256.0, 1024, 0}, // on a cut, the previous one is the cut before it
        {256.9, 1024, 0},                           // still the cut's own row
        {257.0, 1024, 256},       {2000.0, std::nullopt, 1024},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nextCut(cuts, c.row), c.next) << c.row;
        EXPECT_EQ(previousCut(cuts, c.row), c.previous) << c.row;
    }
}

TEST(DevCuts, SectionAroundARow)
{
    const std::vector<int> cuts{64, 256, 1024};
    struct Case {
        double row, start, end;
    };
    const Case cases[] = {
        {10.0, 0.0, 64.0}, // before the first cut: from the start
        {64.0, 64.0, 256.0},
        {255.5, 64.0, 256.0},
        {1500.0, 1024.0, 2688.0}, // after the last cut: to the end
    };
    for (const Case& c : cases) {
        Section section = sectionAround(cuts, c.row, 2688.0);
        EXPECT_EQ(section.start, c.start) << c.row;
        EXPECT_EQ(section.end, c.end) << c.row;
    }
}

TEST(DevStatusTitle, Fields)
{
    struct Case {
        DevStatus status;
        const char* title;
    };
    const Case cases[] = {
        {{83.456, 1337.9, 8, 2.0f, 7.44, false, false},
         "Karvelin | 1:23.456 | bar 42.4 | row 1337 | scene 2 | 7.4 fps"},
        {{0.0, 0.0, 8, 0.5f, 60.0, true, false},
         "Karvelin | 0:00.000 | bar 1.1 | row 0 | scene 0.5 | 60.0 fps | paused"},
        {{59.9996, 959.99, 8, 1.25f, 30.0, true, true},
         "Karvelin | 1:00.000 | bar 30.4 | row 959 | scene 1.25 | 30.0 fps | paused | loop"},
        {{2.0, 32.0, 4, 3.0f, 1.0, false, true}, "Karvelin | 0:02.000 | bar 3.1 | row 32 | scene 3 | 1.0 fps | loop"},
        {{2.0, 32.0, 4, 3.0f, 1.0, true, false, "gbuffer 91.2, shadow 64.0, shading 172.0, post 29.1, overlay 0.0 ms"},
         "Karvelin | 0:02.000 | bar 3.1 | row 32 | scene 3 | 1.0 fps | paused | gpu gbuffer 91.2, shadow 64.0, "
         "shading 172.0, post 29.1, overlay 0.0 ms"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(statusTitle("Karvelin", c.status), c.title);
}

// One look after each step, in order, on real files; the times are set by
// hand, since two writes in a row may get the same time from the kernel.
TEST(DevDirectoryWatch, ReportsEachNewOrChangedAssetOnceAndNoEditorFiles)
{
    TempDir dir;
    fsys::setAssetSource(fsys::SOURCE_DIR, dir.path().string() + "/");
    namespace fs = std::filesystem;
    fs::path textures = dir.path() / "textures";
    dir.write("textures/a.png", "1");
    dir.write("textures/b.jpg", "1");
    DirectoryWatch watch("textures/", {".png", ".jpg"});
    auto later = [&](const char* name) {
        fs::last_write_time(textures / name, fs::last_write_time(textures / name) + std::chrono::seconds(5));
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> reported;
    };
    const Step steps[] = {
        {"nothing changed", [] {}, {}},
        {"new time", [&] { later("a.png"); }, {"textures/a.png"}},
        {"new size, same time",
         [&] {
             auto time = fs::last_write_time(textures / "b.jpg");
             dir.write("textures/b.jpg", "22");
             fs::last_write_time(textures / "b.jpg", time);
         },
         {"textures/b.jpg"}},
        {"a new file, extension in capitals", [&] { dir.write("textures/c.PNG", "1"); }, {"textures/c.PNG"}},
        {"an editor's files beside them",
         [&] {
             dir.write("textures/a.png.edit", "1");
             dir.write("textures/.a.png.swp", "1");
             dir.write("textures/a.png~", "1");
             dir.write("textures/notes.txt", "1");
         },
         {}},
        // Reported, so that its load fails with a message instead of the name going quiet.
        {"a directory named like an image", [&] { fs::create_directory(textures / "d.png"); }, {"textures/d.png"}},
        {"removed", [&] { fs::remove(textures / "a.png"); }, {}},
        {"written again", [&] { dir.write("textures/a.png", "1"); }, {"textures/a.png"}},
        {"nothing changed again", [] {}, {}},
        {"the directory gone", [&] { fs::remove_all(textures); }, {}},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(watch.changed(), step.reported) << step.what;
    }
}

TEST(DevFileWatch, ReportsEachChangeOnceAndWaitsWhileTheFileIsMissing)
{
    TempDir dir;
    namespace fs = std::filesystem;
    fs::path path = dir.path() / "timeline.txt";
    FileWatch watch(path, true);
    struct Step {
        const char* what;
        std::function<void()> act;
        bool reported;
    };
    const Step steps[] = {
        {"missing", [] {}, false},
        {"written", [&] { dir.write("timeline.txt", "1"); }, true},
        {"nothing changed", [] {}, false},
        {"new size", [&] { dir.write("timeline.txt", "22"); }, true},
        {"removed, as an editor saves", [&] { fs::remove(path); }, false},
        {"a directory in its place", [&] { fs::create_directory(path); }, true},
        {"still the directory", [] {}, false},
        {"written again",
         [&] {
             fs::remove(path);
             dir.write("timeline.txt", "333");
         },
         true},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(watch.changed(), step.reported) << step.what;
    }
    EXPECT_TRUE(FileWatch(path, false).changed()) << "a first look that is a change";
}

// Whatever a reload throws, or a fatal error it meets, becomes one line naming
// the file; the run and the fatal path are as they were afterwards.
TEST(DevReloadGuard, EveryFailureIsOneLineNamingTheFile)
{
    struct Case {
        const char* what;
        std::function<void()> load;
        bool loaded;
        std::string line;
    } cases[] = {
        {"loaded", [] {}, true, ""},
        {"a fatal error", [] { logFatal("Couldn't open file %s", "data/a.png"); }, false,
         "karvelin: textures/a.png: Couldn't open file data/a.png; the previous texture stays\n"},
        {"a timeline error with its file and line", [] { throw TimelineError("bpm must be", 13, "t.txt"); }, false,
         "karvelin: t.txt:13: bpm must be; the previous texture stays\n"},
        {"a timeline error without its file", [] { throw TimelineError("cannot write x.new"); }, false,
         "karvelin: textures/a.png: cannot write x.new; the previous texture stays\n"},
        {"any other exception", [] { throw std::runtime_error("no shaders today"); }, false,
         "karvelin: textures/a.png: no shaders today; the previous texture stays\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        bool loaded = reloadOrReport("textures/a.png", "texture stays", c.load);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(loaded, c.loaded);
        EXPECT_EQ(fatalHook, nullptr);
    }
}

} // namespace
