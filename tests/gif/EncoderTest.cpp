// Image-data encoders: the worked code sequences byte for byte, sub-block
// packing, and round trips through giflib and our reader for both encoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "Exceptions.h"
#include "GIFEncoder.h"
#include "GIFTypes.h"
#include "GIFImage.h"
#include "GifTestUtil.h"
#include "GiflibOracle.h"
#include "Streams.h"

namespace tsk {
namespace {

using Bytes = std::vector<uint8_t>;

std::unique_ptr<TGIFEncoder> MakeEncoder(TGIFEncoderKind kind) {
    if (kind == TGIFEncoderKind::ekLZW) return std::make_unique<TLZWEncoder>();
    return std::make_unique<TRLEEncoder>();
}

Bytes Encode(TGIFEncoderKind kind, int bits, int width, int height, bool interlaced, const Bytes& pixels,
             uint32_t colors) {
    TMemoryStream out;
    MakeEncoder(kind)->EncodeFrame(out, bits, width, height, interlaced, pixels.data(), colors);
    return out.Bytes();
}

// What both decoders make of one encoded frame.
void ExpectDecodes(const Bytes& file, const Bytes& pixels) {
    const auto decoded = test::DecodeWithGiflib(file);
    ASSERT_EQ(decoded.frames.at(0).pixels, pixels) << "giflib";
    TGIFImage image;
    test::LoadBytes(image, file);
    ASSERT_EQ(image.FrameCount(), 1);
    const TGIFSubImage& frame = *image.Frame(0);
    ASSERT_EQ(frame.PixelDataSize(), pixels.size());
    ASSERT_TRUE(std::equal(pixels.begin(), pixels.end(), frame.PixelData())) << "our reader";
}

const TGIFEncoderKind kBoth[] = {TGIFEncoderKind::ekLZW, TGIFEncoderKind::ekRunLength};

struct WorkedCase {
    const char* name;
    TGIFEncoderKind kind;
    int bits;
    uint32_t colors;
    Bytes pixels;
    Bytes expected;  // the whole image data: code size, sub-blocks, terminator
};

TEST(GIFEncoder, WorkedCodeSequences) {
    const WorkedCase cases[] = {
        // clear 4, 0, 6, 0 at 3 bits, end 5 at 4 bits
        {"4x1 zeros LZW", TGIFEncoderKind::ekLZW, 1, 2, {0, 0, 0, 0}, {0x02, 0x02, 0x84, 0x51, 0x00}},
        {"4x1 zeros RLE", TGIFEncoderKind::ekRunLength, 1, 2, {0, 0, 0, 0}, {0x02, 0x02, 0x84, 0x51, 0x00}},
        // clear 4, 0, 6, 7 at 3 bits, then 8 and end 5 at 4 bits
        {"10x1 zeros LZW", TGIFEncoderKind::ekLZW, 1, 2, Bytes(10, 0), {0x02, 0x03, 0x84, 0x8F, 0x05, 0x00}},
        {"10x1 zeros RLE", TGIFEncoderKind::ekRunLength, 1, 2, Bytes(10, 0), {0x02, 0x03, 0x84, 0x8F, 0x05, 0x00}},
        // clear 4, 1, 6, 0 at 3 bits, then 0, 2, 10, 10, end 5 at 4 bits
        {"10x1 mixed LZW",
         TGIFEncoderKind::ekLZW,
         2,
         4,
         {1, 1, 1, 0, 0, 2, 2, 2, 2, 2},
         {0x02, 0x04, 0x8C, 0x01, 0xA2, 0x5A, 0x00}},
        // clear 4, 1, 6, 0 at 3 bits, 0 and a fresh clear at 4, 2, 6, 6 at 3, end at 4
        {"10x1 mixed RLE",
         TGIFEncoderKind::ekRunLength,
         2,
         4,
         {1, 1, 1, 0, 0, 2, 2, 2, 2, 2},
         {0x02, 0x05, 0x8C, 0x01, 0x24, 0xBB, 0x00, 0x00}},
        // one pixel: clear, the pixel, end
        {"1x1 LZW", TGIFEncoderKind::ekLZW, 8, 256, {7}, {0x08, 0x04, 0x00, 0x0F, 0x04, 0x04, 0x00}},
        {"1x1 RLE", TGIFEncoderKind::ekRunLength, 8, 256, {7}, {0x08, 0x04, 0x00, 0x0F, 0x04, 0x04, 0x00}},
    };
    for (const WorkedCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Encode(c.kind, c.bits, static_cast<int>(c.pixels.size()), 1, false, c.pixels, c.colors), c.expected);
    }
}

TEST(GIFEncoder, SmallTablesUseCodeSizeTwo) {
    for (TGIFEncoderKind kind : kBoth)
        for (int bits : {0, 1, 2}) {
            const Bytes data = Encode(kind, bits, 3, 1, false, {0, 1, 0}, 2);
            EXPECT_EQ(data[0], 2);
        }
}

TEST(GIFEncoder, NoPixelsWritesOnlyClearlessEnd) {
    // Without pixels only the end code goes out: 5 at 3 bits.
    for (TGIFEncoderKind kind : kBoth) {
        TMemoryStream out;
        MakeEncoder(kind)->EncodeFrame(out, 2, 0, 0, false, nullptr, 4);
        EXPECT_EQ(out.Bytes(), (Bytes{0x02, 0x01, 0x05, 0x00}));
    }
}

TEST(GIFEncoder, ColorNotInTableKeepsWhatWasProduced) {
    // Noise fills more than one sub-block before the bad pixel.
    std::mt19937 rng(5);
    Bytes pixels(2000);
    for (uint8_t& p : pixels) p = static_cast<uint8_t>(rng() % 16);
    pixels[1500] = 16;
    for (TGIFEncoderKind kind : kBoth) {
        TMemoryStream out;
        try {
            MakeEncoder(kind)->EncodeFrame(out, 4, 2000, 1, false, pixels.data(), 16);
            FAIL() << "no exception";
        } catch (const GIFException& e) {
            EXPECT_STREQ(e.what(), "Color not in color table");
        }
        // Code size byte, whole sub-blocks and the partial one; no terminator.
        const Bytes& b = out.Bytes();
        ASSERT_GT(b.size(), 257u);
        size_t pos = 1;
        while (pos < b.size()) {
            ASSERT_NE(b[pos], 0) << "terminator or empty block at " << pos;
            pos += 1 + b[pos];
        }
        EXPECT_EQ(pos, b.size());
    }
}

TEST(GIFStream, RefusesReadingAndSeeking) {
    TMemoryStream target;
    TGIFWriter writer(target);
    uint8_t buf[4];
    for (auto op : {+[](TGIFWriter&w, uint8_t*b) { w.Read(b, 1); },
                    +[](TGIFWriter&w, uint8_t*) { w.Seek(0, TSeekOrigin::soBeginning); }}) {
        try {
            op(writer, buf);
            FAIL() << "no exception";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Invalid stream operation");
            EXPECT_EQ(dynamic_cast<const EInvalidGraphic*>(&e), nullptr);
        }
    }
    TGIFStream plain(target);
    EXPECT_THROW(plain.Write(buf, 1), Exception);
}

TEST(GIFWriter, PacksSubBlocksWithoutEmptyOne) {
    struct Case {
        size_t bytes;
        Bytes lengths;  // the sub-block length bytes written
    } cases[] = {{0, {}}, {1, {1}}, {255, {255}}, {256, {255, 1}}, {510, {255, 255}}, {600, {255, 255, 90}}};
    for (const Case& c : cases) {
        TMemoryStream target;
        {
            TGIFWriter writer(target);
            Bytes data(c.bytes);
            for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
            // Mixed single bytes and block writes land in the same sub-blocks.
            size_t half = data.size() / 2;
            for (size_t i = 0; i < half; ++i) writer.PutByte(data[i]);
            EXPECT_EQ(writer.Write(data.data() + half, data.size() - half), data.size() - half);
        }
        Bytes lengths, payload;
        const Bytes& b = target.Bytes();
        for (size_t pos = 0; pos < b.size(); pos += 1 + b[pos]) {
            lengths.push_back(b[pos]);
            payload.insert(payload.end(), b.begin() + static_cast<long>(pos) + 1,
                           b.begin() + static_cast<long>(pos) + 1 + b[pos]);
        }
        EXPECT_EQ(lengths, c.lengths) << c.bytes;
        for (size_t i = 0; i < payload.size(); ++i) ASSERT_EQ(payload[i], static_cast<uint8_t>(i));
    }
}

TEST(GIFEncoder, DataEndingOnSubBlockBoundaryIsFollowedByTerminator) {
    // Find a run of zeros whose LZW data fill whole sub-blocks exactly.
    for (TGIFEncoderKind kind : kBoth) {
        bool found = false;
        for (int n = 1000; n < 400000 && !found; n += 97) {
            const Bytes data = Encode(kind, 8, n, 1, false, Bytes(static_cast<size_t>(n), 3), 256);
            if ((data.size() - 2) % 256 != 0) continue;
            found = true;
            size_t pos = 1;
            while (data[pos] != 0) {
                EXPECT_EQ(data[pos], 255);
                pos += 256;
            }
            EXPECT_EQ(pos, data.size() - 1);
            ExpectDecodes(test::WrapImageData(n, 1, 8, false, data), Bytes(static_cast<size_t>(n), 3));
        }
        EXPECT_TRUE(found);
    }
}

TEST(THashTable, StoresFindsAndForgetsCodes) {
    THashTable table;
    EXPECT_EQ(table.FindCode(0x12345), -1);
    table.StoreCode(0x12345, 300);
    table.StoreCode(0x00001, 4094);
    EXPECT_EQ(table.FindCode(0x12345), 300);
    EXPECT_EQ(table.FindCode(0x00001), 4094);
    EXPECT_EQ(table.FindCode(0x12346), -1);
    table.EmptySlots();
    EXPECT_EQ(table.FindCode(0x12345), -1);
    EXPECT_EQ(table.FindCode(0x00001), -1);
}

TEST(THashTable, HashIsTheRemainderForEveryKey) {
    for (uint32_t key = 0; key < (1u << 20); ++key)
        ASSERT_EQ(THashTable::HashOf(key), static_cast<int>((key ^ (key >> 4)) % 8009)) << key;
}

TEST(THashTable, KeysCrowdingOneProbeCycleStillFindRoom) {
    // Every key here hashes into the 4004 slots one doubling cycle visits;
    // 4089 of them (the most a 2-bit table adds between clears) must fit.
    std::set<int> cycle;
    for (int h = 1; cycle.insert(h).second;) h = THashTable::NextSlot(h);
    ASSERT_EQ(cycle.size(), 4004u);
    THashTable table;
    std::vector<uint32_t> keys;
    for (uint32_t key = 0; keys.size() < 4089; ++key)
        if (cycle.count(THashTable::HashOf(key))) keys.push_back(key);
    for (size_t i = 0; i < keys.size(); ++i) table.StoreCode(keys[i], static_cast<uint32_t>(i));
    for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(table.FindCode(keys[i]), static_cast<int>(i));
    EXPECT_EQ(table.FindCode(0xFFFFE), -1);
}

struct Picture {
    int width, height, bits;
    Bytes pixels;
};

// Pictures of several kinds: noise (table fills, clears), smooth ramps, long
// runs, single colours.
Picture MakePicture(int width, int height, int bits, int kind, uint32_t seed) {
    Picture p{width, height, bits, Bytes(static_cast<size_t>(width) * height)};
    std::mt19937 rng(seed);
    const int colors = 1 << bits;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t v = 0;
            switch (kind) {
            case 0: v = static_cast<uint8_t>(rng() % colors); break;
            case 1: v = static_cast<uint8_t>((x / 3 + y / 5) % colors); break;
            case 2: v = static_cast<uint8_t>(rng() % 50 == 0 ? rng() % colors : (y / 7) % colors); break;
            default: v = static_cast<uint8_t>(colors - 1); break;
            }
            p.pixels[static_cast<size_t>(y) * width + x] = v;
        }
    return p;
}

TEST(GIFEncoder, RoundTripsThroughGiflibAndOurReader) {
    const int sizes[][2] = {{1, 1}, {2, 2}, {3, 3}, {1, 4}, {7, 5}, {17, 9}, {64, 64}, {255, 3}, {300, 200}};
    int cases = 0;
    for (TGIFEncoderKind kind : kBoth)
        for (const auto& size : sizes)
            for (int bits = 1; bits <= 8; ++bits)
                for (int pictureKind = 0; pictureKind < 4; ++pictureKind)
                    for (bool interlaced : {false, true}) {
                        const Picture p =
                            MakePicture(size[0], size[1], bits, pictureKind, static_cast<uint32_t>(cases));
                        const Bytes data = Encode(kind, bits, p.width, p.height, interlaced, p.pixels, 1u << bits);
                        SCOPED_TRACE(testing::Message()
                                     << "kind " << static_cast<int>(kind) << " size " << p.width << "x" << p.height
                                     << " bits " << bits << " picture " << pictureKind << " interlaced " << interlaced);
                        ExpectDecodes(test::WrapImageData(p.width, p.height, bits, interlaced, data), p.pixels);
                        if (HasFatalFailure()) return;
                        ++cases;
                    }
    EXPECT_EQ(cases, 2 * 9 * 8 * 4 * 2);
}

TEST(GIFEncoder, LargeNoiseFillsTheCodeTableRepeatedly) {
    // 8-bit noise needs 12-bit codes and several clears per frame.
    for (TGIFEncoderKind kind : kBoth) {
        const Picture p = MakePicture(640, 480, 8, 0, 99);
        const Bytes data = Encode(kind, 8, p.width, p.height, false, p.pixels, 256);
        ExpectDecodes(test::WrapImageData(p.width, p.height, 8, false, data), p.pixels);
    }
}

TEST(GIFEncoder, LZWCodesAreGiflibsByteForByte) {
    // giflib makes the same string table decisions (clear before code 4095,
    // width grows after the code that overflows it), so its image data is
    // the reference for ours: codes, clear and width-change points and the
    // sub-block cuts alike.
    struct Case {
        int width, height, bits, kind;
        bool interlaced;
    };
    const Case cases[] = {
        {640, 480, 8, 0, false},  // noise: 12-bit codes, many clears
        {640, 480, 8, 1, false},  // ramps: long strings
        {500, 400, 8, 2, true},   // mostly runs, interlaced rows
        {300, 200, 2, 0, false},  // 3-bit start width
        {257, 129, 4, 1, true},  {1, 1, 8, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " bits " << c.bits << " picture " << c.kind
                                        << " interlaced " << c.interlaced);
        const Picture p = MakePicture(c.width, c.height, c.bits, c.kind, 7);
        const Bytes ours =
            Encode(TGIFEncoderKind::ekLZW, c.bits, c.width, c.height, c.interlaced, p.pixels, 1u << c.bits);
        const Bytes file = test::GiflibEncode(c.width, c.height, p.pixels, c.bits, c.interlaced);
        // header, screen descriptor, global table, image descriptor ... trailer
        const size_t start = 6 + 7 + 3 * (size_t{1} << c.bits) + 10;
        ASSERT_GT(file.size(), start + 1);
        EXPECT_EQ(ours, Bytes(file.begin() + static_cast<long>(start), file.end() - 1));
    }
}

TEST(GIFEncoder, LongRunsReuseAndRefillTheRunTable) {
    // Runs longer than one table build can hold, runs of one colour broken
    // by single pixels (the table's runs are reused), and random run lengths.
    struct Case {
        const char* name;
        int width, height, bits;
        std::function<uint8_t(size_t, std::mt19937&)> pixel;
    };
    size_t runEnd = 0;
    uint8_t runColour = 0;
    const Case cases[] = {
        {"one colour, 9 million pixels", 3000, 3000, 2, [](size_t, std::mt19937&) { return uint8_t{1}; }},
        {"one colour, 8-bit table", 3000, 3000, 8, [](size_t, std::mt19937&) { return uint8_t{200}; }},
        {"runs broken by single pixels", 2000, 500, 3,
         [](size_t i, std::mt19937&) { return static_cast<uint8_t>(i % 1001 == 1000 ? 5 : 2); }},
        {"random runs", 2000, 1000, 4,
         [&](size_t i, std::mt19937& rng) {
             if (i >= runEnd) {
                 runEnd = i + 1 + rng() % (rng() % 4 == 0 ? 20000 : 30);
                 runColour = static_cast<uint8_t>(rng() % 16);
             }
             return runColour;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(11);
        runEnd = 0;
        Bytes pixels(static_cast<size_t>(c.width) * c.height);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = c.pixel(i, rng);
        for (TGIFEncoderKind kind : kBoth) {
            const Bytes data = Encode(kind, c.bits, c.width, c.height, false, pixels, 1u << c.bits);
            ExpectDecodes(test::WrapImageData(c.width, c.height, c.bits, false, data), pixels);
        }
    }
}

TEST(GIFEncoder, InterlacedShortFramesVisitEveryRow) {
    // Row r holds value r: the order of the rows in the data is the pass order.
    const int heights[] = {2, 3, 4, 9};
    const Bytes orders[] = {{0, 1}, {0, 2, 1}, {0, 2, 1, 3}, {0, 8, 4, 2, 6, 1, 3, 5, 7}};
    for (size_t i = 0; i < 4; ++i) {
        const int h = heights[i];
        Bytes pixels(static_cast<size_t>(h) * 1);
        for (int y = 0; y < h; ++y) pixels[static_cast<size_t>(y)] = static_cast<uint8_t>(y);
        const Bytes interlaced = Encode(TGIFEncoderKind::ekRunLength, 4, 1, h, true, pixels, 16);
        const Bytes plain = Encode(TGIFEncoderKind::ekRunLength, 4, 1, h, false, orders[i], 16);
        EXPECT_EQ(interlaced, plain) << "height " << h;
    }
}

TEST(TRLEEncoder, CodesForRun) {
    struct Case {
        int64_t count, n, codes;
    } cases[] = {{1, 4089, 1},  {2, 4089, 2},  {3, 4089, 2}, {4, 4089, 3}, {6, 4089, 3}, {7, 4089, 4},
                 {10, 4089, 4}, {11, 4089, 5}, {6, 3, 3},    {7, 3, 4},    {12, 3, 6},   {13, 3, 7}};
    for (const Case& c : cases) EXPECT_EQ(TRLEEncoder::CodesForRun(c.count, c.n), c.codes) << c.count;
}

}  // namespace
}  // namespace tsk
