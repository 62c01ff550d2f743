// What one GIF may make the reader allocate: the pixels of all its frames
// together and the number of its frames and extensions (Limits.h). The files
// are made here; the large ones are a few hundred kilobytes of repeated
// blocks.
#include <gtest/gtest.h>

#include "GifTestUtil.h"

namespace tsk::test {
namespace {

std::string LoadError(const Bytes& bytes) {
    TGIFImage image;
    try {
        LoadBytes(image, bytes);
    } catch (const GIFException& e) {
        return e.Message;
    }
    return "";
}

// count frames of width x height whose data holds no codes, each after
// extensions graphic control extensions.
Bytes Frames(int64_t count, int width, int height, int extensions = 0) {
    GifBuilder gif;
    gif.Header(width, height, 2);
    for (int64_t i = 0; i < count; ++i) {
        for (int e = 0; e < extensions; ++e) gif.GraphicControl(0, 0, 0);
        gif.Image(0, 0, width, height, false, 0, {2, 0});
    }
    return gif.Trailer().Data();
}

TEST(GIFLimits, PixelsAndItemsOfOnePicture) {
    const int64_t framesWithinPixels = kMaxGIFPixels / (4000 * 4000);
    const int64_t framesWithinItems = kMaxGIFItems / 2;  // a frame and its extension each
    const struct {
        const char* name;
        Bytes bytes;
        const char* error;
    } cases[] = {
        // 2 KB that took 3 GB to preview.
        {"100 frames of 4000 x 4000", Frames(100, 4000, 4000), "Image frames too large in total"},
        {"frames up to the pixel budget", Frames(framesWithinPixels, 4000, 4000), ""},
        {"one more frame", Frames(framesWithinPixels + 1, 4000, 4000), "Image frames too large in total"},
        // 1.6 MB that took 15 s to load and free.
        {"200,000 extensions", Frames(1, 1, 1, 200000), "Too many frames and extensions"},
        {"frames and extensions up to the item budget", Frames(framesWithinItems, 1, 1, 1), ""},
        {"one more frame", Frames(framesWithinItems + 1, 1, 1, 1), "Too many frames and extensions"},
    };
    for (const auto& c : cases) EXPECT_EQ(LoadError(c.bytes), c.error) << c.name;
}

}  // namespace
}  // namespace tsk::test
