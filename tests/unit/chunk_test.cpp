// A chunk's record, and the join's checks of the chunks it is given.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "capture/chunk.h"
#include "capture/join.h"
#include "test_support.h"

using capture::ChunkRecord;
using capture::JoinError;
using capture::ProbedChunk;

namespace {

ChunkRecord record(uint64_t first, uint64_t last)
{
    ChunkRecord r;
    r.frames = {first, last};
    r.runFrames = 100;
    r.rate = {30000, 1001};
    r.width = 320;
    r.height = 180;
    r.dataHash = "0123456789abcdef";
    r.musicHash = "fedcba9876543210";
    r.musicStart = 441;
    r.musicPath = "data/music/a tune.ogg";
    return r;
}

ProbedChunk chunk(const std::string& path, uint64_t first, uint64_t last)
{
    return ProbedChunk{path, record(first, last)};
}

ProbedChunk share(const std::string& path, uint64_t index, uint64_t count)
{
    ProbedChunk c = chunk(path, index * 100 / count, (index + 1) * 100 / count - 1);
    c.record.shareIndex = index;
    c.record.shareCount = count;
    return c;
}

// The join's message for these chunks, or "" when they join.
std::string joinError(std::vector<ProbedChunk> chunks)
{
    try {
        capture::orderChunks(std::move(chunks));
    } catch (const JoinError& error) {
        return error.what();
    }
    return "";
}

} // namespace

TEST(ChunkRecord, RoundTripsThroughItsText)
{
    ChunkRecord r = record(30, 59);
    r.shareIndex = 1;
    r.shareCount = 3;
    std::string text = capture::formatChunkRecord(r);
    auto back = capture::parseChunkRecord(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(capture::formatChunkRecord(*back), text);
    EXPECT_EQ(back->musicPath, "data/music/a tune.ogg");
    EXPECT_EQ(back->rate, (capture::Rate{30000, 1001}));
    EXPECT_EQ(back->frames.first, 30u);
    EXPECT_EQ(back->shareCount, 3u);
}

TEST(ChunkRecord, DamagedRecordsAreRefused)
{
    std::string good = capture::formatChunkRecord(record(0, 9));
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    for (const std::string& text :
         {std::string(""), std::string("version=1"), good.substr(0, good.find(" music=")),
          replaced("version=1", "version=2"), replaced("frames=0-9", "frames=9-0"), replaced("frames=0-9", "frames=0"),
          replaced("rate=30000/1001", "rate=0/1"), replaced("size=320x180", "size=320xx"),
          replaced("music_start=441", "music_start=-1"), replaced("run_frames=100", "run_frames=a")})
        EXPECT_FALSE(capture::parseChunkRecord(text)) << text;
}

TEST(ChunkRecord, HashSeesEveryBitOfEveryByte)
{
    // Whole words and the tail alike: one bit flipped anywhere, the top bit of
    // a word's last byte too, changes the hash.
    std::string bytes(75, 'x');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 37);
    auto hash = [](const std::string& text) {
        capture::Hash h;
        h.add(text.data(), text.size());
        return h.hex();
    };
    std::string original = hash(bytes);
    for (size_t at : {size_t{0}, size_t{7}, size_t{8}, size_t{39}, size_t{71}, size_t{72}, size_t{74}})
        for (int bit : {0, 3, 7}) {
            std::string changed = bytes;
            changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
            EXPECT_NE(hash(changed), original) << "byte " << at << ", bit " << bit;
        }
}

TEST(ChunkRecord, TreeHashSeesNamesAndContents)
{
    TempDir dir;
    auto write = [&](const std::string& name, const std::string& content) {
        std::filesystem::create_directories((dir.path() / name).parent_path());
        std::ofstream(dir.path() / name, std::ios::binary) << content;
    };
    write("a/one.txt", "1");
    write("two.txt", "2");
    std::string first = capture::hashTree(dir.path().string());
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(capture::hashTree(dir.path().string()), first);
    write("two.txt", "3");
    std::string changed = capture::hashTree(dir.path().string());
    EXPECT_NE(changed, first);
    std::filesystem::rename(dir.path() / "two.txt", dir.path() / "three.txt");
    EXPECT_NE(capture::hashTree(dir.path().string()), changed);
    EXPECT_EQ(capture::hashTree((dir.path() / "missing").string()), "");
    EXPECT_EQ(capture::hashFile((dir.path() / "a/one.txt").string()),
              capture::hashFile((dir.path() / "a/one.txt").string()));
}

TEST(JoinChecks, ChunksInAnyOrderCoveringTheirRangeOnceJoin)
{
    auto ordered = capture::orderChunks({chunk("c.mkv", 8, 99), chunk("a.mkv", 0, 0), chunk("b.mkv", 1, 7)});
    ASSERT_EQ(ordered.size(), 3u);
    EXPECT_EQ(ordered[0].path, "a.mkv");
    EXPECT_EQ(ordered[1].path, "b.mkv");
    EXPECT_EQ(ordered[2].path, "c.mkv");
    EXPECT_EQ(joinError({share("2.mkv", 2, 3), share("0.mkv", 0, 3), share("1.mkv", 1, 3)}), "");
    // A middle stretch alone, from ranges.
    EXPECT_EQ(joinError({chunk("b.mkv", 40, 49), chunk("a.mkv", 30, 39)}), "");
}

TEST(JoinChecks, GapsOverlapsMissingChunksAndMismatchesAreNamed)
{
    struct Case {
        const char* what;
        std::vector<ProbedChunk> chunks;
        const char* message;
    };
    ProbedChunk otherRate = chunk("r.mkv", 10, 19);
    otherRate.record.rate = {30, 1};
    ProbedChunk otherSize = chunk("s.mkv", 10, 19);
    otherSize.record.width = 640;
    ProbedChunk otherData = chunk("d.mkv", 10, 19);
    otherData.record.dataHash = "1111111111111111";
    ProbedChunk otherMusic = chunk("m.mkv", 10, 19);
    otherMusic.record.musicHash = "2222222222222222";
    ProbedChunk otherStart = chunk("t.mkv", 10, 19);
    otherStart.record.musicStart = 0;
    const Case cases[] = {
        {"gap",
         {chunk("a.mkv", 0, 9), chunk("b.mkv", 12, 20)},
         "frames 10-11 are missing: no chunk holds them (they fall between a.mkv and b.mkv)"},
        {"one frame gap", {chunk("b.mkv", 11, 20), chunk("a.mkv", 0, 9)}, "frame 10 is missing"},
        {"overlap", {chunk("a.mkv", 0, 10), chunk("b.mkv", 9, 20)}, "frames 9-10 are in both a.mkv and b.mkv"},
        {"twice", {chunk("a.mkv", 0, 9), chunk("a2.mkv", 0, 9)}, "frames 0-9 are in both a.mkv and a2.mkv"},
        {"missing chunk",
         {share("0.mkv", 0, 4), share("1.mkv", 1, 4), share("3.mkv", 3, 4)},
         "chunk 2 of 4 (frames 50-74) is missing"},
        {"missing last chunk", {share("0.mkv", 0, 2)}, "chunk 1 of 2 (frames 50-99) is missing"},
        {"rate",
         {chunk("a.mkv", 0, 9), otherRate},
         "a.mkv and r.mkv were not made alike: rate 30000/1001 fps against 30"},
        {"size", {chunk("a.mkv", 0, 9), otherSize}, "size 320x180 against 640x180"},
        {"data", {chunk("a.mkv", 0, 9), otherData}, "made from different data"},
        {"music", {chunk("a.mkv", 0, 9), otherMusic}, "made with different music"},
        {"start", {chunk("a.mkv", 0, 9), otherStart}, "the music started at audio frame 441 against 0"},
        {"none", {}, "no chunks to join"},
    };
    for (const Case& c : cases)
        EXPECT_NE(joinError(c.chunks).find(c.message), std::string::npos) << c.what << ": " << joinError(c.chunks);
}
