// Encoding: pictures built from bitmaps, the chunk writers, filters, interlaced
// output, IDAT sizes, gamma on the way out, and round trips.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "PngErrors.h"
#include "PngTestUtil.h"

namespace fs = std::filesystem;
using namespace tsk;
using pngtest::Bytes;
using pngtest::File;

namespace {

// Saves the object and parses the file back into its chunk list.
std::vector<pngtest::ParsedChunk> SaveChunks(TPNGObject& png) { return pngtest::Chunks(pngtest::Save(png)); }

// Returns the first chunk of that type, or nullptr when there is none, which the callers read as
// size 0 or empty data.
const pngtest::ParsedChunk* Find(const std::vector<pngtest::ParsedChunk>& chunks, const std::string& type) {
    for (const auto& c : chunks)
        if (c.Type == type) return &c;
    return nullptr;
}

// A bitmap with a recognisable pattern; palette formats get a graded table.
std::unique_ptr<TBitmap> PatternBitmap(int w, int h, TPixelFormat format) {
    auto bitmap = std::make_unique<TBitmap>(w, h, format);
    const int bits = bitmap->BitsPerPixel();
    // Palette formats get 1 << bits entries, entry i holding i * 3, 255 - i and i * 7; the entry5
    // value below, RGB(35, 250, 15), shows the first field is blue and the last colour field red.
    if (bits <= 8) {
        std::vector<TRGBQuad> table(size_t(1) << bits);
        for (size_t i = 0; i < table.size(); ++i) table[i] = {uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 7), 0};
        bitmap->SetColorTable(table);
    }
    // A fixed seed, so every call with the same size and format draws the same pixels.
    std::mt19937 random(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Palette pixels are picked from the table itself, so each one matches an entry
            // exactly.
            if (bits <= 8) {
                const auto& t = bitmap->ColorTable();
                const TRGBQuad c = t[random() % t.size()];
                bitmap->SetPixel(x, y, RGB(c.rgbRed, c.rgbGreen, c.rgbBlue));
            } else {
                bitmap->SetPixel(x, y, RGB(uint8_t(random()), uint8_t(random()), uint8_t(random())));
            }
        }
    return bitmap;
}

}  // namespace

TEST(PngEncode, RgbBitmapGivesHeaderDataEnd) {
    TBitmap bitmap(3, 2, TPixelFormat::pf24bit);
    TPNGObject png;
    png.CopyFrom(&bitmap);
    const Bytes file = pngtest::Save(png);
    const auto chunks = pngtest::Chunks(file);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].Type, "IHDR");
    EXPECT_EQ(chunks[0].Data, pngtest::IhdrData(3, 2, 8, 2));
    EXPECT_EQ(chunks[1].Type, "IDAT");
    EXPECT_EQ(chunks[2].Type, "IEND");
    // Two rows of one filter byte plus 3 * 3 RGB bytes give 20 bytes, the second filter byte at
    // offset 10.
    const Bytes data = pngtest::ImageData(file);
    ASSERT_EQ(data.size(), 20u);
    EXPECT_EQ(data[0], FilterSub);
    EXPECT_EQ(data[10], FilterSub);
}

TEST(PngEncode, PaletteAndTransparencyChunks) {
    struct Case {
        TPixelFormat format;
        bool transparent;
        TColor key;
        size_t plte;
        Bytes trns;
    };
    const TColor entry5 = RGB(5 * 7, 250, 15);  // the pattern table's entry 5
    // In order: 8-bit gives 256 entries (768 bytes), 1-bit two (6 bytes), 24-bit with a red key
    // writes no PLTE and a six-byte tRNS of 16-bit R, G, B values, a key equal to table entry 5
    // marks entry 5 with 0 after five 255s, and a key matching no entry still gives the single
    // byte 0.
    const Case cases[] = {
        {TPixelFormat::pf8bit, false, 0, 768, {}},
        {TPixelFormat::pf1bit, false, 0, 6, {}},
        {TPixelFormat::pf24bit, true, RGB(255, 0, 0), 0, {0, 255, 0, 0, 0, 0}},
        {TPixelFormat::pf8bit, true, entry5, 768, {255, 255, 255, 255, 255, 0}},
        {TPixelFormat::pf8bit, true, RGB(1, 2, 3), 768, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(BitsPerPixelOf(c.format));
        auto bitmap = PatternBitmap(4, 4, c.format);
        TPNGObject png;
        png.CopyFromBitmapHandle(*bitmap, c.transparent, c.key);
        const auto chunks = SaveChunks(png);
        const auto* plte = Find(chunks, "PLTE");
        EXPECT_EQ(plte ? plte->Data.size() : 0, c.plte);
        const auto* trns = Find(chunks, "tRNS");
        EXPECT_EQ(trns ? trns->Data : Bytes{}, c.trns);
    }
}

TEST(PngEncode, InterlacedOutput) {
    auto bitmap = PatternBitmap(1, 1, TPixelFormat::pf24bit);
    TPNGObject png;
    png.CopyFrom(bitmap.get());
    png.InterlaceSetting = 1;
    const Bytes one = pngtest::Save(png);
    // IHDR data byte 12 is the interlace method.
    EXPECT_EQ(pngtest::Chunks(one)[0].Data[12], 1);
    // A 1 x 1 image has its only pixel in pass 1; every later pass starts at column or row 1 or
    // beyond and is empty.
    EXPECT_EQ(pngtest::ImageData(one).size(), 4u);  // pass 1 only: filter byte and one pixel

    for (TPixelFormat format :
         {TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit, TPixelFormat::pf24bit}) {
        SCOPED_TRACE(BitsPerPixelOf(format));
        auto big = PatternBitmap(13, 11, format);
        TPNGObject a;
        a.CopyFrom(big.get());
        a.InterlaceSetting = 1;
        TPNGObject b;
        pngtest::Load(b, pngtest::Save(a));
        EXPECT_EQ(b.HeaderChunk().ImageHeader.InterlaceMethod, 1);
        EXPECT_EQ(DecodedRGBA(b), DecodedRGBA(a));
    }
}

TEST(PngEncode, LargeDataIsSplitIntoFullChunksAndOneShorter) {
    // Rows of 1 + 300 * 3 bytes make 270300 bytes, more than four chunks of 65535, hence at least
    // five IDAT chunks.
    auto bitmap = PatternBitmap(300, 300, TPixelFormat::pf24bit);  // random: barely compresses
    TPNGObject png;
    png.CopyFrom(bitmap.get());
    const auto chunks = SaveChunks(png);
    std::vector<size_t> sizes;
    for (const auto& c : chunks)
        if (c.Type == "IDAT") sizes.push_back(c.Data.size());
    ASSERT_GE(sizes.size(), 5u);
    // Every chunk but the last is full and only the last is shorter.
    for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 65535u);
    EXPECT_LT(sizes.back(), 65535u);
}

TEST(PngEncode, PickFilterScoresRepeatsAndPrefersTheLowerFilter) {
    // 3 x 2 grey with only None and Up allowed; each row is 1 + 3 bytes, so data[4] is the second
    // row's filter byte.
    const auto firstFilters = [](const Bytes& rows) {
        TPNGObject png;
        pngtest::Load(png, pngtest::Simple(3, 2, 8, 0, rows));
        png.FilterSet = FilterBit(FilterNone) | FilterBit(FilterUp);
        const Bytes data = pngtest::ImageData(pngtest::Save(png));
        return std::pair{int(data[0]), int(data[4])};
    };
    // Up over the zero row equals None for row 0 and the tie takes None; row 1 under Up gives 0 0
    // 0, which beats None's distinct 10 20 30.
    EXPECT_EQ(firstFilters({0, 10, 20, 30, 0, 10, 20, 30}), (std::pair{0, 2}));
    // All-7 rows give 7 7 7 under None and 0 0 0 under Up, equally repetitive, so the lower
    // filter, None, wins.
    EXPECT_EQ(firstFilters({0, 7, 7, 7, 0, 7, 7, 7}), (std::pair{0, 0}));
    // Every filter allowed: each row still decodes back to itself.
    TPNGObject png;
    auto bitmap = PatternBitmap(17, 9, TPixelFormat::pf24bit);
    png.CopyFrom(bitmap.get());
    // All five low bits set, so every filter may be picked.
    png.FilterSet = 0x1F;
    TPNGObject back;
    pngtest::Load(back, pngtest::Save(png));
    EXPECT_EQ(DecodedRGBA(back), DecodedRGBA(png));
}

TEST(PngEncode, TwoBitGreyIsWrittenAsFourBit) {
    TPNGObject png;
    pngtest::Load(png, pngtest::Simple(4, 1, 2, 0, {0, 0x1B}));
    const Bytes file = pngtest::Save(png);
    // IHDR data byte 8 is the bit depth: the 2-bit samples are widened to 4 bits.
    EXPECT_EQ(pngtest::Chunks(file)[0].Data[8], 4);
    // The 4-bit row is 05 AF; Sub with a one-byte step keeps 05 and stores AF - 05 = AA.
    EXPECT_EQ(pngtest::ImageData(file), (Bytes{1, 0x05, 0xAA}));  // Sub of 05 AF
}

TEST(PngEncode, GammaIsUndoneOnTheWayOutButNotInACopy) {
    // gAMA 1.0: with the 2.2 display gamma, sample 64 decodes to 136.
    const Bytes file = File()
                           .Add("IHDR", pngtest::IhdrData(1, 1, 8, 6))
                           .Add("gAMA", {0, 1, 134, 160})
                           .Add("IDAT", pngtest::Zlib({0, 64, 64, 64, 64}))
                           .End()
                           .bytes();
    TPNGObject png;
    pngtest::Load(png, file);
    EXPECT_EQ(png.PixelAt(0, 0), RGB(136, 136, 136));
    // Saving writes the stored sample 64 back, with the gamma correction undone; Sub of a single
    // pixel equals its raw bytes.
    EXPECT_EQ(pngtest::ImageData(pngtest::Save(png)), (Bytes{1, 64, 64, 64, 64}));
    TPNGObject copy;
    copy.CopyFrom(&png);
    // A copy takes the displayed values, so 136 is written for each colour sample while alpha 64
    // passes unchanged.
    EXPECT_EQ(pngtest::ImageData(pngtest::Save(copy)), (Bytes{1, 136, 136, 136, 64}));
}

TEST(PngEncode, EmptyBitmapGivesAnEmptyObjectThatRefusesToSave) {
    TBitmap empty;
    TPNGObject png;
    pngtest::Load(png, pngtest::Simple(1, 1, 8, 0, {0, 0}));
    // Copying an empty bitmap clears the image loaded just before.
    png.CopyFrom(&empty);
    EXPECT_TRUE(png.Empty());
    TMemoryStream out;
    EXPECT_THROW(png.SaveToStream(out), EPNGHeaderNotPresent);
}

TEST(PngRoundTrip, BitmapToPngToBitmap) {
    for (TPixelFormat format : {TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit, TPixelFormat::pf24bit,
                                TPixelFormat::pf32bit}) {
        for (bool transparent : {false, true}) {
            SCOPED_TRACE(std::to_string(BitsPerPixelOf(format)) + (transparent ? " transparent" : ""));
            auto bitmap = PatternBitmap(23, 7, format);
            // The key is taken from a pixel of the bitmap, so for palette formats it always
            // matches a table entry.
            const TColor key = bitmap->GetPixel(3, 2);
            if (transparent) bitmap->SetTransparentColor(key);
            bitmap->SetTransparent(transparent);
            TPNGObject png;
            png.CopyFrom(bitmap.get());
            TPNGObject loaded;
            pngtest::Load(loaded, pngtest::Save(png));
            TBitmap back;
            back.CopyFrom(&loaded);
            ASSERT_EQ(back.Width(), 23);
            ASSERT_EQ(back.Height(), 7);
            // 32-bit bitmaps come back as 24-bit; every other format keeps its depth.
            EXPECT_EQ(back.BitsPerPixel(), BitsPerPixelOf(format) == 32 ? 24 : BitsPerPixelOf(format));
            EXPECT_EQ(back.Transparent(), transparent);
            if (transparent) {
                EXPECT_EQ(back.TransparentColor(), key);
            }
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 23; ++x) ASSERT_EQ(back.GetPixel(x, y), bitmap->GetPixel(x, y)) << x << "," << y;
        }
    }
}

TEST(PngRoundTrip, LoadSaveLoadKeepsEveryChunkAndPixel) {
    const fs::path suite = fs::path(TSK_CORPUS_DIR) / "png" / "pngsuite";
    // The conformance corpus is optional, and without it the test is skipped rather than failed.
    if (!fs::is_directory(suite)) GTEST_SKIP() << "conformance corpus not found at " << suite;
    int files = 0;
    for (const auto& entry : fs::directory_iterator(suite)) {
        const std::string name = entry.path().filename().string();
        // Only .png files are read, and names beginning with x are skipped.
        if (entry.path().extension() != ".png" || name[0] == 'x') continue;
        SCOPED_TRACE(name);
        TPNGObject first;
        first.LoadFromFile(entry.path().string());
        TPNGObject second;
        pngtest::Load(second, pngtest::Save(first));
        ASSERT_EQ(second.ChunkList.Count(), first.ChunkList.Count());
        for (int i = 0; i < first.ChunkList.Count(); ++i) {
            const TChunk& a = *first.ChunkList.Item(i);
            const TChunk& b = *second.ChunkList.Item(i);
            EXPECT_EQ(typeid(a), typeid(b));
            EXPECT_EQ(a.TypeCode, b.TypeCode);
            // Chunks kept as the generic type must keep their bodies byte for byte; decoded text
            // chunks must keep keyword and text.
            if (typeid(a) == typeid(TChunk)) {
                EXPECT_EQ(a.Body, b.Body);
            }
            if (const auto* text = dynamic_cast<const TChunktEXt*>(&a)) {
                EXPECT_EQ(text->Keyword, static_cast<const TChunktEXt&>(b).Keyword);
                EXPECT_EQ(text->Text, static_cast<const TChunktEXt&>(b).Text);
            }
        }
        EXPECT_EQ(DecodedRGBA(second), DecodedRGBA(first));
        ++files;
    }
    // Guards against a directory that exists but holds few or no readable files.
    EXPECT_GT(files, 150);
}
