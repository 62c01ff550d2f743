// The chunk model: load loop rules, CRC, unknown chunks, saving in list order,
// copying, the registry.
#include <gtest/gtest.h>

#include <functional>
#include <typeinfo>

#include "PngErrors.h"
#include "PngTestUtil.h"

using namespace tsk;
using pngtest::Bytes;
using pngtest::File;

namespace {

// Two rows, each a filter byte 0 and then two grey samples: 10, 20 on top and 30, 40 below.
const Bytes kGrey2x2Rows = {0, 10, 20, 0, 30, 40};

File Header2x2() { return File().Add("IHDR", pngtest::IhdrData(2, 2, 8, 0)); }

Bytes Valid2x2() { return Header2x2().Add("IDAT", pngtest::Zlib(kGrey2x2Rows)).End().bytes(); }

// Lists the dynamic class name of each chunk in list order, so two objects can be compared by
// which class each chunk loaded as.
std::vector<std::string> ClassTypes(const TPNGObject& png) {
    std::vector<std::string> out;
    for (int i = 0; i < png.ChunkList.Count(); ++i) out.push_back(typeid(*png.ChunkList.Item(i)).name());
    return out;
}

}  // namespace

TEST(PngLoad, MalformedFilesRaiseTheirException) {
    Bytes truncatedSignature = Valid2x2();
    // Cuts the file inside the 8-byte signature.
    truncatedSignature.resize(5);
    Bytes changedByte = Valid2x2();
    // Offset 16 skips the signature, the length and the type; so +3 is the fourth IHDR data byte,
    // and the stored CRC no longer matches.
    changedByte[8 + 8 + 3] ^= 1;  // a byte of the IHDR data
    const Bytes firstChunkIdat = File().Add("IDAT", pngtest::Zlib(kGrey2x2Rows)).End().bytes();
    const Bytes noIdat = Header2x2().End().bytes();
    const Bytes onlySignature = File().bytes();
    const Bytes noIend = Header2x2().Add("IDAT", pngtest::Zlib(kGrey2x2Rows)).bytes();
    // ABCD begins with an uppercase letter, which PNG defines as a critical chunk, and no class
    // handles it.
    const Bytes unknownCritical =
        Header2x2().Add("ABCD", {1, 2}).Add("IDAT", pngtest::Zlib(kGrey2x2Rows)).End().bytes();
    Bytes lengthCut = Header2x2().bytes();
    // Two bytes of a chunk length, then the file ends.
    lengthCut.insert(lengthCut.end(), {0, 0});

    // The null pointer's type names the exception to expect. chunksLeft checks which chunks the
    // list still holds after the throw: chunks read before the failure stay.
    const auto check = [](const Bytes& file, auto* tag, int chunksLeft) {
        using E = std::remove_pointer_t<decltype(tag)>;
        TPNGObject png;
        EXPECT_THROW(pngtest::Load(png, file), E);
        EXPECT_EQ(png.ChunkList.Count(), chunksLeft);
    };
    check(truncatedSignature, (EPNGInvalidFileHeader*)nullptr, 0);
    // The signature's last byte is 11 instead of 10.
    check(Bytes{137, 80, 78, 71, 13, 10, 26, 11}, (EPNGInvalidFileHeader*)nullptr, 0);
    check(onlySignature, (EPngUnexpectedEnd*)nullptr, 0);
    // The list holds IHDR only. For noIend it holds IHDR and IDAT, for noIdat IHDR and IEND, for
    // changedByte the IHDR whose CRC failed, and for unknownCritical IHDR and the refused chunk.
    check(lengthCut, (EPngUnexpectedEnd*)nullptr, 1);
    check(noIend, (EPngUnexpectedEnd*)nullptr, 2);
    check(firstChunkIdat, (EPNGIHDRNotFirst*)nullptr, 0);
    check(noIdat, (EPNGNoImageData*)nullptr, 2);
    check(changedByte, (EPngInvalidCRC*)nullptr, 1);
    check(unknownCritical, (EPNGUnknownCriticalChunk*)nullptr, 2);
}

TEST(PngLoad, MessagesAreTheFixedTexts) {
    EXPECT_STREQ(EPNGIHDRNotFirst().what(),
                 "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n(IHDR chunk "
                 "is not the first)");
    EXPECT_STREQ(EPNGZLIBError(-3).what(),
                 "Could not decompress the image because it contains invalid compressed data.\r\n Description: data "
                 "error (-3)");
    EXPECT_EQ(ZlibErrorText(2), "need dictionary (2)");
    EXPECT_EQ(ZlibErrorText(-6), "incompatible version (-6)");
    TPNGObject png;
    try {
        // An empty object refuses a width change just as a loaded one refuses a height change.
        png.SetWidth(3);
        FAIL();
    } catch (const EPngError& e) {
        EXPECT_STREQ(e.what(),
                     "The \"Portable Network Graphics\" image can not be resize by changing width and height "
                     "properties. Try assigning the image from a bitmap.");
    }
    EXPECT_THROW(png.HeaderChunk(), EPNGHeaderNotPresent);
}

// Every fixed text, word for word, each raised by what raises it.
TEST(PngLoad, EveryMessageIsItsFixedText) {
    // Copies the file into a lambda so the load runs later, inside the loop's try.
    const auto load = [](Bytes file) {
        return [file] {
            TPNGObject png;
            pngtest::Load(png, file);
        };
    };
    const auto withHeader = [](const Bytes& ihdr) {
        return File().Add("IHDR", ihdr).Add("IDAT", pngtest::Zlib(kGrey2x2Rows)).End().bytes();
    };
    Bytes ihdr12 = pngtest::IhdrData(2, 2, 8, 0);
    // Drops the last byte, leaving 12 bytes of IHDR data instead of 13.
    ihdr12.pop_back();
    Bytes compression1 = pngtest::IhdrData(2, 2, 8, 0);
    // Byte 10 of IHDR data is the compression method, which must be 0.
    compression1[10] = 1;
    const Bytes z = pngtest::Zlib(kGrey2x2Rows);
    // Half of the stream, so the lone IDAT ends before the image data is complete.
    const Bytes firstHalf(z.begin(), z.begin() + long(z.size() / 2));
    // A two-entry palette; each row uses indices 0 and 1.
    const Bytes palette2x2 = File()
                                 .Add("IHDR", pngtest::IhdrData(2, 2, 8, 3))
                                 .Add("PLTE", {1, 2, 3, 4, 5, 6})
                                 .Add("IDAT", pngtest::Zlib({0, 0, 1, 0, 1, 0}))
                                 .End()
                                 .bytes();
    // Loads the palette image and passes item 1, the PLTE chunk, to the given action.
    const auto onPalette = [palette2x2](auto act) {
        return [palette2x2, act] {
            TPNGObject png;
            pngtest::Load(png, palette2x2);
            act(png, dynamic_cast<TChunkPLTE&>(*png.ChunkList.Item(1)));
        };
    };
    const std::string png = "\"Portable Network Graphics\"";
    const struct {
        const char* name;
        std::function<void()> raise;
        std::string text;
    } kCases[] = {
        {"EPNGInvalidFileHeader", load({137, 80, 78, 71, 13, 10, 26, 11}),
         "The file being readed is not a valid " + png +
             " image because it contains an invalid header. This file may be corruped, try obtaining it again."},
        {"EPngUnexpectedEnd", load(File().bytes()),
         "This " + png + " image is invalid because the decoder found an unexpected end of the file."},
        {"EPNGIHDRNotFirst", load(File().Add("IDAT", z).End().bytes()),
         "This " + png + " image is not supported or it might be invalid.\r\n(IHDR chunk is not the first)"},
        {"EPNGUnknownCriticalChunk", load(Header2x2().Add("ABCD", {1}).Add("IDAT", z).End().bytes()),
         "This " + png + " image contains an unknown critical part which could not be decoded."},
        {"EPNGNoImageData", load(Header2x2().End().bytes()), "This " + png + " image contains no data."},
        {"EPngInvalidCRC", load(Header2x2().Add("IDAT", z, 1).End().bytes()),
         "This " + png + " image is not valid because it contains invalid pieces of data (crc error)"},
        {"EPngInvalidIHDR", load(withHeader(ihdr12)),
         "The " + png + " image could not be loaded because one of its main piece of data (ihdr) might be corrupted"},
        {"EPNGSizeExceeds", load(withHeader(pngtest::IhdrData(65536, 2, 8, 0))),
         "This " + png +
             " image is not supported because either it's width or height exceeds the maximum size, which is 65535 "
             "pixels length."},
        {"EPNGUnknownCompression", load(withHeader(compression1)),
         "This " + png + " image is encoded with an unknown compression scheme which could not be decoded."},
        {"EPNGUnknownInterlace", load(withHeader(pngtest::IhdrData(2, 2, 8, 0, 2))),
         "This " + png + " image uses an unknown interlace scheme which could not be decoded."},
        {"EPNGInvalidPalette", load(Header2x2().Add("PLTE", {1, 2, 3, 4}).Add("IDAT", z).End().bytes()),
         "The " + png + " image contains an invalid palette."},
        {"EPNGMissingMultipleIDAT", load(Header2x2().Add("IDAT", firstHalf).Add("tEXt", {'k', 0}).End().bytes()),
         "This " + png + " image is invalid because it has missing image parts."},
        {"EPNGZLIBError", load(Header2x2().Add("IDAT", {0x78, 0x9C, 0x07, 0, 0, 0}).End().bytes()),
         "Could not decompress the image because it contains invalid compressed data.\r\n Description: data error "
         "(-3)"},
        {"EPngError", onPalette([](TPNGObject&, TChunkPLTE& plte) { plte.EntryColor(2); }),
         "There is no such palette entry."},
        {"EPngError", onPalette([](TPNGObject& p, TChunkPLTE& plte) { plte.CopyFrom(*p.ChunkList.Item(0)); }),
         "The chunks must be compatible to be assigned."},
        {"EPngError", onPalette([](TPNGObject& p, TChunkPLTE&) { p.SetHeight(3); }),
         "The " + png +
             " image can not be resize by changing width and height properties. Try assigning the image from a "
             "bitmap."},
        {"EPNGHeaderNotPresent", [] { TPNGObject().HeaderChunk(); },
         "This operation is not valid because the current image contains no valid header."},
        {"EPNGOutMemory", load(withHeader(pngtest::IhdrData(20000, 20000, 8, 0))),
         "Some operation could not be performed because the system is out of resources. Close some windows and try "
         "again."},
    };
    // Each case must throw an Exception with the exact text, and its class name must appear in the
    // typeid name, so a base class alone does not pass.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
            ADD_FAILURE() << "nothing raised";
        } catch (const Exception& e) {
            EXPECT_EQ(e.what(), c.text);
            EXPECT_NE(std::string(typeid(e).name()).find(c.name), std::string::npos) << typeid(e).name();
        }
    }
    // Code 0 has no words, only the number in parentheses.
    const std::pair<int, const char*> kZlibTexts[] = {{-6, "incompatible version (-6)"},
                                                      {-5, "buffer error (-5)"},
                                                      {-4, "insufficient memory (-4)"},
                                                      {-3, "data error (-3)"},
                                                      {-2, "stream error (-2)"},
                                                      {-1, "file error (-1)"},
                                                      {0, "(0)"},
                                                      {1, "stream end (1)"},
                                                      {2, "need dictionary (2)"}};
    for (const auto& [code, text] : kZlibTexts) EXPECT_EQ(ZlibErrorText(code), text);
}

// The lowercase first letter of prVt makes it ancillary: it is kept as a plain TChunk and written
// back byte for byte.
TEST(PngLoad, UnknownAncillaryChunksAreKeptAndCHRMVanishes) {
    const Bytes unknown = {'h', 'e', 'l', 'l', 'o', 0, 1, 2, 255};
    const Bytes file = Header2x2()
                           .Add("cHRM", Bytes(32, 7), 1)  // skipped unread: its CRC is never checked
                           .Add("prVt", unknown)
                           .Add("IDAT", pngtest::Zlib(kGrey2x2Rows))
                           .End()
                           .bytes();
    TPNGObject png;
    pngtest::Load(png, file);
    // IHDR, prVt, IDAT and IEND are left; cHRM is not in the list.
    ASSERT_EQ(png.ChunkList.Count(), 4);
    EXPECT_EQ(typeid(*png.ChunkList.Item(1)), typeid(TChunk));
    const auto saved = pngtest::Chunks(pngtest::Save(png));
    ASSERT_EQ(saved.size(), 4u);
    EXPECT_EQ(saved[1].Type, "prVt");
    EXPECT_EQ(saved[1].Data, unknown);
    for (const auto& c : saved) EXPECT_NE(c.Type, "cHRM");
}

TEST(PngLoad, ExtraIdatChunksAfterAnotherChunk) {
    const Bytes all = pngtest::Zlib(kGrey2x2Rows);
    // The first IDAT holds everything: the later one is a left-over, skipped.
    TPNGObject png;
    // The file has five chunks but the list holds four; the late IDAT is not added.
    pngtest::Load(png, Header2x2().Add("IDAT", all).Add("tEXt", {'a', 0, 'b'}).Add("IDAT", {1, 2, 3}).End().bytes());
    EXPECT_EQ(png.ChunkList.Count(), 4);
    // The last pixel is 40, taken from the first IDAT alone.
    EXPECT_EQ(png.PixelAt(1, 1), RGB(40, 40, 40));
    // The first IDAT holds only part: the image is missing parts.
    const Bytes head(all.begin(), all.begin() + 4), tail(all.begin() + 4, all.end());
    TPNGObject split;
    EXPECT_THROW(
        pngtest::Load(split, Header2x2().Add("IDAT", head).Add("tEXt", {'a', 0, 'b'}).Add("IDAT", tail).End().bytes()),
        EPNGMissingMultipleIDAT);
}

TEST(PngSave, WritesChunksInListOrderAndReloadsTheSameClasses) {
    const Bytes file = Header2x2()
                           .Add("tIME", {7, 210, 12, 31, 23, 59, 59})
                           .Add("gAMA", {0, 0, 177, 143})
                           .Add("IDAT", pngtest::Zlib(kGrey2x2Rows))
                           .Add("tEXt", {'k', 0, 'v'})
                           .End()
                           .bytes();
    TPNGObject png;
    pngtest::Load(png, file);
    const Bytes saved = pngtest::Save(png);
    std::vector<std::string> types;
    for (const auto& c : pngtest::Chunks(saved)) types.push_back(c.Type);
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "tIME", "gAMA", "IDAT", "tEXt", "IEND"}));
    TPNGObject again;
    pngtest::Load(again, saved);
    // Reloading the saved bytes gives each chunk the same class as the first load.
    EXPECT_EQ(ClassTypes(again), ClassTypes(png));
}

TEST(PngSave, AnEmptyObjectRefusesToWrite) {
    TPNGObject png;
    TMemoryStream out;
    // The header check throws before anything is written, so the stream stays empty.
    EXPECT_THROW(png.SaveToStream(out), EPNGHeaderNotPresent);
    EXPECT_EQ(out.Size(), 0);
}

TEST(PngCopy, CopiesChunksClassesAndSettingsWithIdentityGamma) {
    // gAMA 00 01 86 A0 is the value 100000, so source has non-identity tables.
    const Bytes file = Header2x2().Add("gAMA", {0, 1, 134, 160}).Add("IDAT", pngtest::Zlib(kGrey2x2Rows)).End().bytes();
    TPNGObject source;
    pngtest::Load(source, file);
    ASSERT_NE(source.GammaLookup[1], 1);
    source.SetImageChunkLimit(100000);
    source.DeflateLevel = 3;
    source.FilterSet = FilterBit(FilterUp);
    TPNGObject copy;
    copy.CopyFrom(&source);
    EXPECT_EQ(ClassTypes(copy), ClassTypes(source));
    EXPECT_EQ(copy.ImageChunkLimit(), 100000);
    EXPECT_EQ(copy.DeflateLevel, 3);
    EXPECT_EQ(copy.FilterSet, FilterBit(FilterUp));
    EXPECT_EQ(DecodedRGBA(copy), DecodedRGBA(source));
    // The copy gets the gAMA chunk, but its tables are identity.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(copy.GammaLookup[size_t(i)], i);
    EXPECT_EQ(copy.ChunkList.FirstOf<TChunkgAMA>()->GammaValue(), 100000u);

    source.SetImageChunkLimit(1000);
    // A limit of 1000 reads back as 65535.
    EXPECT_EQ(source.ImageChunkLimit(), 65535);
    // Copying a gAMA chunk into the IHDR chunk throws, because the classes differ.
    EXPECT_THROW(copy.ChunkList.Item(0)->CopyFrom(*source.ChunkList.Item(1)), EPngError);
}

TEST(PngRegistry, LooksUpInOrderAndFallsBackToTheBaseClass) {
    const auto& registry = ChunkClassRegistry();
    std::vector<std::string> order;
    for (const auto& c : registry) order.push_back(c.Type);
    ASSERT_GE(order.size(), 9u);
    // Lookup goes through the registry in this order.
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 9),
              (std::vector<std::string>{"IEND", "IHDR", "IDAT", "PLTE", "gAMA", "tRNS", "tIME", "tEXt", "zTXt"}));
    TPNGObject png;
    auto text = ChunkFromType(&png, {'z', 'T', 'X', 't'});
    EXPECT_EQ(typeid(*text), typeid(TChunkzTXt));
    // ChunkFromType creates the chunk without adding it to the object's list.
    EXPECT_EQ(png.ChunkList.Count(), 0);
    // Lowercase ihdr matches no registered type, so it becomes a base TChunk that keeps the name
    // it was given.
    auto other = ChunkFromType(&png, {'i', 'h', 'd', 'r'});  // case matters
    EXPECT_EQ(typeid(*other), typeid(TChunk));
    EXPECT_EQ(other->TypeName(), "ihdr");
    EXPECT_STREQ(TChunk(&png).TypeFromClassName(), "");
    EXPECT_STREQ(TChunktEXt(&png).TypeFromClassName(), "tEXt");

    // First-of-class also finds derived classes.
    png.ChunkList.Add(std::move(text));
    // The zTXt chunk is found as a tEXt, so zTXt derives from tEXt.
    EXPECT_NE(png.ChunkList.FirstOf<TChunktEXt>(), nullptr);
    // The list holds one chunk, and an index past the end gives null.
    EXPECT_EQ(png.ChunkList.Item(1), nullptr);
}

TEST(PngCrc, IsTheStandardCrc32) {
    const char iend[] = "IEND";
    // Starting from all ones and complementing the result gives the standard CRC-32 of IEND's type
    // bytes.
    EXPECT_EQ(~ChunkCrc(0xFFFFFFFF, iend, 4), 0xAE426082u);
}
