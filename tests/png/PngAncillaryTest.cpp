// Gamma tables, time, text and compressed text.
#include <gtest/gtest.h>

#include <fstream>

#include "PngErrors.h"
#include "PngTestUtil.h"

using namespace tsk;
using pngtest::Bytes;
using pngtest::File;

namespace {

// Big-endian, the way PNG stores integers; for example 100000 becomes 00 01 86 A0.
Bytes Be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// A 1 x 1 grey image carrying the given chunks before its data.
std::unique_ptr<TPNGObject> WithChunks(const std::vector<std::pair<std::string, Bytes>>& chunks) {
    // The chunks go between IHDR and IDAT. The IDAT holds filter byte 0 and a single grey sample
    // of 0 for the 1 x 1, 8-bit image.
    File f;
    f.Add("IHDR", pngtest::IhdrData(1, 1, 8, 0));
    for (const auto& [type, data] : chunks) f.Add(type, data);
    auto png = std::make_unique<TPNGObject>();
    pngtest::Load(*png, f.Add("IDAT", pngtest::Zlib({0, 0})).End().bytes());
    return png;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

TEST(PngGamma, TablesFromTheGammaValue) {
    // Both values leave both lookup tables as identities.
    for (uint32_t identity : {45455u, 0u}) {
        const auto png = WithChunks({{"gAMA", Be32(identity)}});
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(png->GammaLookup[size_t(i)], i);
            ASSERT_EQ(png->InverseGammaLookup[size_t(i)], i);
        }
    }
    const auto png = WithChunks({{"gAMA", Be32(100000)}});
    const std::pair<int, int> expected[] = {{0, 0},     {1, 21},    {2, 28},    {64, 136},
                                            {128, 186}, {192, 224}, {254, 255}, {255, 255}};
    // These points fix the curve for the value 100000; 64 maps to 136, which the inverse check
    // below undoes.
    for (const auto& [in, out] : expected) EXPECT_EQ(png->GammaLookup[size_t(in)], out) << in;
    // Several samples map to 255: the inverse keeps the largest.
    EXPECT_EQ(png->InverseGammaLookup[255], 255);
    EXPECT_EQ(png->InverseGammaLookup[136], 64);
    // Data that is not 4 bytes counts as the value 1, a tiny gamma that takes
    // everything below white to black; the data is then padded with zeros.
    const auto odd = WithChunks({{"gAMA", {1, 2}}});
    EXPECT_EQ(odd->GammaLookup[254], 0);
    EXPECT_EQ(odd->GammaLookup[255], 255);
    // The two bytes 01 02 are padded with two zeros and read big-endian, giving 0x01020000.
    EXPECT_EQ(odd->ChunkList.FirstOf<TChunkgAMA>()->GammaValue(), 0x01020000u);
}

// Builds a palette image whose single entry is grey 64, with gAMA placed before or after PLTE.
TEST(PngGamma, CorrectsOnlyWhatFollowsIt) {
    const Bytes plte = {64, 64, 64};
    const auto paletteFirst = [&](bool gammaFirst) {
        File f;
        f.Add("IHDR", pngtest::IhdrData(1, 1, 8, 3));
        if (gammaFirst) f.Add("gAMA", Be32(100000));
        f.Add("PLTE", plte);
        if (!gammaFirst) f.Add("gAMA", Be32(100000));
        auto png = std::make_unique<TPNGObject>();
        pngtest::Load(*png, f.Add("IDAT", pngtest::Zlib({0, 0})).End().bytes());
        return png->PixelAt(0, 0);
    };
    // gAMA before PLTE: the entry is corrected through the table, 64 to 136.
    EXPECT_EQ(paletteFirst(true), RGB(136, 136, 136));
    // gAMA after PLTE: the palette was read uncorrected and stays at 64.
    EXPECT_EQ(paletteFirst(false), RGB(64, 64, 64));
    // The RGB data after a late gAMA is corrected all the same.
    TPNGObject rgb;
    pngtest::Load(rgb, File()
                           .Add("IHDR", pngtest::IhdrData(1, 1, 8, 2))
                           .Add("PLTE", plte)
                           .Add("gAMA", Be32(100000))
                           .Add("IDAT", pngtest::Zlib({0, 64, 128, 192}))
                           .End()
                           .bytes());
    // Colour type 2 takes its samples from IDAT, so 64, 128 and 192 go through the table to 136,
    // 186 and 224.
    EXPECT_EQ(rgb.PixelAt(0, 0), RGB(136, 186, 224));
}

TEST(PngTime, ReadsAndWritesSevenBytes) {
    // The year is 0x07D2 = 2002, followed by month 12, day 31, hour 0x17 = 23, minute 59 and
    // second 59.
    const Bytes data = {0x07, 0xD2, 0x0C, 0x1F, 0x17, 0x3B, 0x3B};
    const auto png = WithChunks({{"tIME", data}});
    const TChunktIME* time = png->ChunkList.FirstOf<TChunktIME>();
    EXPECT_EQ(time->Year, 2002);
    EXPECT_EQ(time->Month, 12);
    EXPECT_EQ(time->Day, 31);
    EXPECT_EQ(time->Hour, 23);
    EXPECT_EQ(time->Minute, 59);
    EXPECT_EQ(time->Second, 59);
    // Index 1 is the tIME chunk, since IHDR comes first; it is written back as the same seven
    // bytes.
    const auto saved = pngtest::Chunks(pngtest::Save(*png));
    EXPECT_EQ(saved[1].Data, data);
    // Any other length leaves the fields as they were.
    EXPECT_EQ(WithChunks({{"tIME", {1, 2, 3}}})->ChunkList.FirstOf<TChunktIME>()->Year, 0);
}

TEST(PngText, KeywordAndText) {
    // The first chunk's NUL splits keyword from text. The second has no NUL, so all of it becomes
    // the keyword and the text is empty.
    const auto png = WithChunks({{"tEXt", Text(std::string("Title\0Hello", 11))}, {"tEXt", Text("Comment")}});
    // Item 0 is IHDR, so the text chunks are items 1 and 2.
    const auto* first = static_cast<TChunktEXt*>(png->ChunkList.Item(1));
    const auto* second = static_cast<TChunktEXt*>(png->ChunkList.Item(2));
    EXPECT_EQ(first->Keyword, "Title");
    EXPECT_EQ(first->Text, "Hello");
    EXPECT_EQ(second->Keyword, "Comment");
    EXPECT_EQ(second->Text, "");
    EXPECT_EQ(pngtest::Chunks(pngtest::Save(*png))[1].Data, Text(std::string("Title\0Hello", 11)));
}

TEST(PngText, CompressedText) {
    const std::string longText(300, 'x');
    Bytes deflated = pngtest::Zlib(Text(longText + "end"));
    // Keyword, NUL separator, compression method 0, then the zlib stream.
    Bytes good = Text(std::string("Note\0\0", 6));
    good.insert(good.end(), deflated.begin(), deflated.end());
    // Method 1 is not inflated, so its text stays empty.
    Bytes otherMethod = Text(std::string("Note\0\1", 6));
    otherMethod.insert(otherMethod.end(), deflated.begin(), deflated.end());
    // These four bytes are not a valid zlib stream, so the text stays empty.
    Bytes broken = Text(std::string("Note\0\0", 6));
    broken.insert(broken.end(), {1, 2, 3, 4});
    // A few kilobytes that would inflate to 2 MB: dropped, not held.
    Bytes bomb = Text(std::string("Bomb\0\0", 6));
    const Bytes huge = pngtest::Zlib(Bytes(2 << 20, 'a'), 1);
    bomb.insert(bomb.end(), huge.begin(), huge.end());
    // Items 1 to 4 are the four zTXt chunks, in the order given.
    const auto png = WithChunks({{"zTXt", good}, {"zTXt", otherMethod}, {"zTXt", broken}, {"zTXt", bomb}});
    const auto text = [&](int i) { return static_cast<TChunkzTXt*>(png->ChunkList.Item(i))->Text; };
    EXPECT_EQ(text(1), longText + "end");
    EXPECT_EQ(text(2), "");
    EXPECT_EQ(text(3), "");
    EXPECT_EQ(text(4), "");

    // An empty text is written as the compressed form of one space.
    const auto empty = WithChunks({{"zTXt", Text(std::string("Key\0\0", 5))}});
    const auto saved = pngtest::Chunks(pngtest::Save(*empty));
    ASSERT_EQ(saved[1].Type, "zTXt");
    EXPECT_EQ(Bytes(saved[1].Data.begin(), saved[1].Data.begin() + 5), Text(std::string("Key\0\0", 5)));
    // The first five bytes are the keyword, its NUL and method 0; the rest inflates to a single
    // space.
    EXPECT_EQ(pngtest::Inflate(Bytes(saved[1].Data.begin() + 5, saved[1].Data.end())), Text(" "));
}

TEST(PngText, CorpusCompressedTextExample) {
    const std::string path = std::string(TSK_CORPUS_DIR) + "/png/image-png/text_chunk_examples/ztxt_example.png";
    // Skips rather than fails when the corpus is not checked out.
    if (!std::ifstream(path)) GTEST_SKIP() << "conformance corpus not found at " << path;
    TPNGObject png;
    png.LoadFromFile(path);
    const TChunkzTXt* z = png.ChunkList.FirstOf<TChunkzTXt>();
    ASSERT_NE(z, nullptr);
    EXPECT_FALSE(z->Keyword.empty());
    EXPECT_FALSE(z->Text.empty());
}
