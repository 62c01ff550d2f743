// Inputs the fuzzer once crashed on, run through what the fuzz target does:
// load (failing or not), then draw, read pixels, copy into a bitmap and save.
#include <gtest/gtest.h>

#include <filesystem>

#include "PngErrors.h"
#include "PngTestUtil.h"

namespace fs = std::filesystem;
using namespace tsk;

TEST(PngCrashers, LoadAndUseSafely) {
    const fs::path folder = fs::path(TSK_TEST_DATA_DIR) / "crashers";
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("png-", 0) != 0) continue;
        SCOPED_TRACE(entry.path().filename().string());
        TMemoryStream file;
        file.LoadFromFile(entry.path().string());
        // The fuzz target's last byte holds its options, not picture data.
        pngtest::Bytes bytes = file.Bytes();
        bytes.pop_back();
        TPNGObject png;
        try {
            pngtest::Load(png, bytes);
        } catch (const Exception&) {}
        TBitmap target(64, 48, TPixelFormat::pf32bit);
        try {
            png.DrawInto(target.Canvas(), Rect(0, 0, 64, 48));
            png.PixelAt(png.Width() / 2, png.Height() / 2);
            TBitmap copy;
            copy.CopyFrom(&png);
            pngtest::Save(png);
        } catch (const Exception&) {}
        ++files;
    }
    EXPECT_GE(files, 1);
}

TEST(PngCrashers, ARefusedHeaderLeavesNoSizeBehind) {
    const pngtest::Bytes file = pngtest::File()
                                    .Add("IHDR", {0, 0, 0, 9, 0, 0, 0, 7, 8, 4, 0xC5, 0, 0})
                                    .Add("IDAT", pngtest::Zlib({0}))
                                    .End()
                                    .bytes();
    TPNGObject png;
    EXPECT_THROW(pngtest::Load(png, file), EPNGUnknownCompression);
    EXPECT_TRUE(png.HasHeader());
    EXPECT_EQ(png.Width(), 0);
    EXPECT_EQ(png.Height(), 0);
    EXPECT_EQ(png.PixelAt(4, 3), clBlack);
}
