// tsktool run as a user runs it: exit codes, messages, the files it writes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>

#include "GIFImage.h"
#include "JpegFiles.h"
#include "PictureFormats.h"
#include "RawCabinet.h"
#include "TestUtil.h"
#include "ToolFixture.h"

using namespace tsk;
using namespace tsk::test;
using namespace std::string_literals;

namespace {

// Adds nothing to ToolTest, so each test gets its own scratch folder. Tool passes the unquoted
// paths built here through the shell as they stand.
class Tsktool : public ToolTest {};

// An Exif JPEG: APP1 "Exif" and no JFIF header, as cameras write them.
std::vector<uint8_t> ExifJpeg(int w, int h) {
    // The sample gives every channel its own value, wrapped to a byte: x=2, y=1, c=1 gives
    // (6+1)*5+9 = 44. In the APP1 bytes, the 8 after "II", 42 is the directory's offset, just past
    // the 8-byte TIFF header. The directory holds zero entries and a next offset of 0.
    return EncodeWithLibjpeg(
        {.width = w,
         .height = h,
         .jfif = false,
         // "Exif\0\0", then an empty little-endian TIFF directory.
         .app1 = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         .sample = [](int x, int y, int c) { return static_cast<uint8_t>((3 * x + c) * 5 + y * 9); }});
}

// A PNG chunk: length, type, data, CRC of type and data.
void PutChunk(std::vector<uint8_t>& png, const std::string& type, std::vector<uint8_t> data) {
    // PNG stores integers most significant byte first, so the shifts run 24, 16, 8, 0.
    const auto put32 = [&png](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<uint8_t>(v >> shift));
    };
    // The length counts the data alone, so it is written before the type is put in front of data.
    put32(static_cast<uint32_t>(data.size()));
    // The type goes in front so that one buffer, type then data, is both appended and checksummed
    // at 380.
    data.insert(data.begin(), type.begin(), type.end());
    png.insert(png.end(), data.begin(), data.end());
    // zlib's crc32 seeded with 0 is the CRC-32 that PNG chunks carry.
    put32(static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))));
}

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& bytes) {
    // compressBound gives compress room for its worst case. size goes in as the room and comes
    // back as the zlib stream's length, which IDAT and zTXt both hold.
    std::vector<uint8_t> out(compressBound(bytes.size()));
    uLongf size = out.size();
    compress(out.data(), &size, bytes.data(), bytes.size());
    out.resize(size);
    return out;
}

}  // namespace

TEST_F(Tsktool, InfoOnAPngListsItsHeaderChunksAndTexts) {
    // 3 x 2, two palette colours, the first transparent; texts in Latin-1.
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Width 3 and height 2 are big-endian. They are followed by bit depth 8, colour type 3
    // (palette), compression 0, filter 0 and interlace 0.
    PutChunk(png, "IHDR", {0, 0, 0, 3, 0, 0, 0, 2, 8, 3, 0, 0, 0});
    PutChunk(png, "PLTE", {0, 0, 0, 255, 0, 0});
    // A single alpha of 0 makes palette entry 0 transparent, which info reports as a colorKey.
    PutChunk(png, "tRNS", {0});
    // 0xB18F is 45455, and info prints it as the stored integer.
    PutChunk(png, "gAMA", {0, 0, 0xB1, 0x8F});
    // 0xE9 is é in Latin-1, and info must print it in UTF-8 as C3 A9.
    PutChunk(png, "tEXt", {'T', 'i', 't', 'l', 'e', 0, 'C', 'a', 'f', 0xE9});
    // Keyword, NUL, then compression method 0, before the zlib stream is appended.
    std::vector<uint8_t> ztxt = {'N', 'o', 't', 'e', 0, 0};
    const std::vector<uint8_t> note = Deflated({'s', 'q', 'u', 'e', 'e', 'z', 'e', 'd'});
    ztxt.insert(ztxt.end(), note.begin(), note.end());
    PutChunk(png, "zTXt", ztxt);
    // The year takes two big-endian bytes, followed by one byte each for month, day, hour, minute
    // and second.
    PutChunk(png, "tIME", {0x07, 0xEA, 12, 17, 13, 5, 9});
    // Each row is a filter byte 0 and three palette indices: 0 | 0 1 0, then 0 | 1 1 0, making 2 ×
    // 4 = 8 bytes.
    PutChunk(png, "IDAT", Deflated({0, 0, 1, 0, 0, 1, 1, 0}));
    PutChunk(png, "IEND", {});
    Write("a.png", png);

    const RunResult r = Tool("info " + Path("a.png"));
    ASSERT_EQ(r.status, 0) << r.err;
    // Each member is searched for on its own, so neither their order in the output nor any further
    // members matter.
    for (const char* member :
         {"\"format\": \"PNG\"", "\"width\": 3", "\"height\": 2", "\"shownByViewer\": true", "\"bitDepth\": 8",
          "\"colorType\": 3", "\"interlaceMethod\": 0", "\"transparency\": \"colorKey\"",
          "\"chunks\": [\"IHDR\", \"PLTE\", \"tRNS\", \"gAMA\", \"tEXt\", \"zTXt\", \"tIME\", \"IDAT\", \"IEND\"]",
          "\"gamma\": 45455",
          "\"texts\": [{\"keyword\": \"Title\", \"text\": \"Caf\xC3\xA9\", \"compressed\": false}, "
          "{\"keyword\": \"Note\", \"text\": \"squeezed\", \"compressed\": true}]",
          "\"time\": \"2026-12-17T13:05:09\""})
        EXPECT_NE(r.out.find(member), std::string::npos) << member << "\n" << r.out;
}

TEST_F(Tsktool, DecodeWritesRgbaPamEqualToTheReferenceForBmp) {
    // Every storage format the rows are converted from.
    for (const char* name : {"rle4", "rle8", "info8", "info4", "core1", "core24", "rgb16", "rgb555", "rgb565", "rgb24",
                             "rgb32", "fields32", "v4pal8", "v5fields32", "topdown24"}) {
        SCOPED_TRACE(name);
        const std::string bmp = DataPath(std::string("platform/bmp/") + name + ".bmp");
        const RunResult r = Tool("decode " + bmp + " -o " + Path("x.pam"));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> pam = ReadFile(Path("x.pam"));
        // The header is compared up to ENDHDR. If ENDHDR is not within the first 67 bytes, find
        // gives npos and all 67 bytes are compared, so the check fails.
        const std::string head(pam.begin(), pam.begin() + 67);
        // Pixels are compared after parsing, so only the width, height and tuple lines above
        // depend on the header's exact text.
        const Pam got = ReadPam(pam);
        const Pam expected = ReadPam(ReadFile(DataPath(std::string("platform/bmp/") + name + ".pam")));
        EXPECT_EQ(head.substr(0, head.find("ENDHDR")), "P7\nWIDTH " + std::to_string(expected.Width) + "\nHEIGHT " +
                                                           std::to_string(expected.Height) +
                                                           "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n");
        EXPECT_EQ(got.Pixels, expected.Pixels);
        // The final byte is the last pixel's alpha. It must be 255 because none of these BMPs
        // carry transparency.
        EXPECT_EQ(pam.back(), 255);  // alpha
    }
}

TEST_F(Tsktool, ExifJpegDecodesThoughTheViewerWouldNotShowIt) {
    // Odd sizes such as 21 × 11 make the decoder cope with partial blocks at the edges.
    const std::vector<uint8_t> jpeg = ExifJpeg(21, 11);
    Write("camera.jpg", jpeg);
    const RunResult info = Tool("info " + Path("camera.jpg"));
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out, "{\"format\": \"JPEG\", \"width\": 21, \"height\": 11, \"shownByViewer\": false}\n");
    const RunResult r = Tool("decode " + Path("camera.jpg") + " -o " + Path("camera.pam"));
    ASSERT_EQ(r.status, 0) << r.err;
    const Pam got = ReadPam(ReadFile(Path("camera.pam")));
    // The reference decode yields RGB triplets, while the PAM holds one packed value per pixel,
    // hence the division by 3.
    const std::vector<uint8_t> rgb = DecodeWithLibjpeg(jpeg).pixels;
    ASSERT_EQ(got.Pixels.size(), rgb.size() / 3);
    for (size_t i = 0; i < got.Pixels.size(); ++i)
        ASSERT_EQ(got.Pixels[i], RGB(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2])) << i;
}

// libjpeg-turbo decodes what there is and warns; tsktool stops with its
// message and writes nothing.
TEST_F(Tsktool, JpegDataCutShortIsAnError) {
    std::vector<uint8_t> jpeg = ExifJpeg(64, 48);
    // Half the bytes keep the headers, so info still succeeds at 471, but the scan data ends
    // early.
    jpeg.resize(jpeg.size() / 2);
    Write("cut.jpg", jpeg);
    for (const std::string out : {"cut.pam", "cut.png"}) {
        // The same file goes through decode for the .pam and convert for the .png, and both paths
        // must refuse it.
        const RunResult r = Tool(
            (out == "cut.pam" ? "decode " + Path("cut.jpg") + " -o " : "convert " + Path("cut.jpg") + " ") + Path(out));
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.err, "tsktool: " + Path("cut.jpg") + ": Premature end of JPEG file.\n");
        // No output file may remain, not even a partial one.
        EXPECT_FALSE(std::filesystem::exists(Path(out)));
    }
    EXPECT_EQ(Tool("info " + Path("cut.jpg")).status, 0);  // the header is whole
}

TEST_F(Tsktool, ConvertFollowsTheSaveAsChain) {
    // An unchanged RLE picture saves back its own bytes.
    const std::string rle = DataPath("platform/bmp/rle8.bmp");
    ASSERT_EQ(Tool("convert " + rle + " " + Path("copy.bmp")).status, 0);
    // A byte-for-byte match shows the RLE source was saved back as it was, not re-encoded.
    EXPECT_EQ(ReadFile(Path("copy.bmp")), ReadFile(rle));
    // JPEG re-encodes from the decoded bitmap, never copying the source bytes.
    Write("camera.jpg", ExifJpeg(16, 8));
    // The extension is upper case, so extension matching must ignore case.
    ASSERT_EQ(Tool("convert " + Path("camera.jpg") + " " + Path("again.JPEG")).status, 0);
    const std::vector<uint8_t> again = ReadFile(Path("again.JPEG"));
    ASSERT_GT(again.size(), 10u);
    // Bytes 6 to 9 follow SOI, the APP0 marker and its length (2 bytes each). The source had no
    // JFIF header, so finding one here proves a re-encode.
    EXPECT_EQ(std::string(again.begin() + 6, again.begin() + 10), "JFIF");
    ASSERT_EQ(Tool("convert " + Path("again.JPEG") + " " + Path("x.bmp")).status, 0);
    const RunResult info = Tool("info " + Path("x.bmp"));
    // A JPEG source converted to BMP comes out at 24 bits per pixel.
    EXPECT_NE(info.out.find("\"bitsPerPixel\": 24"), std::string::npos) << info.out;
}

TEST_F(Tsktool, ErrorsExitOneWithTheViewersMessage) {
    const RunResult missing = Tool("decode " + Path("none.bmp") + " -o " + Path("x.pam"));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "tsktool: Cannot open file " + Path("none.bmp") + ".\n");

    // The bytes start like a BMP but end before the header can be read, which gives a read error
    // rather than an invalid-bitmap one.
    Write("short.bmp", {'B', 'M', 1});
    const RunResult shortFile = Tool("info " + Path("short.bmp"));
    EXPECT_EQ(shortFile.status, 1);
    EXPECT_EQ(shortFile.err, "tsktool: " + Path("short.bmp") + ": Stream read error.\n");

    std::vector<uint8_t> bad = ReadFile(DataPath("platform/bmp/rgb24.bmp"));
    // Cut to 60 bytes, the file gets past the read and is refused as not a valid bitmap.
    bad.resize(60);
    Write("bad.bmp", bad);
    const RunResult invalid = Tool("decode " + Path("bad.bmp") + " -o " + Path("x.pam"));
    EXPECT_EQ(invalid.status, 1);
    EXPECT_EQ(invalid.err, "tsktool: " + Path("bad.bmp") + ": Bitmap image is not valid.\n");

    // Twenty 'x' bytes match no signature, and only the exit status is checked.
    Write("text.txt", std::vector<uint8_t>(20, 'x'));
    EXPECT_EQ(Tool("info " + Path("text.txt")).status, 1);
}

TEST_F(Tsktool, UsageErrorsExitTwo) {
    for (const char* args : {"", "frobnicate", "decode", "decode a.bmp", "decode a.bmp -o",
                             "decode a.bmp -o x --frame z", "info a b", "convert a.bmp out.xyz", "info --bogus a"}) {
        SCOPED_TRACE(args);
        const RunResult r = Tool(args);
        EXPECT_EQ(r.status, 2);
        // Every usage error must end with the hint line, whatever message comes before it.
        EXPECT_NE(r.err.find("\nTry 'tsktool --help'.\n"), std::string::npos) << r.err;
    }
    const RunResult help = Tool("--help");
    EXPECT_EQ(help.status, 0);
    // Help goes to standard output with exit 0, unlike the usage errors.
    EXPECT_NE(help.out.find("tsktool decode FILE -o OUT.pam [--frame N]"), std::string::npos);
}

TEST(PictureFormats, ViewerTestsThenTheReadersFurtherTests) {
    using K = TPictureKind;
    const struct {
        std::string head;
        K viewer, reader;
    } cases[] = {
        {"GIF89a", K::GIF, K::GIF},
        {"GIFxxxJFIF", K::GIF, K::GIF},  // the viewer's first match wins
        {"gif89a", K::None, K::GIF},     // the GIF reader takes any letter case
        {"GiF87a", K::None, K::GIF},
        {"\0\0\0\0GIF89a"s, K::None, K::GIF},  // and 4 bytes before the signature
        {"abcdgif89a", K::None, K::GIF},
        {"abcGIF89a", K::None, K::None},  // but no other offset
        {"\xFF\xD8\xFF\xE0\x00\x10JFIF"s, K::JPEG, K::JPEG},
        {"BMxxxxJFIF", K::JPEG, K::JPEG},
        {"\xFF\xD8\xFF\xE1\x00\x10"
         "Exif"s,
         K::None, K::JPEG},  // JPEG by its start marker
        {"\xFF\xD8\x00"s, K::None, K::None},
        {"BM", K::BMP, K::BMP},
        {"bm", K::None, K::None},
        {"\x89PNG\r\n\x1A\n", K::PNG, K::PNG},
        {"xPNG", K::PNG, K::PNG},  // bytes 1 to 3 alone
        {"xpng", K::None, K::None},
        {"MSCF", K::None, K::None},
        {"", K::None, K::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        TSignature head{};
        // The signature is zero-filled and takes at most its own size from the head, so short
        // heads leave trailing zeros.
        std::copy_n(c.head.begin(), std::min(c.head.size(), head.size()), head.begin());
        const TPictureFormat* viewer = ViewerFormat(head);
        const TPictureFormat* reader = ReaderFormat(head);
        EXPECT_EQ(viewer ? viewer->Kind : K::None, c.viewer);
        EXPECT_EQ(reader ? reader->Kind : K::None, c.reader);
        // RecognisePicture must agree with ViewerFormat in every case.
        EXPECT_EQ(RecognisePicture(head), c.viewer);
    }
    std::string order;
    for (const TPictureFormat& f : PictureFormats()) order += std::string(f.Name) + " ";
    // This order is why "GIFxxxJFIF" is GIF and "BMxxxxJFIF" is JPEG: the first format in the list
    // to match wins.
    EXPECT_EQ(order, "GIF JPEG BMP PNG ");
}

// The GIF reader loads these; the viewer does not show them.
TEST_F(Tsktool, GifsTheReaderTakesAreDecoded) {
    TBitmap bitmap(9, 5, TPixelFormat::pf24bit);
    // Pixels run row-major over 45 = 9 × 5. For example, i=10 lands at (1,1) with RGB(50, 245,
    // 100).
    for (int i = 0; i < 45; ++i) bitmap.SetPixel(i % 9, i / 9, RGB(i * 5, 255 - i, i % 3 * 100));
    TGIFImage image;
    image.CopyFrom(&bitmap);
    TMemoryStream stream;
    image.SaveToStream(stream);
    const std::vector<uint8_t> gif = stream.Bytes();
    Write("plain.gif", gif);
    ASSERT_EQ(Tool("decode " + Path("plain.gif") + " -o " + Path("plain.pam")).status, 0);
    std::vector<uint8_t> lower = gif;
    // Only the three letters are copied, not the literal's NUL, so the version bytes stay.
    std::copy_n("gif", 3, lower.begin());
    // Four bytes before the signature is the one offset the reader accepts.
    std::vector<uint8_t> prefixed = {'J', 'U', 'N', 'K'};
    prefixed.insert(prefixed.end(), gif.begin(), gif.end());
    for (const auto& [name, bytes] : {std::pair{"lower.gif", lower}, std::pair{"prefixed.gif", prefixed}}) {
        SCOPED_TRACE(name);
        Write(name, bytes);
        const RunResult info = Tool("info " + Path(name));
        ASSERT_EQ(info.status, 0) << info.err;
        // rfind with position 0 tests for a prefix, and "87a" is the version TGIFImage wrote.
        EXPECT_EQ(info.out.rfind("{\"format\": \"GIF\", \"width\": 9, \"height\": 5, \"shownByViewer\": false, "
                                 "\"version\": \"87a\"",
                                 0),
                  0u)
            << info.out;
        const RunResult decode = Tool("decode " + Path(name) + " -o " + Path("x.pam"));
        ASSERT_EQ(decode.status, 0) << decode.err;
        // Both variants must decode to exactly the plain file's pixels.
        EXPECT_EQ(ReadFile(Path("x.pam")), ReadFile(Path("plain.pam")));
    }
}

TEST_F(Tsktool, VersionIsTheProjects) {
    const RunResult r = Tool("--version");
    EXPECT_EQ(r.status, 0);
    // The expected text joins string literals with TSK_VERSION, so the macro must be a string
    // literal.
    EXPECT_EQ(r.out, "tsktool " TSK_VERSION "\n");
}

// Names are printed as `info` shows them: control characters, DEL and C1
// controls escaped, so that no name can move the cursor or recolour a
// terminal, or pass for two lines.
TEST_F(Tsktool, ExtractPrintsNamesEscapedAsInfoDoes) {
    const struct {
        std::string stored, shown;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"two\nlines", "two\\u000alines"},
        {"\x1B[2Jclear", "\\u001b[2Jclear"},
        {"del\x7F", "del\\u007f"},
        {"csi\xC2\x9B"
         "31m",
         "csi\\u009b31m"},
        {"latin\xE9", "latin\xC3\xA9"},  // not UTF-8: shown as Latin-1
        {"quote\"back", "quote\\\"back"},
    };
    std::vector<tsk::test::RawMember> members;
    // One byte of data per member is enough, because only the names are under test.
    for (const auto& c : cases) members.push_back({c.stored, {1}});
    Write("names.tsk", tsk::test::RawCabinet(members));
    const RunResult r = Tool("extract " + Path("names.tsk") + " " + dir_ + "/out");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected;
    // extract prints each written path on its own line: the output folder, then the escaped name.
    for (const auto& c : cases) expected += dir_ + "/out/" + c.shown + "\n";
    EXPECT_EQ(r.out, expected);
    const RunResult info = Tool("info " + Path("names.tsk"));
    // info must show the same escaped form in each "name" field.
    for (const auto& c : cases) EXPECT_NE(info.out.find("\"name\": \"" + c.shown + "\""), std::string::npos) << c.shown;
}
