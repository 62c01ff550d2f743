// Inputs the GIF fuzz target once failed on (tests/data/crashers/gif-*), run
// through what it does: load, copy, render, draw, save and read back.
#include <gtest/gtest.h>

#include "GifTestUtil.h"

namespace tsk::test {
namespace {

// Gathers the raw pixel bytes of each non-empty frame in frame order, so two images compare on
// pixel content alone.
std::vector<Bytes> FramePixels(const TGIFImage& image) {
    std::vector<Bytes> frames;
    for (int i = 0; i < image.FrameCount(); ++i)
        if (const TGIFSubImage& f = *image.Frame(i); !f.Empty())
            frames.emplace_back(f.PixelData(), f.PixelData() + f.PixelDataSize());
    return frames;
}

TEST(GIFCrashers, RunAsTheFuzzTargetDoes) {
    const auto files = FilesBelow(TSK_TEST_DATA_DIR "/crashers", ".bin");
    int found = 0;
    for (const std::string& path : files) {
        // Only files with "/gif-" in the path are GIF crashers; the rest of the directory is
        // skipped and not counted.
        if (path.find("/gif-") == std::string::npos) continue;
        ++found;
        SCOPED_TRACE(path);
        TGIFImage image;
        // A load that throws is tolerated, since a crasher only has to not crash, and a partly
        // loaded image may still hold frames to exercise.
        try {
            LoadBytes(image, ReadFile(path));
        } catch (const Exception&) {}
        if (image.Empty()) continue;
        try {
            TGIFImage copy;
            copy.CopyFrom(&image);
            TBitmap target(64, 48, TPixelFormat::pf32bit);
            // The rectangle starts at a negative x, so drawing must clip against the 64x48 target.
            image.DrawInto(target.Canvas(), Rect(-3, 2, 61, 40));
        } catch (const Exception&) {}
        TMemoryStream saved;
        try {
            // An image the writer refuses with GIFException has no round trip to check.
            image.SaveToStream(saved);
        } catch (const GIFException&) {
            continue;
        }
        TGIFImage again;
        // Rewinds the stream so reading starts at the first saved byte.
        saved.SetPosition(0);
        EXPECT_NO_THROW(again.LoadFromStream(saved));
        EXPECT_EQ(FramePixels(again), FramePixels(image));
    }
    // Guards against passing with no GIF crasher found at all.
    EXPECT_GE(found, 1);
}

}  // namespace
}  // namespace tsk::test
