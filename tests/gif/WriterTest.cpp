// Writing whole pictures: version, header and descriptor fields, colour
// tables padded to a power of two, progress, failures, and round trips of
// written files through giflib and our reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "GIFEncoder.h"
#include "GIFExtensions.h"
#include "GIFImage.h"
#include "GIFWriter.h"
#include "GifTestUtil.h"
#include "GiflibOracle.h"

namespace tsk {
namespace {

using Bytes = std::vector<uint8_t>;

// Entry i is (i, i, 7): the blue 7 tells written entries apart from the black padding added when
// tables are saved.
void AddGreys(TGIFColorMap& table, int entries) {
    for (int i = 0; i < entries; ++i) table.AppendColor(RGB(static_cast<uint8_t>(i), static_cast<uint8_t>(i), 7));
}

// A frame of the picture with pixels drawn from 0 .. colors - 1.
TGIFSubImage& AddFrame(TGIFImage& image, int left, int top, int width, int height, int localEntries, int colors,
                       uint32_t seed) {
    // The picture owns the frame after AddFrame; the reference taken before the move stays valid
    // because only the pointer moves.
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->PlaceFrame(left, top, width, height);
    // localEntries 0 leaves the frame without local colours.
    AddGreys(*frame->LocalColors, localEntries);
    std::mt19937 rng(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame->RowAt(y)[x] = static_cast<uint8_t>((rng() % 4 == 0 ? rng() : (x / 5 + y)) % colors);
    TGIFSubImage& ref = *frame;
    image.AddFrame(std::move(frame));
    return ref;
}

Bytes Save(TGIFImage& image) {
    TMemoryStream out;
    image.SaveToStream(out);
    return out.Bytes();
}

Bytes PixelsOf(const TGIFSubImage& frame) {
    return Bytes(frame.PixelData(), frame.PixelData() + frame.PixelDataSize());
}

TEST(GIFWriter, RoundTripsThroughGiflibAndOurReader) {
    int cases = 0;
    // 2 encoders, 6 table sizes, global or local table, interlaced or not: 48 cases.
    for (TGIFEncoderKind kind : {ekLZW, ekRunLength})
        for (int entries : {1, 2, 3, 16, 100, 256})
            for (bool global : {false, true})
                for (bool interlaced : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "encoder " << kind << " entries " << entries << " global "
                                                    << global << " interlaced " << interlaced);
                    TGIFImage image;
                    image.EncoderKind = kind;
                    if (global) AddGreys(*image.ScreenHeader->GlobalColors, entries);
                    TGIFSubImage& a = AddFrame(image, 0, 0, 37, 23, global ? 0 : entries, entries, 1);
                    TGIFSubImage& b = AddFrame(image, 5, 9, 3, 4, global ? 0 : entries, entries, 2);
                    if (interlaced) {
                        // 0x40 is the interlace bit of the descriptor's packed fields.
                        a.Descriptor.PackedFields |= 0x40;
                        b.Descriptor.PackedFields |= 0x40;
                    }
                    const Bytes file = Save(image);

                    // giflib decodes the written bytes apart from our reader; both must give back
                    // the written indices.
                    const auto oracle = test::DecodeWithGiflib(file);
                    ASSERT_EQ(oracle.frames.size(), 2u);
                    TGIFImage loaded;
                    test::LoadBytes(loaded, file);
                    ASSERT_EQ(loaded.FrameCount(), 2);
                    for (int i = 0; i < 2; ++i) {
                        const TGIFSubImage& written = *image.Frame(i);
                        const auto& o = oracle.frames[static_cast<size_t>(i)];
                        // Pixel buffers compare in row order, so interlacing changes only the
                        // order in the file.
                        EXPECT_EQ(o.pixels, PixelsOf(written));
                        EXPECT_EQ((std::vector<int>{o.left, o.top, o.width, o.height}),
                                  (std::vector<int>{written.Left(), written.Top(), written.Width(), written.Height()}));
                        // A local table always clears the interlace bit.
                        EXPECT_EQ(o.interlaced, interlaced && global);
                        EXPECT_EQ(PixelsOf(*loaded.Frame(i)), PixelsOf(written));
                        TGIFColorMap& table = global ? static_cast<TGIFColorMap&>(*loaded.ScreenHeader->GlobalColors)
                                                     : *loaded.Frame(i)->LocalColors;
                        // Tables are written with a power-of-two count of at least 2: 1 entry
                        // becomes 2, 3 become 4, 100 become 128, 256 stays 256.
                        int padded = 2;
                        while (padded < entries) padded *= 2;
                        EXPECT_EQ(table.EntryCount, padded);
                        EXPECT_EQ(table.ColorAt(entries - 1),
                                  RGB(static_cast<uint8_t>(entries - 1), static_cast<uint8_t>(entries - 1), 7));
                        if (padded > entries) {
                            // Padding slots are black.
                            EXPECT_EQ(table.ColorAt(padded - 1), clBlack);
                        }
                    }
                    ++cases;
                }
    EXPECT_EQ(cases, 48);
}

// The version is GIF89a only when a frame needs it: a sorted local table or an extension.
TEST(GIFWriter, VersionFollowsTheFrames) {
    struct Case {
        const char* name;
        bool sortedLocal, extension, sortedGlobal, aspect;
        const char* version;
    } cases[] = {
        {"plain", false, false, false, false, "GIF87a"},
        {"sorted local table", true, false, false, false, "GIF89a"},
        {"extension", false, true, false, false, "GIF89a"},
        // The header's own 89a features are not consulted.
        {"sorted global table and aspect ratio", false, false, true, true, "GIF87a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFImage image;
        AddGreys(*image.ScreenHeader->GlobalColors, 4);
        image.ScreenHeader->GlobalColors->IsSorted = c.sortedGlobal;
        if (c.aspect) image.ScreenHeader->ScreenDescriptor.AspectRatio = 49;
        TGIFSubImage& frame = AddFrame(image, 0, 0, 4, 4, c.sortedLocal ? 4 : 0, 4, 3);
        frame.LocalColors->IsSorted = c.sortedLocal;
        if (c.extension) frame.ExtensionItems->Append(std::make_unique<TGIFCommentExtension>(&frame));
        const Bytes file = Save(image);
        // The first six bytes are the signature and version.
        EXPECT_EQ(std::string(file.begin(), file.begin() + 6), c.version);
        // Offset 34 is the image descriptor's packed byte: 13 header bytes, 12 of global table,
        // then 9 descriptor bytes; 0x20 is its sort flag.
        if (c.sortedLocal) {
            EXPECT_EQ(file[13 + 12 + 9] & 0x20, 0x20);  // after header and global table
        }
    }
}

// With no frames the save fails before writing a byte, yet progress still starts and ends, both at
// 0.
TEST(GIFWriter, PictureWithoutFramesWritesNothing) {
    TGIFImage image;
    std::vector<std::pair<TProgressStage, int>> reports;
    image.OnProgress = [&](TObject*, TProgressStage stage, uint8_t percent, bool, const TRect&,
                           const std::string& msg) {
        EXPECT_EQ(msg, "Saving...");
        reports.emplace_back(stage, percent);
    };
    TMemoryStream out;
    try {
        image.SaveToStream(out);
        FAIL() << "no exception";
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Unsupported GIF version");
    }
    EXPECT_EQ(out.Size(), 0);
    EXPECT_EQ(reports, (std::vector<std::pair<TProgressStage, int>>{{TProgressStage::psStarting, 0},
                                                                    {TProgressStage::psEnding, 0}}));
}

TEST(GIFWriter, ReportsProgressPerFrame) {
    TGIFImage image;
    AddGreys(*image.ScreenHeader->GlobalColors, 2);
    for (int i = 0; i < 3; ++i) AddFrame(image, 0, 0, 2, 2, 0, 2, static_cast<uint32_t>(i));
    std::vector<int> percents;
    image.OnProgress = [&](TObject*, TProgressStage stage, uint8_t percent, bool redraw, const TRect& r,
                           const std::string&) {
        EXPECT_EQ(r, TRect{});
        EXPECT_EQ(redraw, stage == TProgressStage::psEnding);
        percents.push_back(percent);
    };
    Save(image);
    // 0 at the start, then 33, 67 and 100 after each of the three frames, rounded, then the ending
    // report at 100, the only one asking for a redraw.
    EXPECT_EQ(percents, (std::vector<int>{0, 33, 67, 100, 100}));
}

TEST(GIFWriter, HeaderFieldsAndPaddedTables) {
    // A 16-entry global table and a 256-entry local one: size field 3 with 16
    // triples, colour resolution 7.
    TGIFImage image;
    AddGreys(*image.ScreenHeader->GlobalColors, 16);
    image.ScreenHeader->ScreenDescriptor.BackgroundIndex = 5;
    AddFrame(image, 0, 0, 3, 2, 256, 256, 4);
    AddFrame(image, 1, 0, 2, 2, 3, 3, 5);
    const Bytes file = Save(image);
    // No screen size was set; 3 by 2 is the extent of the two frames, whose right edges are both
    // at 3.
    EXPECT_EQ(file[6] | file[7] << 8, 3);
    EXPECT_EQ(file[8] | file[9] << 8, 2);
    // 0x80 marks a global table, 7 in bits 4 to 6 is the colour resolution, and 3 gives 2^(3+1) =
    // 16 entries.
    EXPECT_EQ(file[10], 0x80 | 7 << 4 | 3);
    EXPECT_EQ(file[11], 5);
    // The first descriptor follows the 13 header bytes and 16 three-byte entries.
    size_t pos = 13 + 16 * 3;
    EXPECT_EQ(file[pos], 0x2C);
    // Size field 7 means 2^8 = 256 entries.
    EXPECT_EQ(file[pos + 9], 0x80 | 7);  // local table of 256, not interlaced
    const auto oracle = test::DecodeWithGiflib(file);
    ASSERT_EQ(oracle.frames.size(), 2u);
    EXPECT_EQ(oracle.frames[0].colors.size(), 256u * 3);
    // 3 entries are written as 4, the last black.
    ASSERT_EQ(oracle.frames[1].colors.size(), 4u * 3);
    EXPECT_EQ(Bytes(oracle.frames[1].colors.end() - 3, oracle.frames[1].colors.end()), (Bytes{0, 0, 0}));
}

TEST(GIFWriter, EmptyHeaderFieldsMaskToSeven) {
    // No table anywhere: both three-bit fields come from -1.
    TGIFImage image;
    TGIFSubImage& frame = AddFrame(image, 0, 0, 2, 1, 0, 1, 6);
    frame.RowAt(0)[1] = 0;
    const Bytes file = Save(image);
    // No global flag is set; the resolution and size fields are both all ones, giving 0x77.
    EXPECT_EQ(file[10], 7 << 4 | 7);
    // With no global table the descriptor starts at 13; its packed byte is 0, so there is no local
    // table either.
    EXPECT_EQ(file[13 + 9], 0);
    // A 1-colour frame still gets code size 2, the smallest GIF allows.
    EXPECT_EQ(file[13 + 10], 2);  // minimum code size
}

TEST(GIFWriter, InterlaceBitWithoutLocalTableOrdersRows) {
    // Height 3 with a global table: the rows go out 0, 2, 1.
    TGIFImage image;
    AddGreys(*image.ScreenHeader->GlobalColors, 4);
    TGIFSubImage& frame = AddFrame(image, 0, 0, 1, 3, 0, 4, 7);
    // Rows hold 0, 1 and 2, so the order they are written in shows in the data.
    for (int y = 0; y < 3; ++y) frame.RowAt(y)[0] = static_cast<uint8_t>(y);
    frame.Descriptor.PackedFields = 0x40 | 0x18;  // the reserved bits are kept
    const Bytes file = Save(image);
    // The descriptor follows the header and the 4-entry global table, at 25.
    const size_t descriptor = 13 + 4 * 3;
    // 0x58 is the interlace bit 0x40 plus the kept 0x18.
    EXPECT_EQ(file[descriptor + 9], 0x58);
    TMemoryStream expected;
    TLZWEncoder lzw;
    const Bytes order = {0, 2, 1};
    // The expected data encodes the rows in interlaced pass order 0, 2, 1 as a plain 1 by 3 image
    // with code size 2.
    lzw.EncodeFrame(expected, 2, 1, 3, false, order.data(), 4);
    // Everything from the code size byte up to the trailer byte.
    EXPECT_EQ(Bytes(file.begin() + descriptor + 10, file.end() - 1), expected.Bytes());
}

TEST(GIFWriter, ColorNotInTableStopsBeforeTerminatorAndTrailer) {
    TGIFImage image;
    // A 3-entry local table; index 3 at column 30 has no colour.
    TGIFSubImage& frame = AddFrame(image, 0, 0, 40, 1, 3, 3, 8);
    frame.RowAt(0)[30] = 3;
    bool ended = false;
    image.OnProgress = [&](TObject*, TProgressStage stage, uint8_t percent, bool, const TRect&, const std::string&) {
        if (stage == TProgressStage::psEnding) {
            ended = true;
            // A failed save ends its progress at 0.
            EXPECT_EQ(percent, 0);
        }
    };
    TMemoryStream out;
    EXPECT_THROW(
        {
            try {
                image.SaveToStream(out);
            } catch (const GIFException& e) {
                EXPECT_STREQ(e.what(), "Color not in color table");
                throw;
            }
        },
        GIFException);
    EXPECT_TRUE(ended);
    // Header, descriptor, table, code size and the partial sub-block; nothing after.
    const Bytes& b = out.Bytes();
    // 13 header bytes without a global table, 10 descriptor bytes, and the 3-entry table padded to
    // 4.
    const size_t data = 13 + 10 + 4 * 3;
    ASSERT_GT(b.size(), data + 2);
    // Code size 2 for the padded 4-entry table.
    EXPECT_EQ(b[data], 2);
    // The file ends right after the one sub-block, whose length byte is at data + 1: no block
    // terminator and no trailer.
    EXPECT_EQ(b.size(), data + 2 + b[data + 1]);
}

TEST(GIFWriter, EmptyFramesWriteOnlyTheirExtensions) {
    TGIFImage image;
    AddGreys(*image.ScreenHeader->GlobalColors, 2);
    AddFrame(image, 0, 0, 2, 2, 0, 2, 9);
    // A frame with no pixels and one comment extension.
    auto empty = std::make_unique<TGIFSubImage>(&image);
    empty->ExtensionItems->Append(std::make_unique<TGIFCommentExtension>(empty.get()));
    image.AddFrame(std::move(empty));
    const Bytes file = Save(image);
    // The comment extension alone makes the file GIF89a.
    EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF89a");
    // The last bytes: the empty comment (introducer, label, terminator), the trailer.
    EXPECT_EQ(Bytes(file.end() - 4, file.end()), (Bytes{0x21, 0xFE, 0x00, 0x3B}));
}

// A frame read after a stray byte where its separator belongs (the reader
// warns and takes the descriptor all the same) is written with 0x2C: without
// its extension before it, the stray byte would end the file's frames.
TEST(GIFWriter, FrameReadAfterAStrayByteIsWrittenWithItsSeparator) {
    // The descriptor begins with 0xFF instead of the 0x2C separator.
    const Bytes stray = {'G',  'I',  'F',  '8',  '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,  // screen, 2 colours
                         0,    0,    0,    255,  255, 255,                          // global table
                         0x21, 0xF9, 4,    0,    0,   0,   0, 0,                    // graphic control
                         0xFF, 0,    0,    0,    0,   1,   0, 1, 0, 0,              // descriptor, stray separator
                         2,    2,    0x44, 0x01, 0,                                 // one pixel of colour 0
                         0x3B};
    TGIFImage image;
    TMemoryStream in(stray);
    image.LoadFromStream(in);
    ASSERT_EQ(image.FrameCount(), 1);
    // Removing the graphic control extension leaves nothing before the frame but its own
    // separator.
    image.Frame(0)->ExtensionItems->DeleteAt(0);
    const Bytes file = Save(image);
    TGIFImage again;
    TMemoryStream saved(file);
    again.LoadFromStream(saved);
    ASSERT_EQ(again.FrameCount(), 1);
    EXPECT_EQ(PixelsOf(*again.Frame(0)), PixelsOf(*image.Frame(0)));
    // Exactly one 0x2C appears in the file: the frame's written separator.
    EXPECT_EQ(std::count(file.begin(), file.end(), 0x2C), 1);
}

}  // namespace
}  // namespace tsk
