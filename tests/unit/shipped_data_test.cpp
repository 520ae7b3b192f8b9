// The committed data tree, read with the engine's own readers: every mesh the
// scenes name parses as OBJ triangles of the right size, every texture
// decodes to the pixels another decoder (ImageMagick's) reads, and the music is the length the timeline was written
// for.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "render/image_decoder.h"
#include "render/obj.h"
#include "sync/timeline.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

fs::path dataDir()
{
    const char* source = std::getenv("RUVON_SOURCE_DIR");
    return source ? fs::path(source) / "data" : fs::path(KARVELIN_DATA_DIR);
}

struct Bounds {
    float lo[3] = {1e30f, 1e30f, 1e30f};
    float hi[3] = {-1e30f, -1e30f, -1e30f};
    float size(int axis) const { return hi[axis] - lo[axis]; }
};

// The image as 8-bit RGBA rows, top row first, decoded by ImageMagick.
std::string referenceRgba(const fs::path& path)
{
    std::string command = "convert '" + path.string() + "' -depth 8 rgba:-";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return std::string();
    std::string pixels;
    char chunk[65536];
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe))
        pixels.append(chunk, n);
    return pclose(pipe) == 0 ? pixels : std::string();
}

std::vector<Vertex> parseMesh(const std::string& name)
{
    fs::path path = dataDir() / "meshes" / (name + ".obj");
    return ObjLoader::parse(readFile(path), path.string()).corners();
}

Bounds boundsOf(const std::vector<Vertex>& vertices)
{
    Bounds b;
    for (const Vertex& v : vertices)
        for (int axis = 0; axis < 3; ++axis) {
            b.lo[axis] = std::min(b.lo[axis], v.position[axis]);
            b.hi[axis] = std::max(b.hi[axis], v.position[axis]);
        }
    return b;
}

TEST(ShippedDataTest, MeshesAreTrianglesWithUnitNormalsFacingOut)
{
    for (const char* name : {"shape", "demohus", "titans4b", "face"}) {
        SCOPED_TRACE(name);
        std::vector<Vertex> vertices = parseMesh(name);
        ASSERT_GT(vertices.size(), 0u);
        ASSERT_EQ(vertices.size() % 3, 0u);
        size_t inward = 0;
        for (size_t t = 0; t < vertices.size(); t += 3) {
            const float* a = vertices[t].position;
            const float* b = vertices[t + 1].position;
            const float* c = vertices[t + 2].position;
            float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            float face[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
            float facing = 0;
            for (int k = 0; k < 3; ++k) {
                const float* n = vertices[t + size_t(k)].normal;
                ASSERT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 2e-3f);
                facing += face[0] * n[0] + face[1] * n[1] + face[2] * n[2];
            }
            inward += facing < 0;
        }
        // Counter-clockwise from outside: the winding agrees with the normals
        // (a sliver here and there on a sharp crease is harmless).
        EXPECT_LT(inward, vertices.size() / 3 / 200) << inward << " triangles wound against their normals";
    }
}

TEST(ShippedDataTest, StackedTitansAndTheirColumnsNeverTouch)
{
    Bounds titan = boundsOf(parseMesh("titans4b"));
    EXPECT_LT(titan.size(1), 15.0f);      // the upper titan stands 15 above the lower
    EXPECT_NEAR(titan.lo[1], 0.0f, 0.1f); // on its feet at the row's height
    EXPECT_LT(titan.size(2), 12.0f);      // columns are 12 apart along z
    EXPECT_LT(titan.size(0), 22.0f);      // the two rows are 22 apart in x
}

TEST(ShippedDataTest, TexturesDecodeWithAlphaUnderDistinctNamesToTheirPixels)
{
    const std::set<std::string> required = {"white", "black",    "marble",  "huslight", "a1",    "a2",
                                            "a3",    "titans4b", "adfaces", "credits",  "logo1", "logo2"};
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dataDir() / "textures")) {
        SCOPED_TRACE(entry.path().string());
        EXPECT_TRUE(names.insert(entry.path().stem().string()).second) << "two files share a base name";
        std::string bytes = readFile(entry.path());
        image::Decoded decoded = image::decode(bytes, 4, image::Limits{});
        ASSERT_EQ(decoded.outcome, image::Outcome::Decoded) << decoded.reason;
        EXPECT_GT(decoded.width, 0);
        EXPECT_GT(decoded.height, 0);
        std::string reference = referenceRgba(entry.path());
        ASSERT_EQ(reference.size(), size_t(decoded.width) * size_t(decoded.height) * 4);
        EXPECT_EQ(std::memcmp(reference.data(), decoded.pixels.get(), reference.size()), 0);
    }
    for (const std::string& name : required)
        EXPECT_TRUE(names.count(name)) << name << " is missing";
}

TEST(ShippedDataTest, MusicLastsTheTimelinesThreeHundredThirtySixBeats)
{
    SF_INFO info{};
    SNDFILE* file = sf_open((dataDir() / "music" / "karvelin.ogg").string().c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_close(file);
    EXPECT_EQ(info.channels, 2);
    double seconds = double(info.frames) / info.samplerate;
    double bpm = readTimeline(dataDir() / "sync" / "timeline.txt").bpm;
    EXPECT_NEAR(seconds, 336 * 60.0 / bpm, 0.05);
}

} // namespace
