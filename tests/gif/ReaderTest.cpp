// Reading GIF streams into the model: block structure, extensions, warnings,
// errors and the stream position.
#include <gtest/gtest.h>

#include "GIFExtensions.h"
#include "GIFReader.h"
#include "GifTestUtil.h"

namespace tsk::test {
namespace {

// A 2 x 2 frame of pixels 0, 1, 2, 3.
const Bytes kPixels{0, 1, 2, 3};
// Compressed image data for the 2 x 2 frame, built from the literal codes of kPixels by the test
// utilities.
Bytes FrameData() { return ImageData(2, LiteralCodes(kPixels, 2)); }

// Every stream in this file starts from this header declaring a 2 x 2 logical screen; only the
// signature varies.
GifBuilder Screen(const char* signature = "GIF89a") {
    GifBuilder b;
    b.Header(2, 2, 4, signature);
    return b;
}

// Returns the exception text, or an empty string when loading succeeds; on failure it also records
// where the stream was left, which the tests expect to be 0, the stream's starting position.
std::string LoadError(TGIFImage& image, const Bytes& bytes, int64_t* position = nullptr) {
    TMemoryStream stream(bytes);
    try {
        image.LoadFromStream(stream);
    } catch (const GIFException& e) {
        if (position != nullptr) *position = stream.Position();
        return e.what();
    }
    return "";
}

TEST(GIFReader, Signatures) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    // The reader tolerates 4 junk bytes before the signature but not 5; the "GIF" prefix is
    // matched regardless of case and the three version bytes are not checked.
    Bytes prefixed{'J', 'U', 'N', 'K'};
    const Bytes plain = Screen().Image(0, 0, 2, 2, false, 0, FrameData()).Trailer().Data();
    prefixed.insert(prefixed.end(), plain.begin(), plain.end());
    Bytes late{'J', 'U', 'N', 'K', '!'};
    late.insert(late.end(), plain.begin(), plain.end());
    const Case cases[] = {
        {"4-byte prefix", prefixed, ""},
        {"lower case", Screen("gif89a").Image(0, 0, 2, 2, false, 0, FrameData()).Data(), ""},
        {"any version", Screen("GIFxyz").Image(0, 0, 2, 2, false, 0, FrameData()).Data(), ""},
        {"5-byte prefix", late, "Invalid GIF signature"},
        {"not a GIF", Bytes{'P', 'N', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Invalid GIF signature"},
        {"header only", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0}, "Premature end of data"},
    };
    for (const Case& c : cases) {
        TGIFImage image;
        int64_t position = -1;
        EXPECT_EQ(LoadError(image, c.bytes, &position), c.error) << c.name;
        // An empty expected error marks a successful case; every failure must leave the stream
        // back at 0.
        if (*c.error != 0) {
            EXPECT_EQ(position, 0) << c.name;
        } else {
            ASSERT_EQ(image.FrameCount(), 1) << c.name;
            EXPECT_EQ(Bytes(image.Frame(0)->PixelData(), image.Frame(0)->PixelData() + 4), kPixels) << c.name;
        }
    }
}

TEST(GIFReader, BlockStructureWarnings) {
    struct Case {
        const char* name;
        Bytes bytes;
        int frames;
        std::vector<std::string> warnings;
    };
    const Bytes frame = FrameData();
    const Case cases[] = {
        {"no trailer", Screen().Image(0, 0, 2, 2, false, 0, frame).Data(), 1, {}},
        {"zero bytes between frames",
         Screen().Image(0, 0, 2, 2, false, 0, frame).Raw({0, 0}).Image(0, 0, 2, 2, false, 0, frame).Trailer().Data(),
         2,
         {}},
        {"unknown block",
         Screen().Image(0, 0, 2, 2, false, 0, frame).Raw({0x99}).Image(0, 0, 2, 2, false, 0, frame).Data(),
         1,
         {"Unknown GIF block type", "Invalid Image trailer"}},
        {"trailer then junk", Screen().Image(0, 0, 2, 2, false, 0, frame).Trailer().Raw({0x2C, 1, 2}).Data(), 1, {}},
        {"bad byte after an extension",
         Screen().Comment({"c"}).Raw({0x2D}).Raw({0, 0, 0, 0, 2, 0, 2, 0, 0}).Raw(frame).Trailer().Data(),
         1,
         {"Invalid extension introducer"}},
        {"frame of width 0",
         Screen().Image(0, 0, 0, 2, false, 0, frame).Trailer().Data(),
         1,
         {"Image exceeds Logical Screen size"}},
        {"short graphic control at the end", Screen().Raw({0x21, 0xF9, 4, 1}).Data(), 1, {"Premature end of data"}},
        {"extensions after the last frame",
         Screen().Image(0, 0, 2, 2, false, 0, frame).Comment({"end"}).Trailer().Data(),
         2,
         {}},
    };
    for (const Case& c : cases) {
        TGIFImage image;
        // WarningLog collects each warning's message and sender while the image loads.
        WarningLog log(image);
        EXPECT_EQ(LoadError(image, c.bytes), "") << c.name;
        EXPECT_EQ(image.FrameCount(), c.frames) << c.name;
        EXPECT_EQ(log.Messages, c.warnings) << c.name;
    }
}

TEST(GIFReader, FrameOfWidthZeroTakesTheScreenSize) {
    TGIFImage image;
    WarningLog log(image);
    // A width of 0 makes the frame take the screen's 2 x 2 size, height 7 included, and the single
    // warning is sent by the frame itself.
    LoadBytes(image, Screen().Image(0, 0, 0, 7, false, 0, FrameData()).Trailer().Data());
    EXPECT_EQ(image.Frame(0)->Width(), 2);
    EXPECT_EQ(image.Frame(0)->Height(), 2);
    ASSERT_EQ(log.Senders.size(), 1u);
    EXPECT_EQ(log.Senders[0], image.Frame(0));
}

TEST(GIFReader, ErrorsRestoreTheStreamAndKeepWhatWasRead) {
    struct Case {
        const char* name;
        Bytes tail;
        const char* error;
    };
    // Each tail follows one complete frame; an error must rewind the stream to 0 and keep that
    // first frame.
    const Case cases[] = {
        {"label 0x02", {0x21, 0x02, 0}, "Unknown extension type"},
        {"application head cut", {0x21, 0xFF}, "Unknown extension type"},
        {"application block size 9",
         {0x21, 0xFF, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0},
         "Unsupported Application Extension block size"},
        {"loop sub-block too short",
         {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 2, 1, 0, 0},
         "Invalid GIF data"},
        {"comment cut", {0x21, 0xFE, 10, 'a'}, "Premature end of data"},
        {"descriptor cut", {0x2C, 0, 0}, "Premature end of data"},
        {"local table cut", {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0x81, 1, 2}, "Premature end of data"},
    };
    for (const Case& c : cases) {
        const Bytes bytes = Screen().Image(0, 0, 2, 2, false, 0, FrameData()).Raw(c.tail).Data();
        TGIFImage image;
        int64_t position = -1;
        EXPECT_EQ(LoadError(image, bytes, &position), c.error) << c.name;
        EXPECT_EQ(position, 0) << c.name;
        EXPECT_EQ(image.FrameCount(), 1) << c.name;
    }
}

TEST(GIFReader, ExtensionKinds) {
    const Bytes bytes =
        Screen()
            .GraphicControl(0x09, 250, 3)  // disposal 2, transparent
            .Comment({"first", std::string("a\0b", 3)})
            .Raw({0x21, 0x01, 12, 1, 0, 2, 0, 3, 0, 4, 0, 8, 16, 1, 2, 4, 't', 'e', 'x', 't', 0})
            .Raw({0x21, 0xFF, 11,   'N',  'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0',  // loop count, kind 9 = 1
                  3,    9,    0x34, 0x12, 5,   2,   1,   2,   3,   4,   2,   7,   7,   0})
            .Raw({0x21, 0xFF, 11, 'A', 'N', 'I', 'M', 'E', 'X', 'T', 'S', '1', '.', '0', 3, 1, 5, 0, 0})
            .Raw({0x21, 0xFF, 11, 'X', 'M', 'P', ' ', 'D', 'a', 't', 'a', 'X', 'M', 'P', 2, 'h', 'i', 1, '!', 0})
            .Raw({0x21, 0xFF, 10, 'S', 'H', 'O', 'R', 'T', 'I', 'D', 'E', 'N', 'T', 1, 9, 0})
            .Raw({0x21, 0xFF, 12, 'L', 'O', 'N', 'G', 'I', 'D', 'E', 'N', 'T', '!', '!', '?', 1, 8, 0})
            .Image(0, 0, 2, 2, false, 0, FrameData())
            .Trailer()
            .Data();
    TGIFImage image;
    WarningLog log(image);
    LoadBytes(image, bytes);
    EXPECT_TRUE(log.Messages.empty());
    ASSERT_EQ(image.FrameCount(), 1);
    const TGIFSubImage& frame = *image.Frame(0);
    // All eight extensions come before the image and are held by that one frame, in stream order.
    ASSERT_EQ(frame.ExtensionItems->ItemCount(), 8);
    auto ext = [&](int i) { return frame.ExtensionItems->Extension(i); };

    auto* gce = dynamic_cast<TGIFGraphicControlExtension*>(ext(0));
    ASSERT_NE(gce, nullptr);
    EXPECT_EQ(frame.ControlExt, gce);
    EXPECT_TRUE(frame.HasTransparency);
    EXPECT_EQ(gce->Disposal(), dpToBackground);
    EXPECT_EQ(gce->Delay(), 250);
    EXPECT_EQ(gce->TransparentColorIndex(), 3);

    auto* comment = dynamic_cast<TGIFCommentExtension*>(ext(1));
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(comment->TextLines, (std::vector<std::string>{"first", "a"}));

    auto* text = dynamic_cast<TGIFTextExtension*>(ext(2));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->TextBlock[11], 1);
    EXPECT_EQ(text->TextLines, std::vector<std::string>{"text"});

    auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(ext(3));
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->LoopCount, 0x1234);
    EXPECT_EQ(loop->BufferSizeHint, 0x04030201u);
    auto* anim = dynamic_cast<TGIFAppExtNSLoop*>(ext(4));
    ASSERT_NE(anim, nullptr);
    EXPECT_EQ(anim->LoopCount, 5);
    EXPECT_EQ(anim->AppIdent, MakeAppIdent("ANIMEXTS1.0"));

    auto* xmp = dynamic_cast<TGIFUnknownAppExtension*>(ext(5));
    ASSERT_NE(xmp, nullptr);
    ASSERT_EQ(xmp->RawBlocks.size(), 2u);
    EXPECT_EQ(xmp->RawBlocks[0].BlockData, (Bytes{'h', 'i'}));
    EXPECT_EQ(xmp->RawBlocks[1].BlockData, Bytes{'!'});

    auto* shortIdent = dynamic_cast<TGIFUnknownAppExtension*>(ext(6));
    ASSERT_NE(shortIdent, nullptr);
    EXPECT_EQ(shortIdent->AppIdent[9], 'T');
    EXPECT_EQ(shortIdent->AppIdent[10], 0);
    ASSERT_EQ(shortIdent->RawBlocks.size(), 1u);

    // Unregistered and longer than 11 bytes: kept as unknown, the extra byte skipped.
    auto* longIdent = dynamic_cast<TGIFUnknownAppExtension*>(ext(7));
    ASSERT_NE(longIdent, nullptr);
    EXPECT_EQ(longIdent->AppIdent, MakeAppIdent("LONGIDENT!!"));
    ASSERT_EQ(longIdent->RawBlocks.size(), 1u);
    EXPECT_EQ(longIdent->RawBlocks[0].BlockData, Bytes{8});
}

TEST(GIFReader, LoopExtensionStopsAtTheEndOfTheStream) {
    // Sub-blocks without a terminator, the last one cut short.
    const Bytes bytes =
        Screen().Raw({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 9, 0, 6, 4}).Data();
    TGIFImage image;
    LoadBytes(image, bytes);
    ASSERT_EQ(image.FrameCount(), 1);
    auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(image.Frame(0)->ExtensionItems->Extension(0));
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->LoopCount, 9);
}

TEST(GIFReader, TextLinesAreCutIntoSubBlocks) {
    TMemoryStream stream;
    // The 600-character line is split into sub-blocks of 255, 255 and 90; the empty line writes
    // nothing, "end" writes a 3-byte sub-block, and a zero byte ends the run, 608 bytes in all.
    WriteTextLines(stream, {std::string(600, 'x'), "", "end"});
    const Bytes& written = stream.Bytes();
    ASSERT_EQ(written.size(), 1 + 255 + 1 + 255 + 1 + 90 + 1 + 3 + 1u);
    EXPECT_EQ(written[0], 255);
    EXPECT_EQ(written[256], 255);
    EXPECT_EQ(written[512], 90);
    EXPECT_EQ(written[603], 3);
    EXPECT_EQ(written.back(), 0);

    stream.SetPosition(0);
    std::vector<std::string> lines{"old"};
    // Each sub-block comes back as its own line, and the list's old contents are replaced.
    ReadTextLines(stream, lines);
    EXPECT_EQ(lines,
              (std::vector<std::string>{std::string(255, 'x'), std::string(255, 'x'), std::string(90, 'x'), "end"}));
}

TEST(GIFReader, ExtensionLookupLeavesTheStreamWhereItWas) {
    struct Case {
        Bytes afterIntroducer;
        const TGIFExtensionClass* cls;
    };
    // Each case is the bytes after the 0x21 introducer and the class the lookup should pick, or
    // null when none can be chosen.
    const Case cases[] = {
        {{0xF9, 4}, &TGIFGraphicControlExtension::Class()},
        {{0x01}, &TGIFTextExtension::Class()},
        {{0xFE}, &TGIFCommentExtension::Class()},
        {{0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, &TGIFAppExtNSLoop::Class()},
        {{0xFF, 11, 'n', 'e', 't', 's', 'c', 'a', 'p', 'e', '2', '.', '0'}, &TGIFUnknownAppExtension::Class()},
        // A longer block is known by its first 11 bytes, as it is written back.
        {{0xFF, 12, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', '?'}, &TGIFAppExtNSLoop::Class()},
        {{0xFF, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, &TGIFUnknownAppExtension::Class()},
        {{0xFF, 10, 1, 2}, nullptr},
        {{0xFF}, nullptr},
        {{0x02}, nullptr},
        {{}, nullptr},
    };
    for (const Case& c : cases) {
        Bytes bytes{0x21};
        bytes.insert(bytes.end(), c.afterIntroducer.begin(), c.afterIntroducer.end());
        TMemoryStream stream(bytes);
        stream.SetPosition(1);
        EXPECT_EQ(LookupExtensionClass(stream), c.cls);
        // The lookup only peeks, so the position stays just after the introducer in every case.
        EXPECT_EQ(stream.Position(), 1);
    }
}

TEST(GIFReader, RegistriesPreferLaterRecords) {
    TExtensionList list;
    // Two records for label 0xFE: Find returns the one added last, and a label never added gives
    // null.
    list.Add(0xFE, TGIFCommentExtension::Class());
    list.Add(0xFE, TGIFTextExtension::Class());
    EXPECT_EQ(list.Find(0xFE), &TGIFTextExtension::Class());
    EXPECT_EQ(list.Find(0xF9), nullptr);
}

TEST(GIFReader, ProgressReports) {
    const Bytes bytes =
        Screen().Image(0, 0, 2, 2, false, 0, FrameData()).Image(0, 0, 2, 2, false, 0, FrameData()).Trailer().Data();
    struct Report {
        TProgressStage stage;
        int percent;
        bool redraw;
    };
    std::vector<Report> reports;
    TGIFImage image;
    image.OnProgress = [&](TObject*, TProgressStage stage, uint8_t percent, bool redraw, const TRect&,
                           const std::string& msg) {
        EXPECT_EQ(msg, "Loading...");
        reports.push_back({stage, percent, redraw});
    };
    LoadBytes(image, bytes);
    // Two frames give four reports: start, one running report per frame, and end.
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].stage, TProgressStage::psStarting);
    EXPECT_EQ(reports[1].stage, TProgressStage::psRunning);
    EXPECT_LT(reports[1].percent, reports[2].percent);
    // After the second frame only the trailer byte is left, so the percent is (size - 1) / size,
    // rounded to the nearest whole number.
    EXPECT_EQ(reports[2].percent, ((bytes.size() - 1) * 100 + bytes.size() / 2) / bytes.size());
    EXPECT_EQ(reports[3].stage, TProgressStage::psEnding);
    EXPECT_EQ(reports[3].percent, 100);
    // The final report is at 100 percent and asks for a redraw.
    EXPECT_TRUE(reports[3].redraw);

    reports.clear();
    // A failed load still reports its start, then ends at 0 percent.
    EXPECT_EQ(LoadError(image, Bytes{'G', 'I', 'F'}), "Premature end of data");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].stage, TProgressStage::psEnding);
    EXPECT_EQ(reports[1].percent, 0);
}

TEST(GIFReader, HugeFramesAreRefusedBeforeAllocating) {
    // 65535 x 65535 claimed by a few bytes.
    const Bytes bytes = GifBuilder().Header(65535, 65535, 2).Image(0, 0, 65535, 65535, false, 0, {2, 0}).Data();
    TGIFImage image;
    EXPECT_EQ(LoadError(image, bytes), "Image dimensions too large");
    // Up to the limit, a claim costs nothing until pixels arrive.
    const Bytes big = GifBuilder().Header(10000, 10000, 2).Image(0, 0, 10000, 10000, false, 0, {2, 0}).Data();
    EXPECT_EQ(LoadError(image, big), "");
}

}  // namespace
}  // namespace tsk::test
