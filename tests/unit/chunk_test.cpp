// A chunk's record, and the join's checks of the chunks it is given.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "capture/chunk.h"
#include "capture/join.h"
#include "capture/matroska.h"
#include "test_support.h"

using capture::ChunkRecord;
using capture::JoinError;
using capture::ProbedChunk;

namespace {

// Tests the text record a chunk carries, the survey that decides whether chunks join, and the
// reader that finds a record inside a Matroska file. The join tests build chunks in memory with
// chunk and share, change a field or leave one out, and compare the problems that surveyChunks
// reports. The reader tests assemble files from nested ebml elements, write them to a temporary
// directory and read them back, whole, cut or altered. Helpers agree on a run of 100 frames at
// 320x180, so a change to one of those numbers has to be made in record, share and videoTrack
// together.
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
    r.program = "1.2.0";
    r.build = "00112233aabbccdd";
    r.renderer = "Mesa; llvmpipe (LLVM 15.0.6, 256 bits); 4.5 (Core Profile) Mesa 22.3.6";
    return r;
}

ProbedChunk chunk(const std::string& path, uint64_t first, uint64_t last)
{
    return ProbedChunk{path, record(first, last)};
}

// Share INDEX of COUNT starts at index * 100 / count and ends one before the next share's start,
// so neighbours touch whatever the rounding. Of 3 shares that gives 0-32, 33-65 and 66-99. The 100
// has to stay equal to runFrames in record.
ProbedChunk share(const std::string& path, uint64_t index, uint64_t count)
{
    ProbedChunk c = chunk(path, index * 100 / count, (index + 1) * 100 / count - 1);
    c.record.shareIndex = index;
    c.record.shareCount = count;
    return c;
}

// The join's problems with these chunks, one a line, or "" when they join.
std::string joinError(std::vector<ProbedChunk> chunks, const capture::WantedRun& run = {})
{
    capture::Survey survey;
    // An empty WantedRun asks for the whole run and takes what it compares against from the chunks
    // themselves.
    capture::surveyChunks(std::move(chunks), run, survey);
    std::string all;
    for (const std::string& problem : survey.problems)
        all += problem + "\n";
    return all;
}

// The survey's chunks in frame order. Its problems are dropped here, and a survey that found some
// can have an empty list, so check the size before indexing.
std::vector<ProbedChunk> ordered(std::vector<ProbedChunk> chunks)
{
    capture::Survey survey;
    capture::surveyChunks(std::move(chunks), {}, survey);
    return survey.ordered;
}

// A Matroska file built element by element, as ffmpeg lays out a chunk.
std::string ebml(uint32_t id, const std::string& body)
{
    // An element is its id, its size and its body. The id is written without leading zero bytes:
    // 0xA3 takes one byte, 0x4286 two. A zero byte after the first would still be written, because
    // the shifted value includes the bytes above it.
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        if (id >> shift)
            bytes += static_cast<char>(id >> shift & 0xff);
    // An eight-byte size, as ffmpeg writes the ones it fills in later.
    bytes += '\x01';
    // The leading 0x01 says that seven more bytes of size follow, highest first. An element's
    // header is therefore its id plus 8 bytes, which the offsets in the tests below count on.
    for (int shift = 48; shift >= 0; shift -= 8)
        bytes += static_cast<char>(body.size() >> shift & 0xff);
    return bytes + body;
}

// A number takes eight bytes whatever its value, so an element that holds one keeps its length
// when the value changes.
std::string ebmlNumber(uint32_t id, uint64_t value)
{
    std::string bytes;
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes += static_cast<char>(value >> shift & 0xff);
    return ebml(id, bytes);
}

const std::string ebmlHeader = ebml(0x1A45DFA3, ebmlNumber(0x4286, 1) + ebml(0x4282, "matroska"));

// One video track of 320x180, the size that record writes. The codec's private data is left out
// altogether when there is none, not written as an empty element.
std::string videoTrack(const std::string& codec, const std::string& codecPrivate = "")
{
    return ebml(0xAE,
                ebmlNumber(0xD7, 1) + ebmlNumber(0x83, 1) + ebml(0x86, codec)
                    + (codecPrivate.empty() ? "" : ebml(0x63A2, codecPrivate))
                    + ebml(0xE0, ebmlNumber(0xB0, 320) + ebmlNumber(0xBA, 180)));
}

std::string simpleTag(const std::string& name, const std::string& value)
{
    return ebml(0x67C8, ebml(0x45A3, name) + ebml(0x4487, value));
}

// The file's own tags, then a track's (which are not the file's).
std::string chunkTags(const std::string& record)
{
    // An empty target makes a tag the file's own, and a target with a number in it ties the second
    // tag to a track. The reader has to tell them apart by that alone, as both sit in the same
    // list.
    return ebml(0x1254C367,
                ebml(0x7373, ebml(0x63C0, "") + simpleTag("KARVELIN_CHUNK", record))
                    + ebml(0x7373, ebml(0x63C0, ebmlNumber(0x63C5, 7)) + simpleTag("DURATION", "1s")));
}

// Stands in for the frames: the bytes are filler, since reading the head doesn't decode any.
std::string cluster()
{
    return ebml(0x1F43B675, ebmlNumber(0xE7, 0) + ebml(0xA3, std::string(40, 'f')));
}

std::string segment(const std::string& body)
{
    return ebml(0x18538067, body);
}

// Filler to skip comes first, then the tracks, the tags and the frames. The default record is
// enough for readMatroskaHead, which returns tags as plain text, but readChunkHead refuses it.
std::string chunkFile(const std::string& tracks = ebml(0x1654AE6B, videoTrack("V_FFV1")),
                      const std::string& record = "frames=0-1")
{
    return ebmlHeader + segment(ebml(0xEC, std::string(20, '\0')) + tracks + chunkTags(record) + cluster());
}

// The head read, or the reader's error.
std::optional<capture::MatroskaHead> head(const TempDir& dir, const std::string& bytes, std::string& error)
{
    // The callers reuse one string, and an old message left in it would hide a failure that gives
    // no reason.
    error.clear();
    return capture::readMatroskaHead(dir.write("chunk.mkv", bytes).string(), error);
}

} // namespace

TEST(ChunkRecord, RoundTripsThroughItsText)
{
    ChunkRecord r = record(30, 59);
    // Frames 30-59 are not share 1 of 3 of this run (33-65), and the record still parses: the
    // parser doesn't compare the frames with the share.
    r.shareIndex = 1;
    r.shareCount = 3;
    std::string text = capture::formatChunkRecord(r);
    auto back = capture::parseChunkRecord(text);
    ASSERT_TRUE(back) << text;
    // Comparing the text again covers every field that is written, beyond those picked out below.
    EXPECT_EQ(capture::formatChunkRecord(*back), text);
    EXPECT_EQ(back->musicPath, "data/music/a tune.ogg");
    EXPECT_EQ(back->rate, (capture::Rate{30000, 1001}));
    EXPECT_EQ(back->frames.first, 30u);
    EXPECT_EQ(back->shareCount, 3u);
    // Blanks and per cents in the renderer's name stay in their word.
    EXPECT_EQ(back->renderer, "Mesa; llvmpipe (LLVM 15.0.6, 256 bits); 4.5 (Core Profile) Mesa 22.3.6");
    EXPECT_EQ(back->build, "00112233aabbccdd");
    // These are characters the record's own text gives a meaning to: blanks part its words, =
    // parts a key from its value and % starts an escape. They have to come back unchanged.
    r.renderer = "100% = odd\tname";
    back = capture::parseChunkRecord(capture::formatChunkRecord(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->renderer, r.renderer);
}

TEST(ChunkRecord, DamagedRecordsAreRefused)
{
    std::string good = capture::formatChunkRecord(record(0, 9));
    // Changes the first match only. If the text isn't there, find gives npos and replace throws,
    // so a record whose wording has changed fails the test instead of passing it with nothing
    // replaced.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Each row is a good record with one thing wrong. Some values are bad only beside another:
    // run_frames=9 can't hold frames 0-9, whose last frame needs a run of 10, and chunk=3/3 is
    // past the last index, 2. Others are just outside a limit, such as 100001 chunks or 4294967296
    // frames (2^32).
    for (const std::string& text :
         {std::string(""), std::string("version=2"), good.substr(0, good.find(" music=")),
          replaced("version=2", "version=1"), replaced("version=2", "version=3"), replaced("codec=ffv1", "codec=vp9"),
          replaced("build=00112233aabbccdd ", ""), replaced("renderer=Mesa;", "renderer=Mesa%;"),
          // A run, a split or a place in it no capture makes.
          replaced("run_frames=100", "run_frames=0"), replaced("run_frames=100", "run_frames=9"),
          replaced("run_frames=100", "run_frames=4294967296"), replaced("version=2", "version=2 chunk=0/0"),
          replaced("version=2", "version=2 chunk=3/3"), replaced("version=2", "version=2 chunk=0/100001"), replaced("frames=0-9", "frames=9-0"), replaced("frames=0-9", "frames=0"),
          replaced("rate=30000/1001", "rate=0/1"), replaced("size=320x180", "size=320xx"),
          replaced("music_start=441", "music_start=-1"), replaced("run_frames=100", "run_frames=a")})
        EXPECT_FALSE(capture::parseChunkRecord(text)) << text;
}

TEST(ChunkRecord, HashSeesEveryBitOfEveryByte)
{
    // Whole words and the tail alike: one bit flipped anywhere, the top bit of
    // a word's last byte too, changes the hash.
    std::string bytes(75, 'x');
    // 37 is odd, so the 75 bytes all differ, and a hash that mixed up positions couldn't hide
    // behind equal ones.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 37);
    auto hash = [](const std::string& text) {
        capture::Hash h;
        h.add(text.data(), text.size());
        return h.hex();
    };
    std::string original = hash(bytes);
    // 75 bytes are nine words of eight and a tail of three. Bytes 0 and 7 are the ends of the
    // first word, 8 starts the second, 39 and 71 end later words, and 72 and 74 are the ends of
    // the tail.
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
        // The stream is a temporary, closed at the end of this statement, so the content is on
        // disk before anything is hashed.
        std::ofstream(dir.path() / name, std::ios::binary) << content;
    };
    write("a/one.txt", "1");
    write("two.txt", "2");
    std::string first = capture::hashTree(dir.path().string());
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(capture::hashTree(dir.path().string()), first);
    // The new content is as long as the old, so a hash of names and sizes alone would not notice.
    write("two.txt", "3");
    std::string changed = capture::hashTree(dir.path().string());
    EXPECT_NE(changed, first);
    // The contents stay the same and the name changes, and that must be enough to change the hash.
    std::filesystem::rename(dir.path() / "two.txt", dir.path() / "three.txt");
    EXPECT_NE(capture::hashTree(dir.path().string()), changed);
    // A directory that isn't there gives an empty string and not the hash of an empty tree.
    EXPECT_EQ(capture::hashTree((dir.path() / "missing").string()), "");
    EXPECT_EQ(capture::hashFile((dir.path() / "a/one.txt").string()),
              capture::hashFile((dir.path() / "a/one.txt").string()));
}

TEST(JoinChecks, ChunksInAnyOrderCoveringTheirRangeOnceJoin)
{
    // Handed over out of order, and the first chunk is a single frame, 0-0.
    auto chunks = ordered({chunk("c.mkv", 8, 99), chunk("a.mkv", 0, 0), chunk("b.mkv", 1, 7)});
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].path, "a.mkv");
    EXPECT_EQ(chunks[1].path, "b.mkv");
    EXPECT_EQ(chunks[2].path, "c.mkv");
    EXPECT_EQ(joinError({share("2.mkv", 2, 3), share("0.mkv", 0, 3), share("1.mkv", 1, 3)}), "");
    // A middle stretch alone, when asked for.
    capture::WantedRun middle;
    // Without the range these two would be refused, since the run has 100 frames and 0-29 and
    // 50-99 are not here.
    middle.range = capture::FrameRange{30, 49};
    EXPECT_EQ(joinError({chunk("b.mkv", 40, 49), chunk("a.mkv", 30, 39)}, middle), "");
}

TEST(JoinChecks, GapsOverlapsMissingChunksAndMismatchesAreNamed)
{
    struct Case {
        const char* what;
        std::vector<ProbedChunk> chunks;
        const char* message;
    };
    // The chunks that differ lie inside a.mkv's frames 0-99, so they may cause other problems too.
    // The rows look for their one message among whatever is reported.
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
    // Missing frames are named by share when the chunks carry one: chunk 2 of 4 is frames 50-74,
    // from 2 * 100 / 4 to 3 * 100 / 4 - 1. Chunks without a share are named by the frames between
    // them and the files on either side.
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
        {"rate", {chunk("a.mkv", 0, 99), otherRate},
         "r.mkv does not belong to this run: rate 30 fps against 30000/1001 (a.mkv's last); render it again"},
        {"size", {chunk("a.mkv", 0, 99), otherSize}, "size 640x180 against 320x180"},
        {"data", {chunk("a.mkv", 0, 99), otherData}, "data/ (hash) 1111111111111111 against 0123456789abcdef"},
        {"music", {chunk("a.mkv", 0, 99), otherMusic}, "music data/music/a tune.ogg 2222222222222222 against"},
        {"start", {chunk("a.mkv", 0, 99), otherStart}, "start (audio frame) 0 against 441"},
        {"partial", {chunk("a.mkv", 0, 49)}, "frames 50-99 are missing: no chunk holds them (they come after a.mkv)"},
        {"none", {}, "no chunks to join"},
    };
    for (const Case& c : cases)
        EXPECT_NE(joinError(c.chunks).find(c.message), std::string::npos) << c.what << ": " << joinError(c.chunks);
}

TEST(JoinChecks, EveryChunkIsCheckedAgainstTheRunAndEveryProblemIsNamed)
{
    // A stale chunk from a run at another size, one of another build, one of
    // another renderer, and a missing one: all named at once, with the shares
    // to render again.
    std::vector<ProbedChunk> chunks{share("0.mkv", 0, 4), share("1.mkv", 1, 4), share("2.mkv", 2, 4)};
    chunks[0].record.width = 160;
    chunks[1].record.build = "ffffffffffffffff";
    chunks[2].record.renderer = "NVIDIA Corporation; GeForce; 4.6.0";
    capture::WantedRun run;
    // The size is given by the run, so the first chunk is judged against it like the others. The
    // build and renderer are not given, and those are taken from the first chunk, even though its
    // own size is wrong.
    run.width = 320;
    run.height = 180;
    capture::Survey survey;
    // Passed as a copy, because the same chunks are changed and surveyed again below.
    capture::surveyChunks(chunks, run, survey);
    ASSERT_EQ(survey.problems.size(), 4u) << joinError(chunks, run);
    EXPECT_EQ(survey.problems[0], "0.mkv does not belong to this run: size 160x180 against 320x180 (the run's last); "
                                  "render it again");
    EXPECT_NE(survey.problems[1].find("1.mkv does not belong to this run: build (hash) ffffffffffffffff against "
                                      "00112233aabbccdd (0.mkv's last)"),
              std::string::npos);
    EXPECT_NE(survey.problems[2].find("renderer \"NVIDIA Corporation; GeForce; 4.6.0\" against \"Mesa; llvmpipe"),
              std::string::npos);
    EXPECT_NE(survey.problems[3].find("chunk 3 of 4 (frames 75-99) is missing"), std::string::npos);
    // Chunks that don't belong are to be rendered again just like the one that is missing: 0, 1
    // and 2 for their mismatches and 3 for its absence.
    EXPECT_EQ(capture::indexList(survey.retake), "0-3");
    // With any problem here nothing is handed on to join, not even the chunks that had passed.
    EXPECT_TRUE(survey.ordered.empty());

    // Mixed builds and renderers join when allowed; the size still counts.
    run.allowMixed = true;
    // Puts the size right but leaves the other build and renderer in place, so the empty result
    // below comes from allowMixed.
    chunks[0].record.width = 320;
    chunks.push_back(share("3.mkv", 3, 4));
    EXPECT_EQ(joinError(chunks, run), "");
    chunks[3].record.height = 90;
    EXPECT_NE(joinError(chunks, run).find("3.mkv does not belong to this run: size 320x90 against 320x180"),
              std::string::npos);
}

TEST(JoinChecks, TheWholeRunOrExactlyTheRangeAskedFor)
{
    struct Case {
        const char* what;
        std::optional<capture::FrameRange> range;
        std::vector<ProbedChunk> chunks;
        const char* problem; // "" when they join
    };
    // With no range the whole run, 0-99, must be covered. With one, a chunk lying wholly beyond it
    // is reported as outside, and one that crosses its end as holding more; a chunk is not trimmed
    // to fit. Frame 100 is already past a run of 100 frames.
    const Case cases[] = {
        {"whole run", {}, {chunk("a.mkv", 0, 49), chunk("b.mkv", 50, 99)}, ""},
        {"half of it", {}, {chunk("a.mkv", 0, 49)}, "frames 50-99 are missing"},
        {"its start missing", {}, {chunk("b.mkv", 50, 99)}, "frames 0-49 are missing: no chunk holds them (they come "
                                                            "before b.mkv)"},
        {"a range", capture::FrameRange{0, 49}, {chunk("a.mkv", 0, 49)}, ""},
        {"a chunk past the range", capture::FrameRange{0, 49}, {chunk("a.mkv", 0, 49), chunk("b.mkv", 50, 99)},
         "b.mkv holds frames 50-99, outside the frames joined (frames 0-49)"},
        {"a chunk across its end", capture::FrameRange{0, 59}, {chunk("a.mkv", 0, 49), chunk("b.mkv", 50, 99)},
         "b.mkv holds frames 50-99, more than the frames joined (frames 0-59)"},
        {"a range past the run", capture::FrameRange{0, 100}, {chunk("a.mkv", 0, 99)},
         "the range 0-100 goes past the run's end: it has 100 frames"},
    };
    for (const Case& c : cases) {
        capture::WantedRun run;
        run.range = c.range;
        std::string problems = joinError(c.chunks, run);
        // A row that should join must report nothing at all. Looking for an empty message would
        // pass whatever was reported.
        if (*c.problem == '\0')
            EXPECT_EQ(problems, "") << c.what;
        else
            EXPECT_NE(problems.find(c.problem), std::string::npos) << c.what << ": " << problems;
    }
}

TEST(JoinChecks, IndicesToRenderAgainAreListedAsASchedulerTakesThem)
{
    EXPECT_EQ(capture::indexList({}), "");
    EXPECT_EQ(capture::indexList({3}), "3");
    // Neighbouring indices fold into a range, two being enough, and the rest stay single.
    EXPECT_EQ(capture::indexList({3, 7, 12, 13, 14}), "3,7,12-14");
    EXPECT_EQ(capture::indexList({0, 1, 3, 4}), "0-1,3-4");

    // A split of many: every index listed, a few lines of frames.
    capture::Survey survey;
    // Share 0 of 100 is frame 0 alone, which leaves 99 chunks missing.
    capture::surveyChunks({share("0.mkv", 0, 100)}, {}, survey);
    EXPECT_EQ(capture::indexList(survey.retake), "1-99");
    // Twenty lines name a chunk each and the last one sums up the other 79. The list of indices
    // above is not shortened.
    ASSERT_EQ(survey.problems.size(), 21u);
    EXPECT_EQ(survey.problems.back(), "and 79 more chunks of 100 are missing");
}

TEST(MatroskaHead, TracksTheFilesOwnTagsAndItsEnd)
{
    TempDir dir;
    std::string error;
    std::string whole = chunkFile();
    auto read = head(dir, whole, error);
    ASSERT_TRUE(read) << error;
    // Stops the test here if there is no track, as the lines below index the first one.
    ASSERT_EQ(read->tracks.size(), 1u);
    EXPECT_EQ(read->tracks[0].type, 1u);
    EXPECT_EQ(read->tracks[0].codec, "V_FFV1");
    EXPECT_EQ(read->tracks[0].width, 320u);
    EXPECT_EQ(read->tracks[0].height, 180u);
    // The track's DURATION is not the file's.
    EXPECT_EQ(read->tags, (std::map<std::string, std::string>{{"KARVELIN_CHUNK", "frames=0-1"}}));
    EXPECT_EQ(read->fileSize, whole.size());
    // The segment is the last thing in the file, so a finished file ends exactly where its segment
    // does. An end beyond the file's size means that it was cut.
    EXPECT_EQ(read->segmentEnd, std::optional<uint64_t>(whole.size()));

    // Older ffmpeg: FFV1 as a Video for Windows codec, its letters at byte 16 of a BITMAPINFOHEADER.
    std::string header = std::string(16, '\0') + "FFV1" + std::string(20, '\0');
    read = head(dir, chunkFile(ebml(0x1654AE6B, videoTrack("V_MS/VFW/FOURCC", header))), error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->tracks[0].fourcc, "FFV1");

    // A writer that has not finished leaves the segment's size unknown.
    std::string open = whole;
    // Skips the segment's four id bytes to reach its eight size bytes.
    size_t size = open.find("\x18\x53\x80\x67") + 4;
    // A size with every bit set after the length marker means unknown in EBML. It replaces eight
    // bytes with eight, so nothing after it moves.
    open.replace(size, 8, "\x01\xff\xff\xff\xff\xff\xff\xff");
    read = head(dir, open, error);
    ASSERT_TRUE(read) << error;
    // An unknown end is left empty instead of being filled in with the file's size.
    EXPECT_FALSE(read->segmentEnd);
}

TEST(MatroskaHead, TagsAfterTheFramesAreFoundThroughTheSeekHead)
{
    TempDir dir;
    std::string tracks = ebml(0x1654AE6B, videoTrack("V_FFV1"));
    std::string tags = chunkTags("frames=5-9");
    // The seek head's size is fixed whatever the position it holds.
    auto seekHead = [](uint64_t position) {
        // An entry pairs the id of an element with its position. The seek head comes to 58 bytes
        // with any position in it, so it can be measured with 0 first and built with the real one
        // later.
        return ebml(0x114D9B74, ebml(0x4DBB, ebmlNumber(0x53AB, 0x1254C367) + ebmlNumber(0x53AC, position)));
    };
    // Positions count from the start of the segment's body, not of the file, so the EBML header
    // and the segment's own id and size are left out.
    uint64_t tagsAt = seekHead(0).size() + tracks.size() + cluster().size();
    std::string error;
    auto read = head(dir, ebmlHeader + segment(seekHead(tagsAt) + tracks + cluster() + tags), error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->tags.at("KARVELIN_CHUNK"), "frames=5-9");
    // A seek head pointing elsewhere than at tags is damage.
    EXPECT_FALSE(head(dir, ebmlHeader + segment(seekHead(tagsAt - 1) + tracks + cluster() + tags), error));
    // One byte early lands on the last byte of the cluster, which is not where a tags element
    // begins.
    EXPECT_NE(error.find("damaged at byte"), std::string::npos) << error;
}

TEST(MatroskaHead, ForeignAndDamagedFilesSayWhat)
{
    TempDir dir;
    std::string whole = chunkFile();
    std::string tracks = ebml(0x1654AE6B, videoTrack("V_FFV1"));
    std::string damagedTracks = tracks;
    // Past the tracks' id (4) and size (8), byte 12 is the track entry's id and byte 13 its length
    // marker. Byte 14 is the highest byte of the entry's size, so 0x7f makes it far larger than
    // its parent.
    damagedTracks[4 + 8 + 2] = '\x7f'; // the track entry's size runs past its parent's end
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
    };
    // Two kinds of refusal: files that are something else, among them sound EBML with another
    // document type, and Matroska files that break off or don't add up. The second kind gives a
    // byte, and where a segment was due that is the first byte after the header. The cut at 30
    // bytes falls inside the filler element.
    const Case cases[] = {
        {"empty", "", "it is empty"},
        {"text", "ffconcat version 1.0\n", "it is not a Matroska file"},
        {"another EBML type", ebml(0x1A45DFA3, ebml(0x4282, "nonsense")) + segment(""), "it is not a Matroska file"},
        {"no segment", ebmlHeader + tracks,
         "its Matroska header is damaged at byte " + std::to_string(ebmlHeader.size())},
        {"a child past its parent", ebmlHeader + segment(damagedTracks), "its Matroska header is damaged at byte"},
        {"cut in the header", whole.substr(0, ebmlHeader.size() + 30), "its Matroska header is damaged at byte"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(head(dir, c.bytes, error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
    std::string error;
    // A file that can't be opened has its own message, apart from that of an empty one.
    EXPECT_FALSE(capture::readMatroskaHead((dir.path() / "missing.mkv").string(), error));
    EXPECT_NE(error.find("can't read it"), std::string::npos) << error;
}

TEST(ChunkHead, ARecordIsCheckedAgainstTheFileItSitsIn)
{
    // The record's codec and size against the file's one video track; an
    // older record is named as such.
    TempDir dir;
    ChunkRecord h264 = record(0, 9);
    h264.codec = "h264";
    ChunkRecord odd = h264;
    // The record says 319 and the track 320, and they agree for H.264 because the width is rounded
    // up to a pair. The height, 180, is even already.
    odd.width = 319; // H.264 codes whole pairs of pixels
    std::string ffv1Track = ebml(0x1654AE6B, videoTrack("V_FFV1"));
    std::string avcTrack = ebml(0x1654AE6B, videoTrack("V_MPEG4/ISO/AVC"));
    std::string v2 = capture::formatChunkRecord(record(0, 9));
    // Swaps just the first word, so the rest is a sound record and the version alone makes it an
    // older one.
    std::string v1 = "version=1" + v2.substr(v2.find(' '));
    struct Case {
        const char* what;
        std::string bytes;
        const char* problem; // "" when it is a chunk
    };
    // The record and the track vary separately. An h264 record over an FFV1 track is refused
    // although each is fine by itself. Text that isn't a record is quoted in the message, while an
    // older version gets advice to render again.
    const Case cases[] = {
        {"an FFV1 chunk", chunkFile(ffv1Track, v2), ""},
        {"an H.264 chunk", chunkFile(avcTrack, capture::formatChunkRecord(h264)), ""},
        {"an odd size coded even", chunkFile(avcTrack, capture::formatChunkRecord(odd)), ""},
        {"a record of another codec", chunkFile(ffv1Track, capture::formatChunkRecord(h264)),
         "a chunk holds one video stream of the codec its record names (h264)"},
        {"an older record", chunkFile(ffv1Track, v1), "was made by an older karvelin (record version 1): render it again"},
        {"no record", chunkFile(ffv1Track, "frames=0-1"), "has a chunk record this join can't read: frames=0-1"},
    };
    for (const Case& c : cases) {
        std::string problem;
        auto head = capture::readChunkHead(dir.write("chunk.mkv", c.bytes).string(), problem);
        if (*c.problem == '\0') {
            EXPECT_TRUE(head) << c.what << ": " << problem;
            if (head) {
                // The files built here run to the end of their segment, so none may be reported as
                // incomplete.
                EXPECT_FALSE(head->incomplete) << c.what;
            }
        } else {
            EXPECT_FALSE(head) << c.what;
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
        }
    }
    ChunkRecord small = record(0, 9);
    // FFV1 gets no allowance for rounding, and this is half the track's width in any case.
    small.width = 160;
    std::string problem;
    EXPECT_FALSE(capture::readChunkHead(dir.write("chunk.mkv", chunkFile(ffv1Track, capture::formatChunkRecord(small)))
                                            .string(),
                                        problem));
    EXPECT_NE(problem.find("holds 320x180 frames, but its record says 160x180"), std::string::npos) << problem;
}

TEST(MatroskaHead, EveryCutAndEveryChangedByteIsSafe)
{
    // A file cut anywhere is refused or reads as cut (its segment ends past
    // the file); no byte changed anywhere reads past the file (the sanitizer
    // build watches that).
    TempDir dir;
    std::string whole = chunkFile();
    std::string error;
    // A cut before the frames leaves the head itself short and is refused. One inside the cluster
    // leaves the tracks and tags readable, and then the segment's end, which lies past the
    // shortened file, is what gives the cut away.
    for (size_t length = 0; length < whole.size(); ++length) {
        auto read = head(dir, whole.substr(0, length), error);
        if (read)
            EXPECT_TRUE(!read->segmentEnd || *read->segmentEnd > read->fileSize) << "cut at " << length;
        else
            EXPECT_FALSE(error.empty()) << "cut at " << length;
    }
    // Where a byte leads an EBML size, 0x40 announces two bytes and 0x01 eight, 0xff is an unknown
    // size in one byte, and 0 gives no length below nine. The changes so reach lengths and nesting
    // as well as values.
    for (size_t at = 0; at < whole.size(); ++at)
        for (char value : {'\0', '\x01', '\x40', '\xff'}) {
            std::string changed = whole;
            changed[at] = value;
            auto read = head(dir, changed, error);
            // Either outcome will do, since many changes leave a readable head, and some write the
            // value that was there before. What may not happen is a refusal with no message.
            EXPECT_TRUE(read || !error.empty()) << "byte " << at;
        }
}
