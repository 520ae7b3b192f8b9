// The shipped demo's picture: the real demo object on the repository's data,
// drawn at pinned moments of every scene (overlays, flashes and fades too) into
// a 320x180 window and compared with the images committed in tests/pictures/.
// A channel may differ by 2 of 255; anything more fails, and the frame drawn
// is saved beside the build's tests as <name>.png for a look.
//
// RUVON_WRITE_PICTURES=1 writes the references from the code as it is instead.
#include <gtest/gtest.h>

#include <tcl.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "binding/package.h"
#include "audio/audio_system.h"
#include "audio/song.h"
#include "demo/karvelin.h"
#include "demo_moments.h"
#include "display_lock.h"
#include "fsys/fsys.h"
#include "render/image_decoder.h"
#include "test_support.h"
#include "window/window.h"

namespace {

// zlib at its best level instead of stb's own deflate: the grain of the
// pictures makes them large, a third larger with stb's.
unsigned char* deflateBest(unsigned char* data, int length, int* outLength, int)
{
    uLongf size = compressBound(uLong(length));
    auto* out = static_cast<unsigned char*>(malloc(size));
    if (out && compress2(out, &size, data, uLong(length), Z_BEST_COMPRESSION) == Z_OK) {
        *outLength = int(size);
        return out;
    }
    free(out);
    return nullptr;
}

} // namespace

#define STBIW_ZLIB_COMPRESS deflateBest
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

namespace fs = std::filesystem;

namespace {

constexpr int width = 320;
constexpr int height = 180;
constexpr int tolerance = 2;

const fs::path sourceDir = RUVON_TEST_SOURCE_DIR;
const fs::path dataDir = sourceDir / "data";
const fs::path referenceDir = sourceDir / "tests" / "pictures";
const fs::path actualDir = fs::path(RUVON_TEST_BINARY_DIR) / "tests" / "pictures";

// Packed RGB rows, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

Picture readScreen()
{
    Picture picture{width, height, std::vector<unsigned char>(size_t(width) * height * 3)};
    std::vector<unsigned char> bottomUp(picture.rgb.size());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, bottomUp.data());
    const size_t row = size_t(width) * 3;
    for (int y = 0; y < height; ++y)
        std::copy_n(bottomUp.data() + size_t(height - 1 - y) * row, row, picture.rgb.data() + size_t(y) * row);
    return picture;
}

bool writePng(const fs::path& path, const Picture& picture)
{
    fs::create_directories(path.parent_path());
    const fs::path part = path.string() + ".part";
    if (!stbi_write_png(part.string().c_str(), picture.width, picture.height, 3, picture.rgb.data(), picture.width * 3))
        return false;
    fs::rename(part, path);
    return true;
}

Picture readPng(const fs::path& path)
{
    image::Decoded decoded = image::decode(readFile(path), 3, image::Limits{});
    if (decoded.outcome != image::Outcome::Decoded)
        return {};
    Picture picture{decoded.width, decoded.height, {}};
    picture.rgb.assign(decoded.pixels.get(), decoded.pixels.get() + size_t(decoded.width) * decoded.height * 3);
    return picture;
}

struct Difference {
    int largest = 0;    // over every channel
    long differing = 0; // pixels with any channel different
    long beyond = 0;    // pixels with a channel more than the tolerance off
    int firstX = -1, firstY = -1;
};

Difference compare(const Picture& a, const Picture& b)
{
    Difference d;
    for (size_t pixel = 0; pixel < a.rgb.size() / 3; ++pixel) {
        int most = 0;
        for (size_t c = 0; c < 3; ++c)
            most = std::max(most, std::abs(int(a.rgb[pixel * 3 + c]) - int(b.rgb[pixel * 3 + c])));
        d.largest = std::max(d.largest, most);
        d.differing += most > 0;
        if (most > tolerance && d.beyond++ == 0) {
            d.firstX = int(pixel % size_t(a.width));
            d.firstY = int(pixel / size_t(a.width));
        }
    }
    return d;
}

class PicturesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!getenv("DISPLAY"))
            return;
        Tcl_FindExecutable(nullptr);
        lock = std::make_unique<DisplayLock>();
        window = std::make_unique<Window>(Settings(width, height, false, false, "ruvon pictures"));
        initializeSystem();
        fsys::setAssetSource(fsys::SOURCE_DIR, dataDir.string() + "/");
        song = std::make_unique<Song>("music/karvelin.ogg", 120.0);
        demo.reset(static_cast<Karvelin*>(createDemoObject(*window, *song, Ruvon_Init)));
    }
    static void TearDownTestSuite()
    {
        demo.reset();
        song.reset();
        if (window)
            cleanupSystem();
        window.reset();
        lock.reset();
    }
    void SetUp() override
    {
        if (!window)
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
    }

    static Picture draw(const moments::Moment& moment)
    {
        moments::Device tracks = moments::openTracks(dataDir);
        demo->render(float(moment.seconds), moments::parametersAt(*tracks, dataDir, moment.seconds));
        return readScreen();
    }

    static inline std::unique_ptr<DisplayLock> lock;
    static inline std::unique_ptr<Window> window;
    static inline std::unique_ptr<Song> song;
    static inline std::unique_ptr<Karvelin> demo;
};

TEST_F(PicturesTest, EveryPinnedMomentLooksAsTheReferenceWithinTwoOf255)
{
    const bool writing = getenv("RUVON_WRITE_PICTURES") && std::string(getenv("RUVON_WRITE_PICTURES")) == "1";
    for (const moments::Moment& moment : moments::pinned) {
        SCOPED_TRACE(moment.name);
        const Picture drawn = draw(moment);
        const std::string file = std::string(moment.name) + ".png";
        if (writing) {
            ASSERT_TRUE(writePng(referenceDir / file, drawn)) << (referenceDir / file);
            continue;
        }
        const Picture reference = readPng(referenceDir / file);
        ASSERT_EQ(reference.width, width) << "no reference " << (referenceDir / file);
        ASSERT_EQ(reference.height, height);
        const Difference d = compare(drawn, reference);
        if (d.beyond > 0)
            writePng(actualDir / file, drawn);
        EXPECT_EQ(d.beyond, 0) << d.beyond << " pixels off by more than " << tolerance << ", the first at (" << d.firstX
                               << ", " << d.firstY << "), at most by " << d.largest << "; the frame drawn is "
                               << (actualDir / file);
        // Byte for byte is the aim; say so when it is not.
        if (d.differing > 0)
            std::printf("%s: %ld pixels differ, by at most %d\n", moment.name, d.differing, d.largest);
    }
}

// A pinned moment drawn again after another scene gives the same bytes: no
// state of one frame leaks into the next.
TEST_F(PicturesTest, AFrameDependsOnlyOnItsMoment)
{
    const moments::Moment& face = moments::pinned[5];
    const Picture first = draw(face);
    draw(moments::pinned[0]);
    draw(moments::pinned[2]);
    const Picture again = draw(face);
    EXPECT_EQ(compare(first, again).differing, 0);
}

} // namespace
