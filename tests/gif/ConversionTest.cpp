// Conversion of bitmaps, icons and metafiles into a GIF frame: Save As of a
// true-colour picture, indexed sources kept as they are, masks that become a
// transparent index, and the failures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "GIFConvert.h"
#include "GIFExtensions.h"
#include "GIFImage.h"
#include "GiflibOracle.h"
#include "Icon.h"

namespace tsk {
namespace {

using Bytes = std::vector<uint8_t>;

// A 24-bit scan line stores each pixel as blue, green, red at byte offset 3 * x.
void Put24(TBitmap& bmp, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = bmp.ScanLine(y) + 3 * x;
    p[0] = b;
    p[1] = g;
    p[2] = r;
}

// Serialises the whole image, header and trailer included, into memory.
Bytes Save(TGIFImage& image) {
    TMemoryStream out;
    image.SaveToStream(out);
    return out.Bytes();
}

Bytes PixelsOf(const TGIFSubImage& frame) {
    return Bytes(frame.PixelData(), frame.PixelData() + frame.PixelDataSize());
}

// Creates an empty bitmap of the given indexed format whose palette is exactly the listed colours.
std::unique_ptr<TBitmap> Indexed(int width, int height, TPixelFormat format, const std::vector<TPaletteEntry>& colors) {
    auto bmp = std::make_unique<TBitmap>(width, height, format);
    bmp->SetPalette(CreatePalette(colors));
    return bmp;
}

// Pixel i = (y * 36 + x) % 216 walks the 6 x 6 x 6 cube; rows 0 to 5 cover all 216 entries. Row 6
// restarts at i = 0 with 20 added to each channel. The expected level is (value + 3) / 51; for
// example, 71 gives 74 / 51 = 1 and 275 clips to 255, giving 5. The expected index is 36r + 6g +
// b.
TEST(GIFConversion, SaveAsOfATrueColourPicture) {
    // Every web-safe step plus values between them; a 32-bit source.
    const int width = 36, height = 7;
    TBitmap source(width, height, TPixelFormat::pf24bit);
    Bytes expected;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int i = (y * width + x) % 216;
            const auto jitter = static_cast<uint8_t>(y == 6 ? 20 : 0);
            const auto c = [&](int level) { return static_cast<uint8_t>(std::min(255, level * 51 + jitter)); };
            Put24(source, x, y, c(i / 36), c(i / 6 % 6), c(i % 6));
            const auto level = [&](int v) { return (std::min(255, v * 51 + jitter) + 3) / 51; };
            expected.push_back(static_cast<uint8_t>(36 * level(i / 36) + 6 * level(i / 6 % 6) + level(i % 6)));
        }
    source.SetPixelFormat(TPixelFormat::pf32bit);

    TGIFImage gif;
    gif.CopyFrom(&source);
    EXPECT_EQ(source.PixelFormat(), TPixelFormat::pf24bit);
    ASSERT_EQ(gif.FrameCount(), 1);
    // No extension is attached, because the converted picture has no transparent pixels.
    EXPECT_EQ(gif.Frame(0)->ExtensionItems->ItemCount(), 0);
    EXPECT_EQ(PixelsOf(*gif.Frame(0)), expected);

    // The saved file must begin with the GIF87a signature, and giflib must read it as a single
    // frame with a local table only.
    const Bytes file = Save(gif);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF87a");
    const auto decoded = test::DecodeWithGiflib(file);
    ASSERT_EQ(decoded.frames.size(), 1u);
    EXPECT_TRUE(decoded.globalColors.empty());
    EXPECT_EQ(decoded.frames[0].pixels, expected);
    const Bytes& table = decoded.frames[0].colors;
    // The local table is 256 entries long: entry i < 216 is the cube colour (i / 36, i / 6 % 6, i
    // % 6) times 51, for example 215 is (255, 255, 255), and the last 40 are black.
    ASSERT_EQ(table.size(), 256u * 3);
    for (int i = 0; i < 256; ++i) {
        const Bytes entry(table.begin() + 3 * i, table.begin() + 3 * i + 3);
        if (i < 216)
            EXPECT_EQ(entry, (Bytes{static_cast<uint8_t>(i / 36 * 51), static_cast<uint8_t>(i / 6 % 6 * 51),
                                    static_cast<uint8_t>(i % 6 * 51)}));
        else
            EXPECT_EQ(entry, (Bytes{0, 0, 0}));
    }
}

// The palette is cut to min(5, 2^bits) entries: five at 8 and 4 bits, two at 1 bit. Entry 1 is
// green 20 in every case.
TEST(GIFConversion, IndexedSourcesKeepIndicesAndColours) {
    const std::vector<TPaletteEntry> colors = {
        {10, 0, 0, 0}, {0, 20, 0, 0}, {0, 0, 30, 0}, {40, 40, 40, 0}, {1, 2, 3, 0}};
    struct Case {
        TPixelFormat format;
        Bytes rowBytes;  // the first row's stored bytes
        Bytes pixels;    // what the frame's first row becomes
    } cases[] = {
        {TPixelFormat::pf8bit, {4, 0, 3}, {4, 0, 3}},
        // Width 3 at 4 bits: high half of byte 0, low half of byte 0, high half of byte 1.
        {TPixelFormat::pf4bit, {0x12, 0x30}, {1, 2, 3}},
        {TPixelFormat::pf1bit, {0xA0}, {1, 0, 1}},
    };
    // For the 1-bit case, 0xA0 is the bits 1010 0000, so the first three pixels are 1, 0, 1.
    for (const Case& c : cases) {
        const int bits = BitsPerPixelOf(c.format);
        auto source = Indexed(3, 2, c.format,
                              std::vector<TPaletteEntry>(colors.begin(), colors.begin() + std::min(5, 1 << bits)));
        std::copy(c.rowBytes.begin(), c.rowBytes.end(), source->ScanLine(0));
        TGIFImage gif;
        gif.CopyFrom(source.get());
        ASSERT_EQ(gif.FrameCount(), 1);
        const TGIFSubImage& frame = *gif.Frame(0);
        EXPECT_EQ(Bytes(frame.PixelData(), frame.PixelData() + 3), c.pixels) << bits;
        // Row 1 is never written, and the frame is expected to hold zeros there.
        EXPECT_EQ(Bytes(frame.PixelData() + 3, frame.PixelData() + 6), (Bytes{0, 0, 0}));
        EXPECT_EQ(frame.LocalColors->EntryCount, std::min(5, 1 << bits));
        EXPECT_EQ(frame.LocalColors->ColorAt(1), RGB(0, 20, 0));
        EXPECT_EQ(source->PixelFormat(), c.format);  // indexed sources are copied, not converted
    }
}

// Because 7 is odd, multiplying by 7 modulo 256 is a bijection, so rows 0 to 15 hold 256 distinct
// i. Row 16 repeats row 0. Each colour (i, 255 - i, i / 3) is distinct through its red channel.
TEST(GIFConversion, TrueColorMethodIsLosslessUpTo256Colours) {
    TBitmap source(16, 17, TPixelFormat::pf24bit);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 16; ++x) {
            // 256 distinct colours in the first 16 rows, in a scrambled order; repeats after.
            const int i = ((y % 16) * 16 + x) * 7 % 256;
            Put24(source, x, y, static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 3));
        }
    TGIFImage gif;
    gif.ReductionMethod = rdTrueColor;
    gif.CopyFrom(&source);
    ASSERT_EQ(gif.FrameCount(), 1);
    TGIFSubImage& frame = *gif.Frame(0);
    ASSERT_EQ(frame.LocalColors->EntryCount, 256);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 16; ++x) {
            const int i = ((y % 16) * 16 + x) * 7 % 256;
            ASSERT_EQ(frame.LocalColors->ColorAt(frame.PixelAt(x, y)),
                      RGB(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 3)));
            if (y < 16) {
                // Indices are handed out in order of first appearance: pixel (1, 0), with i = 7,
                // gets index 1.
                ASSERT_EQ(frame.PixelAt(x, y), y * 16 + x);  // in order of first appearance
            }
        }

    // Pixel (15, 16) is overwritten with a colour found nowhere else, giving 257 colours, one more
    // than a GIF table holds.
    Put24(source, 15, 16, 1, 2, 3);  // a 257th colour
    TGIFImage overflow;
    overflow.ReductionMethod = rdTrueColor;
    try {
        overflow.CopyFrom(&source);
        FAIL() << "no exception";
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Color table overflow");
    }
    // The failed conversion leaves the target with no frames.
    EXPECT_TRUE(overflow.Empty());
}

// Stored indices 3, 3, 2, 3, 2, 3 use green four times and red twice. After compaction, green is 0
// and red is 1 in both cases, whether or not red is then used.
TEST(GIFConversion, TransparentBitmapMasks) {
    // Four entries, of which 2 and 3 are used, 3 the most.
    const std::vector<TPaletteEntry> colors = {{9, 9, 9, 0}, {1, 1, 1, 0}, {200, 0, 0, 0}, {0, 200, 0, 0}};
    struct Case {
        const char* name;
        TColor key;
        int entries;  // after conversion
        Bytes pixels;
        bool transparent;
    } cases[] = {
        // The key marks nothing: no extension, but the table is compacted.
        {"no pixel marked", RGB(9, 9, 9), 2, {0, 0, 1, 0, 1, 0}, false},
        // The key marks the red pixels: they get index 2, the appended black.
        {"red marked", RGB(200, 0, 0), 3, {0, 0, 2, 0, 2, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = Indexed(3, 2, TPixelFormat::pf8bit, colors);
        const Bytes stored = {3, 3, 2, 3, 2, 3};
        // Row i / 3 and column i % 3 of the 3 x 2 bitmap.
        for (int i = 0; i < 6; ++i) source->ScanLine(i / 3)[i % 3] = stored[static_cast<size_t>(i)];
        source->SetTransparentColor(c.key);
        source->SetTransparent(true);
        TGIFImage gif;
        gif.CopyFrom(source.get());
        const TGIFSubImage& frame = *gif.Frame(0);
        EXPECT_EQ(PixelsOf(frame), c.pixels);
        EXPECT_EQ(frame.LocalColors->EntryCount, c.entries);
        EXPECT_EQ(frame.LocalColors->ColorAt(0), RGB(0, 200, 0));
        EXPECT_EQ(frame.LocalColors->ColorAt(1), RGB(200, 0, 0));
        EXPECT_EQ(frame.HasTransparency, c.transparent);
        EXPECT_EQ(frame.ExtensionItems->ItemCount(), c.transparent ? 1 : 0);
        if (c.transparent) {
            ASSERT_NE(frame.ControlExt, nullptr);
            EXPECT_EQ(frame.ControlExt->TransparentColorIndex(), 2);
            EXPECT_EQ(frame.LocalColors->ColorAt(2), clBlack);
            // The transparent index must survive a save and be read back by giflib.
            const auto decoded = test::DecodeWithGiflib(Save(gif));
            EXPECT_EQ(decoded.frames.at(0).transparent, 2);
        }
    }
}

// All 256 entries are used, the key's entry 5 among them. The frame ends up with no transparency,
// and the table keeps all 256 entries.
TEST(GIFConversion, FullTableGetsNoTransparency) {
    std::vector<TPaletteEntry> colors;
    for (int i = 0; i < 256; ++i) colors.push_back({static_cast<uint8_t>(i), 0, static_cast<uint8_t>(255 - i), 0});
    auto source = Indexed(16, 16, TPixelFormat::pf8bit, colors);
    for (int i = 0; i < 256; ++i) source->ScanLine(i / 16)[i % 16] = static_cast<uint8_t>(i);
    source->SetTransparentColor(RGB(5, 0, 250));
    source->SetTransparent(true);
    TGIFImage gif;
    gif.CopyFrom(source.get());
    EXPECT_FALSE(gif.Frame(0)->HasTransparency);
    EXPECT_EQ(gif.Frame(0)->LocalColors->EntryCount, 256);
}

// The colour layer is red with green 0, 60, 120, 180 by column. In the 1-bit mask, 0x90 is 1001
// 0000, setting columns 0 and 3, and 0x40 is 0100 0000, setting column 1.
TEST(GIFConversion, IconIsTransparentWhereItsMaskIsSet) {
    auto color = std::make_unique<TBitmap>(4, 3, TPixelFormat::pf24bit);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) Put24(*color, x, y, 255, static_cast<uint8_t>(x * 60), 0);
    auto mask = std::make_unique<TBitmap>(4, 3, TPixelFormat::pf1bit);
    mask->ScanLine(0)[0] = 0x90;  // (0, 0) and (3, 0)
    mask->ScanLine(2)[0] = 0x40;  // (1, 2)
    TIcon icon;
    icon.SetImages(std::move(color), std::move(mask));
    TGIFImage gif;
    gif.CopyFrom(&icon);
    ASSERT_EQ(gif.FrameCount(), 1);
    TGIFSubImage& frame = *gif.Frame(0);
    ASSERT_TRUE(frame.HasTransparency);
    const int t = frame.ControlExt->TransparentColorIndex();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const bool masked = (y == 0 && (x == 0 || x == 3)) || (y == 2 && x == 1);
            // Exactly the masked pixels must carry the transparent index, and no painted pixel may
            // share it.
            EXPECT_EQ(frame.PixelAt(x, y) == t, masked) << x << "," << y;
        }
}

// The fill covers columns 1 to 3 of rows 1 and 2, six pixels out of 24. The other 18 must come out
// transparent.
TEST(GIFConversion, MetafileIsTransparentWhereNothingIsPainted) {
    TMetafile metafile;
    metafile.SetWidth(6);
    metafile.SetHeight(4);
    metafile.Add(TMetafile::FillOp{Rect(1, 1, 4, 3), RGB(0, 0, 255)});
    TGIFImage gif;
    gif.CopyFrom(&metafile);
    ASSERT_EQ(gif.FrameCount(), 1);
    TGIFSubImage& frame = *gif.Frame(0);
    ASSERT_TRUE(frame.HasTransparency);
    const int t = frame.ControlExt->TransparentColorIndex();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const bool painted = x >= 1 && x < 4 && y >= 1 && y < 3;
            EXPECT_EQ(frame.PixelAt(x, y) == t, !painted) << x << "," << y;
            if (painted) {
                EXPECT_EQ(frame.LocalColors->ColorAt(frame.PixelAt(x, y)), RGB(0, 0, 255));
            }
        }
}

// A picture that neither copies nor draws itself into a bitmap.
class TUnknownPicture final : public TGraphic {
public:
    const char* ClassName() const override { return "TUnknownPicture"; }
    std::unique_ptr<TGraphic> NewSameClass() const override { return std::make_unique<TUnknownPicture>(); }
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}
    // Throwing here means that drawing into a bitmap cannot serve as a route for the conversion.
    void DrawInto(TCanvas&, const TRect&) override { throw EConvertError("cannot draw"); }
    // A fixed 2 x 2 size and Empty() returning false make the picture look like a real, non-empty
    // source.
    int Width() const override { return 2; }
    int Height() const override { return 2; }
    void SetWidth(int) override {}
    void SetHeight(int) override {}
    bool Empty() const override { return false; }
};

// The image first holds a frame taken from a bitmap. The failed assignment must name the source
// through ClassName and leave the image with no frames at all.
TEST(GIFConversion, UnknownSourcesAreRefused) {
    TUnknownPicture unknown;
    TGIFImage gif;
    TBitmap first(2, 2, TPixelFormat::pf24bit);
    gif.CopyFrom(&first);
    try {
        gif.CopyFrom(&unknown);
        FAIL() << "no exception";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TUnknownPicture to a TGIFImage");
    }
    EXPECT_TRUE(gif.Empty());
}

TEST(GIFConversion, ReportsConvertingProgress) {
    TBitmap source(3, 70, TPixelFormat::pf24bit);
    TGIFImage gif;
    std::vector<std::pair<TProgressStage, int>> reports;
    // Each report must carry the message "Converting...". The stages and percentages are collected
    // and compared as one fixed sequence for a 3 x 70 picture.
    gif.OnProgress = [&](TObject*, TProgressStage stage, uint8_t percent, bool, const TRect&, const std::string& msg) {
        EXPECT_EQ(msg, "Converting...");
        reports.emplace_back(stage, percent);
    };
    gif.CopyFrom(&source);
    EXPECT_EQ(reports, (std::vector<std::pair<TProgressStage, int>>{{TProgressStage::psStarting, 0},
                                                                    {TProgressStage::psRunning, 0},
                                                                    {TProgressStage::psRunning, 46},
                                                                    {TProgressStage::psRunning, 91},
                                                                    {TProgressStage::psEnding, 100}}));
}

// GIF frame dimensions are 16-bit fields, so a width of 70000 cannot be written.
TEST(GIFConversion, BitmapsWiderThanAFrameAreRefused) {
    TBitmap source(70000, 1, TPixelFormat::pf24bit);
    TGIFImage gif;
    EXPECT_THROW(gif.CopyFrom(&source), GIFException);
    EXPECT_TRUE(gif.Empty());
}

}  // namespace
}  // namespace tsk
