// The LZW decoder: against giflib on generated pictures, and on code streams
// written code by code for the cases giflib's encoder never makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "GIFExtensions.h"
#include "GifTestUtil.h"
#include "GiflibOracle.h"

namespace tsk::test {
namespace {

// The picture of a one-frame GIF whose data are the given image data.
Bytes OneFrame(int width, int height, int colors, const Bytes& imageData, bool interlaced = false) {
    return GifBuilder()
        .Header(width, height, colors)
        .Image(0, 0, width, height, interlaced, 0, imageData)
        .Trailer()
        .Data();
}

Bytes FramePixels(const TGIFImage& image, int index = 0) {
    const TGIFSubImage& frame = *image.Frame(index);
    return Bytes(frame.PixelData(), frame.PixelData() + frame.PixelDataSize());
}

enum class Pattern { Noise, Runs, Gradient };

Bytes MakePixels(int width, int height, int colorBits, Pattern pattern, unsigned seed) {
    std::mt19937 rng(seed);
    const int colors = 1 << colorBits;
    Bytes pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t& p = pixels[static_cast<size_t>(y) * width + x];
            switch (pattern) {
            case Pattern::Noise: p = static_cast<uint8_t>(rng() % colors); break;
            case Pattern::Runs: p = static_cast<uint8_t>(((x / 7) ^ (y / 3)) % colors); break;
            case Pattern::Gradient: p = static_cast<uint8_t>((x + y + rng() % 3) % colors); break;
            }
        }
    return pixels;
}

struct GeneratedCase {
    int width, height, colorBits;
    Pattern pattern;
    bool interlaced;
};

class GeneratedPictures : public testing::TestWithParam<GeneratedCase> {};

TEST_P(GeneratedPictures, DecodeAsGiflibDoes) {
    const GeneratedCase c = GetParam();
    const Bytes pixels =
        MakePixels(c.width, c.height, c.colorBits, c.pattern, static_cast<unsigned>(c.width * 31 + c.height));
    const Bytes file = GiflibEncode(c.width, c.height, pixels, c.colorBits, c.interlaced);
    const GifDecoded oracle = DecodeWithGiflib(file);
    ASSERT_EQ(oracle.frames.size(), 1u);
    ASSERT_EQ(oracle.frames[0].pixels, pixels);

    TGIFImage image;
    WarningLog log(image);
    LoadBytes(image, file);
    ASSERT_EQ(image.FrameCount(), 1);
    EXPECT_EQ(FramePixels(image), pixels);
    EXPECT_TRUE(log.Messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, GeneratedPictures,
    testing::Values(GeneratedCase{1, 1, 1, Pattern::Noise, false}, GeneratedCase{3, 7, 2, Pattern::Noise, false},
                    GeneratedCase{17, 5, 3, Pattern::Runs, true}, GeneratedCase{64, 64, 4, Pattern::Gradient, false},
                    GeneratedCase{300, 200, 8, Pattern::Noise, false}, GeneratedCase{300, 200, 8, Pattern::Runs, true},
                    GeneratedCase{640, 480, 8, Pattern::Gradient, false},
                    GeneratedCase{1000, 3, 5, Pattern::Runs, false}, GeneratedCase{2, 1000, 6, Pattern::Gradient, true},
                    // Long runs make strings of thousands of pixels.
                    GeneratedCase{4000, 50, 1, Pattern::Runs, false}));

// Each row holds its own number, so a row written twice or not at all shows.
TEST(LZWDecoder, InterlacedFramesFillEveryRowOnce) {
    for (int height : {1, 2, 3, 5, 9, 17}) {
        const int width = 5;
        Bytes pixels;
        for (int y = 0; y < height; ++y) pixels.insert(pixels.end(), width, static_cast<uint8_t>(y));
        TGIFImage image;
        LoadBytes(image, GiflibEncode(width, height, pixels, 5, true));
        EXPECT_EQ(FramePixels(image), pixels) << "height " << height;
    }
}

TEST(LZWDecoder, StreamWithoutClearCodeStartsWithFreshTables) {
    // Codes 1, 2, 3 at 3 bits; the entry made by code 3 widens the end code to 4 bits.
    const Bytes codes = CodeWriter().Code(1, 3).Code(2, 3).Code(3, 3).Code(5, 4).Finish();
    TGIFImage image;
    LoadBytes(image, OneFrame(3, 1, 4, ImageData(2, codes)));
    EXPECT_EQ(FramePixels(image), (Bytes{1, 2, 3}));
}

// Writes codes at the widths the decoder expects, following its table.
class TableTracker {
public:
    explicit TableTracker(int minCodeSize) : min_(minCodeSize), clear_(1 << minCodeSize), width_(minCodeSize + 1) {
        Clear();
    }
    void Clear() {
        w_.Code(clear_, width_);
        width_ = min_ + 1;
        next_ = clear_ + 2;
        growAt_ = 2 * clear_;
        first_ = true;
    }
    void Code(unsigned code) {
        w_.Code(code, width_);
        if (first_) {
            first_ = false;
            return;
        }
        if (next_ < 4096 && ++next_ >= growAt_ && growAt_ < 4096) {
            growAt_ *= 2;
            ++width_;
        }
    }
    void End() { w_.Code(clear_ + 1, width_); }
    int Width() const { return width_; }
    int NextFree() const { return next_; }
    Bytes Finish() { return w_.Finish(); }

private:
    CodeWriter w_;
    int min_, clear_, width_ = 0, next_ = 0, growAt_ = 0;
    bool first_ = true;
};

TEST(LZWDecoder, FullTableKeepsTwelveBitCodesUntilClear) {
    TableTracker t(2);
    Bytes expected;
    while (t.NextFree() < 4096) {
        const uint8_t p = static_cast<uint8_t>(expected.size() % 4);
        t.Code(p);
        expected.push_back(p);
    }
    // Full: codes stay 12 bits wide and make no entry.
    for (uint8_t p : {3, 1, 2}) {
        t.Code(p);
        expected.push_back(p);
    }
    ASSERT_EQ(t.Width(), 12);
    t.Clear();
    t.Code(2);
    expected.push_back(2);
    ASSERT_EQ(t.Width(), 3);
    t.End();
    TGIFImage image;
    LoadBytes(image, OneFrame(static_cast<int>(expected.size()), 1, 4, ImageData(2, t.Finish())));
    EXPECT_EQ(FramePixels(image), expected);
}

TEST(LZWDecoder, PixelsTheDataDoNotReachKeepTheFillValue) {
    // Five pixels, then the end code; the frame has 16.
    const Bytes data = ImageData(2, LiteralCodes({1, 2, 3, 1, 2}, 2));
    const Bytes second = ImageData(2, LiteralCodes({3, 3, 3, 3}, 2));
    for (bool transparent : {false, true}) {
        GifBuilder b;
        b.Header(4, 4, 8);
        if (transparent) b.GraphicControl(0x01, 0, 7);
        b.Image(0, 0, 4, 4, false, 0, data).Image(0, 0, 2, 2, false, 0, second).Trailer();
        TGIFImage image;
        LoadBytes(image, b.Data());
        ASSERT_EQ(image.FrameCount(), 2);
        Bytes expected(16, transparent ? 7 : 0);
        std::copy_n(Bytes{1, 2, 3, 1, 2}.begin(), 5, expected.begin());
        EXPECT_EQ(FramePixels(image, 0), expected);
        EXPECT_EQ(FramePixels(image, 1), (Bytes{3, 3, 3, 3}));
    }
}

TEST(LZWDecoder, UnderrunIsWarnedOnlyWhenNoBitsAreLeft) {
    // Data without an end code that end before the frame is full. Codes are 3
    // bits wide after a clear and 4 bits once the table reaches 8 entries.
    struct Case {
        const char* name;
        Bytes pixels;  // decoded before the data end
        bool warned;
    };
    const Case cases[] = {
        // Clear and one code: 6 bits, then 2 bits of padding in the last byte.
        {"padding", {1}, false},
        // Clear, three 3-bit codes and a 4-bit one: exactly 2 bytes.
        {"no bits left", {1, 2, 3, 1}, true},
    };
    for (const Case& c : cases) {
        TableTracker t(2);
        for (uint8_t p : c.pixels) t.Code(p);
        TGIFImage image;
        WarningLog log(image);
        LoadBytes(image, OneFrame(3, 3, 4, ImageData(2, t.Finish())));
        Bytes expected(9, 0);
        std::copy(c.pixels.begin(), c.pixels.end(), expected.begin());
        EXPECT_EQ(FramePixels(image), expected) << c.name;
        const bool warned = std::ranges::count(log.Messages, "Decoder bit buffer under-run") > 0;
        EXPECT_EQ(warned, c.warned) << c.name;
        if (warned) EXPECT_EQ(log.Senders.back(), image.Frame(0)) << c.name;
    }
}

TEST(LZWDecoder, SubBlockLongerThanTheStreamWarnsAndDecodesWhatIsThere) {
    Bytes pixels(400);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
    Bytes file = OneFrame(400, 1, 256, ImageData(8, LiteralCodes(pixels, 8), 200));
    const size_t dataStart = 13 + 256 * 3 + 10;  // header, global table, image descriptor
    ASSERT_EQ(file[dataStart], 8);
    ASSERT_EQ(file[dataStart + 1], 200);
    file.resize(dataStart + 2 + 50);
    TGIFImage image;
    WarningLog log(image);
    LoadBytes(image, file);
    ASSERT_FALSE(log.Messages.empty());
    EXPECT_EQ(log.Messages.front(), "Premature end of data");
    // 50 bytes hold 44 codes of 9 bits: the clear code and 43 pixels.
    const Bytes got = FramePixels(image);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 43), Bytes(pixels.begin(), pixels.begin() + 43));
}

TEST(LZWDecoder, SubBlocksOfAnySizeDecodeAlike) {
    const Bytes pixels = MakePixels(61, 13, 8, Pattern::Gradient, 5);
    TGIFImage reference;
    const Bytes codes = LiteralCodes(pixels, 8);
    for (size_t blockSize : {1, 2, 3, 254}) {
        TGIFImage image;
        WarningLog log(image);
        LoadBytes(image, OneFrame(61, 13, 256, ImageData(8, codes, blockSize)));
        EXPECT_EQ(FramePixels(image), pixels) << "sub-blocks of " << blockSize;
        EXPECT_TRUE(log.Messages.empty());
    }
}

TEST(LZWDecoder, MinimumCodeSizes) {
    // 11 is the largest the 4096-entry table can take.
    const Bytes pixels{0, 200, 7, 255};
    TGIFImage image;
    LoadBytes(image, OneFrame(2, 2, 256, ImageData(11, LiteralCodes(pixels, 11))));
    EXPECT_EQ(FramePixels(image), pixels);

    const Bytes file = OneFrame(2, 2, 256, ImageData(12, LiteralCodes(pixels, 11)));
    TMemoryStream stream(file);
    try {
        image.LoadFromStream(stream);
        FAIL() << "a minimum code size of 12 was accepted";
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Invalid LZW minimum code size");
    }
    EXPECT_EQ(stream.Position(), 0);
}

TEST(LZWDecoder, TableLoopsAreRefused) {
    struct Case {
        const char* name;
        int minCodeSize;
        std::vector<std::pair<unsigned, int>> codes;
    };
    const Case cases[] = {
        // Code 7 beyond the next free entry 6 lets entry 7 take itself as prefix.
        {"entry that is its own prefix", 2, {{4, 3}, {1, 3}, {7, 3}, {0, 3}, {7, 4}, {5, 4}}},
        // Entries 11 and 12 end up each other's prefix: a string without end.
        {"two entries in a loop", 3, {{8, 4}, {1, 4}, {12, 4}, {11, 4}, {12, 4}, {11, 4}, {9, 4}}},
    };
    for (const Case& c : cases) {
        CodeWriter w;
        for (auto [code, bits] : c.codes) w.Code(code, bits);
        TGIFImage image;
        try {
            LoadBytes(image, OneFrame(8, 8, 16, ImageData(c.minCodeSize, w.Finish())));
            ADD_FAILURE() << c.name << ": loaded";
        } catch (const GIFException& e) {
            EXPECT_STREQ(e.what(), "Circular decoder table entry") << c.name;
        }
    }
}

TEST(LZWDecoder, CodesBeyondTheNextEntryFollowTheTableAsItIsThen) {
    // After a clear: 1; then 7, beyond the next free entry 6, reads as the
    // previous string and its first pixel (1 1) and makes entry 6 = 1 1; then
    // 0 (making entry 7 from the undefined 7); then 6, that is 1 1.
    const Bytes codes = CodeWriter().Code(4, 3).Code(1, 3).Code(7, 3).Code(0, 3).Code(6, 4).Code(5, 4).Finish();
    TGIFImage image;
    LoadBytes(image, OneFrame(6, 1, 4, ImageData(2, codes)));
    EXPECT_EQ(FramePixels(image), (Bytes{1, 1, 1, 0, 1, 1}));
}

TEST(LZWDecoder, EndCodeSkipsTheRemainingSubBlocks) {
    // All pixels, the end code, then a sub-block of junk before the terminator.
    Bytes data = ImageData(2, LiteralCodes({1, 2, 3, 0}, 2));
    data.pop_back();
    data.insert(data.end(), {3, 0x21, 0x2C, 0x3B, 0});
    TGIFImage image;
    WarningLog log(image);
    LoadBytes(image,
              GifBuilder().Header(2, 2, 4).Image(0, 0, 2, 2, false, 0, data).Comment({"after"}).Trailer().Data());
    EXPECT_EQ(FramePixels(image), (Bytes{1, 2, 3, 0}));
    EXPECT_TRUE(log.Messages.empty());
    ASSERT_EQ(image.FrameCount(), 2);
    EXPECT_TRUE(image.Frame(1)->Empty());
    EXPECT_EQ(image.Frame(1)->ExtensionItems->ItemCount(), 1);
}

}  // namespace
}  // namespace tsk::test
