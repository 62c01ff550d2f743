// The public GIF conformance files: decoded pixels against the outputs the
// corpus gives and against giflib; every file, malformed ones included, loads,
// renders and draws without crashing.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "GIFExtensions.h"
#include "GifTestUtil.h"
#include "GiflibOracle.h"

namespace tsk::test {
namespace {

// The macro skips the test when there is no corpus directory, and otherwise declares gifDir. It
// must therefore come once, at the top of a test body.
#define SKIP_WITHOUT_CORPUS()                                                         \
    if (CorpusDir().empty()) GTEST_SKIP() << "the conformance corpus is not present"; \
    const std::string gifDir = CorpusDir() + "/gif"

Bytes Pixels(const TGIFSubImage& frame) { return Bytes(frame.PixelData(), frame.PixelData() + frame.PixelDataSize()); }

// Loads a file; the error message, or empty.
std::string Load(TGIFImage& image, const std::string& path) {
    // Whatever the load built before throwing stays in the image, which lets MalformedFiles
    // inspect partly loaded pictures.
    TMemoryStream stream(ReadFile(path));
    try {
        image.LoadFromStream(stream);
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

// Frames with no pixels are left out; the counts compared with giflib and the corpus outputs come
// from this list.
std::vector<const TGIFSubImage*> FramesWithPixels(const TGIFImage& image) {
    std::vector<const TGIFSubImage*> frames;
    for (int i = 0; i < image.FrameCount(); ++i)
        if (!image.Frame(i)->Empty()) frames.push_back(image.Frame(i));
    return frames;
}

TEST(Corpus, EveryFileLoadsRendersAndDraws) {
    SKIP_WITHOUT_CORPUS();
    const auto files = FilesBelow(gifDir, ".gif");
    ASSERT_GT(files.size(), 50u);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        TGIFImage image;
        // Load errors are ignored here; the file only has to go on to draw and copy without
        // crashing.
        Load(image, path);
        TBitmap target(240, 320, TPixelFormat::pf32bit);
        try {
            image.DrawInto(target.Canvas(), Rect(0, 0, 240, 320));
            TBitmap copy;
            copy.CopyFrom(&image);
        } catch (const Exception&) {
            // Pictures without colour tables cannot be drawn; that is an error, not a crash.
        }
    }
}

TEST(Corpus, FramesMatchGiflib) {
    SKIP_WITHOUT_CORPUS();
    int compared = 0;
    for (const std::string& path : FilesBelow(gifDir, ".gif")) {
        std::vector<GifFrame> oracle;
        try {
            // Files that giflib rejects are not compared at all.
            oracle = DecodeWithGiflib(ReadFile(path)).frames;
        } catch (const std::runtime_error&) {
            continue;  // giflib refuses it
        }
        SCOPED_TRACE(path);
        TGIFImage image;
        const std::string error = Load(image, path);
        // giflib skips extensions of unknown labels; we refuse them.
        if (error == "Unknown extension type") continue;
        ASSERT_EQ(error, "");
        const auto frames = FramesWithPixels(image);
        ASSERT_EQ(frames.size(), oracle.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            // Each frame's bounds must equal giflib's left, top, width and height.
            EXPECT_EQ(frames[i]->FrameBounds(), Rect(oracle[i].left, oracle[i].top, oracle[i].left + oracle[i].width,
                                                     oracle[i].top + oracle[i].height));
            ASSERT_EQ(Pixels(*frames[i]), oracle[i].pixels) << "frame " << i;
        }
        ++compared;
    }
    // At least 41 files must actually be compared, so mass skipping cannot pass unnoticed.
    EXPECT_GT(compared, 40);
}

// giflib's gif2rgb output: the screen filled with the background index, every
// frame painted over it at its place (no transparency, no disposal), mapped
// through the last frame's local table, else the global one.
TEST(Corpus, GiflibPaintedScreens) {
    SKIP_WITHOUT_CORPUS();
    const auto checks = FilesBelow(gifDir + "/giflib/tests", ".rgb");
    // The corpus ships exactly eight gif2rgb outputs.
    ASSERT_EQ(checks.size(), 8u);
    for (const std::string& check : checks) {
        // Strips the directory and the four characters of ".rgb"; for example, "tests/foo.rgb"
        // becomes "foo".
        const std::string name = check.substr(check.rfind('/') + 1, check.size() - check.rfind('/') - 5);
        SCOPED_TRACE(name);
        TGIFImage image;
        ASSERT_EQ(Load(image, gifDir + "/giflib/pic/" + name + ".gif"), "");
        const int w = image.Width(), h = image.Height();
        Bytes screen(static_cast<size_t>(w) * h, image.ScreenHeader->ScreenDescriptor.BackgroundIndex);
        const TGIFSubImage* last = nullptr;
        for (const TGIFSubImage* f : FramesWithPixels(image)) {
            // Frames are clipped to the logical screen, and later frames overwrite earlier ones.
            for (int y = 0; y < f->Height() && f->Top() + y < h; ++y)
                for (int x = 0; x < f->Width() && f->Left() + x < w; ++x)
                    screen[static_cast<size_t>(f->Top() + y) * w + f->Left() + x] =
                        f->PixelData()[static_cast<size_t>(y) * f->Width() + x];
            last = f;
        }
        ASSERT_NE(last, nullptr);
        // The table is the last frame's local one when it has entries, else the global table.
        const TGIFColorMap& colors = last->LocalColors->EntryCount > 0
                                         ? static_cast<const TGIFColorMap&>(*last->LocalColors)
                                         : *image.ScreenHeader->GlobalColors;
        Bytes rgb;
        // Each screen index is expanded to the three bytes of its colour, matching the .rgb
        // layout.
        for (uint8_t index : screen) rgb.insert(rgb.end(), colors.Entry(index), colors.Entry(index) + 3);
        EXPECT_TRUE(rgb == ReadFile(check));
    }
}

// image-gif's check: CRC-32 of every frame's own RGBA pixels, alpha 0 where
// the index is the frame's transparent index.
TEST(Corpus, ImageGifFrameChecksums) {
    SKIP_WITHOUT_CORPUS();
    std::ifstream results(gifDir + "/image-gif/results.txt");
    std::string line;
    int checked = 0;
    while (std::getline(results, line)) {
        const size_t colon = line.find(": ");
        // Each line reads "path/name: checksum"; the name is whatever lies between the last '/'
        // before the colon and the colon.
        const std::string name = line.substr(line.rfind('/', colon) + 1, colon - line.rfind('/', colon) - 1);
        const uint32_t expected = static_cast<uint32_t>(std::stoul(line.substr(colon + 2)));
        SCOPED_TRACE(name);
        TGIFImage image;
        ASSERT_EQ(Load(image, gifDir + "/image-gif/samples/" + name), "");
        // The running value is passed back into Crc32, so one checksum covers all frames in order.
        uint32_t crc = 0;
        Bytes rgba;
        for (const TGIFSubImage* f : FramesWithPixels(image)) {
            const TGIFColorMap& colors = f->ActiveColors();
            // Without transparency, -1 matches no byte index, so every pixel stays opaque.
            const int transparent = f->HasTransparency ? f->ControlExt->TransparentColorIndex() : -1;
            rgba.resize(size_t{f->PixelDataSize()} * 4);
            for (uint32_t i = 0; i < f->PixelDataSize(); ++i) {
                const uint8_t index = f->PixelData()[i];
                std::memcpy(&rgba[i * 4], colors.Entry(index), 3);
                rgba[i * 4 + 3] = index == transparent ? 0 : 255;
            }
            crc = Crc32(rgba, crc);
        }
        EXPECT_EQ(crc, expected);
        ++checked;
    }
    EXPECT_GE(checked, 10);
}

TEST(Corpus, WuffsIndexes) {
    SKIP_WITHOUT_CORPUS();
    const std::string dir = gifDir + "/wuffs/";
    for (const char* name : {"bricks-dither", "bricks-nodither", "bricks-gray"}) {
        SCOPED_TRACE(name);
        TGIFImage image;
        ASSERT_EQ(Load(image, dir + name + ".gif"), "");
        EXPECT_TRUE(Pixels(*image.Frame(0)) == ReadFile(dir + name + ".indexes"));

        // The bare LZW data, wrapped as a one-row picture.
        const Bytes lzw = ReadFile(dir + name + ".indexes.giflzw");
        const Bytes expected = ReadFile(dir + name + ".indexes");
        // The first byte of the .giflzw file is the LZW minimum code size, and the rest is the
        // code stream.
        const Bytes data = ImageData(lzw[0], Bytes(lzw.begin() + 1, lzw.end()));
        TGIFImage raw;
        const int width = static_cast<int>(expected.size());
        // A 256-entry table admits every byte value as an index.
        LoadBytes(raw, GifBuilder().Header(width, 1, 256).Image(0, 0, width, 1, false, 0, data).Trailer().Data());
        EXPECT_TRUE(Pixels(*raw.Frame(0)) == expected);
    }
    {
        // 100003 digits: more than a row can hold, so 101 rows of 1000.
        const Bytes lzw = ReadFile(dir + "pi.txt.giflzw");
        Bytes expected = ReadFile(dir + "pi.txt");
        TGIFImage raw;
        LoadBytes(raw, GifBuilder()
                           .Header(1000, 101, 256)
                           .Image(0, 0, 1000, 101, false, 0, ImageData(lzw[0], Bytes(lzw.begin() + 1, lzw.end())))
                           .Data());
        // The 997 positions past the last digit are expected to stay zero.
        expected.resize(101000);
        EXPECT_TRUE(Pixels(*raw.Frame(0)) == expected);
    }
    TGIFImage muybridge;
    ASSERT_EQ(Load(muybridge, dir + "muybridge.gif"), "");
    const auto frames = FramesWithPixels(muybridge);
    ASSERT_EQ(frames.size(), 15u);
    for (size_t i = 0; i < frames.size(); ++i) {
        char file[64];
        // Frame numbers are zero-padded to three digits, for example muybridge-frame-007.indexes.
        std::snprintf(file, sizeof file, "muybridge-frame-%03zu.indexes", i);
        EXPECT_TRUE(Pixels(*frames[i]) == ReadFile(dir + file)) << file;
    }
}

TEST(Corpus, InterlacedTwinsDecodeAlike) {
    SKIP_WITHOUT_CORPUS();
    const std::pair<const char*, const char*> twins[] = {
        {"giflib/pic/treescap.gif", "giflib/pic/treescap-interlaced.gif"},
        {"go/video-001.gif", "go/video-001.interlaced.gif"},
        {"wuffs/hippopotamus.regular.gif", "wuffs/hippopotamus.interlaced.gif"},
    };
    for (auto [plain, interlaced] : twins) {
        TGIFImage a, b;
        ASSERT_EQ(Load(a, gifDir + "/" + plain), "");
        ASSERT_EQ(Load(b, gifDir + "/" + interlaced), "");
        // Both files must yield the same index buffer, so interlaced rows must end up in natural
        // top-to-bottom order.
        ASSERT_TRUE(b.Frame(0)->IsInterlaced()) << interlaced;
        EXPECT_TRUE(Pixels(*a.Frame(0)) == Pixels(*b.Frame(0))) << interlaced;
    }
}

TEST(Corpus, MalformedFiles) {
    SKIP_WITHOUT_CORPUS();
    struct Case {
        const char* file;
        const char* error;  // empty: loads, perhaps with warnings
    };
    const Case cases[] = {
        {"image-gif/regression/issue-209-extension-block-type.gif", "Unknown extension type"},
        // 6727 x 65351 pixels: above the frame limit.
        {"image-gif/stall/issue-101-infinite-empty-loop.gif", "Image dimensions too large"},
        {"wuffs/hippopotamus.interlaced.truncated.gif", ""},
        {"image-rs/regression/zero-loop-count.gif", ""},
    };
    for (const Case& c : cases) {
        TGIFImage image;
        EXPECT_EQ(Load(image, gifDir + "/" + c.file), c.error) << c.file;
    }
    // The truncated interlaced picture keeps the rows that arrived.
    TGIFImage full, cut;
    Load(full, gifDir + "/wuffs/hippopotamus.interlaced.gif");
    // The truncated load must report at least one warning rather than fail.
    WarningLog log(cut);
    Load(cut, gifDir + "/wuffs/hippopotamus.interlaced.truncated.gif");
    EXPECT_FALSE(log.Messages.empty());
    const TGIFSubImage& f = *full.Frame(0);
    const TGIFSubImage& t = *cut.Frame(0);
    ASSERT_EQ(t.PixelDataSize(), f.PixelDataSize());
    // Row 0 belongs to the first interlace pass, so it must already match the full picture.
    EXPECT_TRUE(std::equal(f.PixelData(), f.PixelData() + f.Width(), t.PixelData()));
}

}  // namespace
}  // namespace tsk::test
