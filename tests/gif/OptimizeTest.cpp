// Optimisation: trimming transparent borders, merging repeated pixels into
// transparency, tidying extensions and frames, sorting colour tables.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GIFExtensions.h"
#include "GIFImage.h"
#include "GIFOptimize.h"

namespace tsk {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a frame owned by image at the given place and size, gives its local table localEntries
// colours where entry i is RGB(10 * i, 1, 2), and copies pixels into its pixel buffer; pixels must
// not be longer than width * height, since std::copy writes every byte it is given.
TGIFSubImage& AddFrame(TGIFImage& image, int left, int top, int width, int height, int localEntries,
                       const Bytes& pixels) {
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->PlaceFrame(left, top, width, height);
    for (int i = 0; i < localEntries; ++i) frame->LocalColors->AppendColor(RGB(static_cast<uint8_t>(10 * i), 1, 2));
    std::copy(pixels.begin(), pixels.end(), frame->PixelData());
    // The reference is taken before the move; the unique_ptr is empty afterwards, but the object
    // it owned lives on inside image, so the reference stays valid.
    TGIFSubImage& ref = *frame;
    image.AddFrame(std::move(frame));
    return ref;
}

// Appends a graphic control extension only when the frame has none, then returns the frame's
// ControlExt, so Append must be what fills that pointer.
TGIFGraphicControlExtension& Control(TGIFSubImage& frame) {
    if (frame.ControlExt == nullptr)
        frame.ExtensionItems->Append(std::make_unique<TGIFGraphicControlExtension>(&frame));
    return *frame.ControlExt;
}

void MakeTransparent(TGIFSubImage& frame, int index, int delay = 0) {
    TGIFGraphicControlExtension& control = Control(frame);
    control.SetTransparent(true);
    control.SetTransparentColorIndex(index);
    control.SetDelay(delay);
}

// Copies all PixelDataSize bytes, so comparisons also catch a frame whose size changed.
Bytes PixelsOf(const TGIFSubImage& frame) {
    return Bytes(frame.PixelData(), frame.PixelData() + frame.PixelDataSize());
}

TEST(GIFOptimize, TrimToContentKeepsTheSmallestRectangle) {
    TGIFImage image;
    // Only columns 1 and 2 of rows 1 and 2 hold non-transparent pixels, so the trimmed frame
    // starts at (10 + 1, 20 + 1) and ends before (13, 23); the inner 0 stays because trimming only
    // cuts whole border rows and columns.
    TGIFSubImage& frame = AddFrame(image, 10, 20, 5, 4, 4, {0, 0, 0, 0, 0,  //
                                                            0, 1, 2, 0, 0,  //
                                                            0, 0, 3, 0, 0,  //
                                                            0, 0, 0, 0, 0});
    MakeTransparent(frame, 0);
    TrimToContent(frame);
    EXPECT_EQ(frame.FrameBounds(), Rect(11, 21, 13, 23));
    EXPECT_EQ(PixelsOf(frame), (Bytes{1, 2, 0, 3}));

    // Every pixel is the transparent index 2, so trimming leaves no pixels and removes the frame's
    // extensions as well.
    TGIFSubImage& nothing = AddFrame(image, 0, 0, 3, 2, 4, Bytes(6, 2));
    MakeTransparent(nothing, 2);
    TrimToContent(nothing);
    EXPECT_TRUE(nothing.HasNoPixels());
    EXPECT_EQ(nothing.ExtensionItems->ItemCount(), 0);

    // Opaque frames are left alone.
    TGIFSubImage& opaque = AddFrame(image, 0, 0, 2, 1, 4, {0, 0});
    // Without a control extension there is no transparent index, so even an all-zero frame keeps
    // its width of 2.
    TrimToContent(opaque);
    EXPECT_EQ(opaque.Width(), 2);
}

// Three frames: an opaque one, one with a single visible pixel at (1, 0), and one made only of its
// transparent index 3, which ofTrimFrames drops.
TEST(GIFOptimize, TrimmedAwayFrameGivesItsDelayToTheFrameBefore) {
    TGIFImage image;
    AddFrame(image, 0, 0, 2, 2, 4, {1, 1, 1, 1});
    TGIFSubImage& before = AddFrame(image, 0, 0, 2, 2, 4, {0, 1, 0, 0});
    MakeTransparent(before, 0, 65530);
    TGIFSubImage& empty = AddFrame(image, 0, 0, 2, 2, 4, {3, 3, 3, 3});
    MakeTransparent(empty, 3, 10);
    OptimizeFrames(image, ofTrimFrames, rdWebSafe216);
    ASSERT_EQ(image.FrameCount(), 2);
    // The dropped frame's delay 10 is added to 65530 and wraps: 65540 & 0xFFFF = 4.
    EXPECT_EQ(image.Frame(1)->ControlExt->Delay(), (65530 + 10) & 0xFFFF);  // a 16-bit sum
    EXPECT_EQ(image.Frame(1)->FrameBounds(), Rect(1, 0, 2, 1));
}

TEST(GIFOptimize, MergingIdenticalOpaqueFrames) {
    TGIFImage image;
    const Bytes pixels = {0, 1, 2, 3, 3, 2};
    AddFrame(image, 0, 0, 3, 2, 4, pixels);
    TGIFSubImage& second = AddFrame(image, 0, 0, 3, 2, 4, pixels);
    // Both frames hold the same pixels at the same place, so every pixel of the second repeats the
    // first.
    OptimizeFrames(image, ofMergeFrames, rdWebSafe216);
    EXPECT_EQ(PixelsOf(*image.Frame(0)), pixels);
    // Merging appends one colour, black, to the second frame's 4-entry table and points all of its
    // pixels at that new entry 4.
    ASSERT_EQ(second.LocalColors->EntryCount, 5);
    EXPECT_EQ(second.LocalColors->ColorAt(4), clBlack);
    EXPECT_EQ(PixelsOf(second), Bytes(6, 4));
    ASSERT_NE(second.ControlExt, nullptr);
    EXPECT_TRUE(second.HasTransparency);
    EXPECT_EQ(second.ControlExt->TransparentColorIndex(), 4);
}

TEST(GIFOptimize, MergingComparesColoursAcrossTables) {
    // The second frame sits on the global table, the first has its own; only
    // the overlap, and only pixels of equal colour, change.
    TGIFImage image;
    // Global entry 0 equals the first frame's local entry 1, so the colours match although the
    // indices differ.
    TGIFColorMap& global = *image.ScreenHeader->GlobalColors;
    global.AppendColor(RGB(10, 1, 2));  // the first frame's entry 1
    global.AppendColor(RGB(99, 99, 99));
    AddFrame(image, 0, 0, 2, 1, 4, {1, 1});
    // Placed at x = 1, the second frame overlaps the first only in its first pixel; that pixel
    // becomes the new transparent entry 2, while the pixel at x = 2 keeps index 0.
    TGIFSubImage& second = AddFrame(image, 1, 0, 2, 1, 0, {0, 0});
    MergeWithPrevious(second, image.Frame(0));
    // The global table gets black appended as the transparent colour.
    EXPECT_EQ(global.EntryCount, 3);
    EXPECT_EQ(PixelsOf(second), (Bytes{2, 0}));
    EXPECT_EQ(second.ControlExt->TransparentColorIndex(), 2);

    // A previous frame that is restored to the background is not merged with.
    TGIFImage other;
    AddFrame(other, 0, 0, 2, 1, 4, {1, 1});
    // Background disposal on the previous frame stops merging, and no control extension is added
    // to the next frame.
    Control(*other.Frame(0)).SetDisposal(dpToBackground);
    TGIFSubImage& next = AddFrame(other, 0, 0, 2, 1, 4, {1, 1});
    MergeWithPrevious(next, other.Frame(0));
    EXPECT_EQ(PixelsOf(next), (Bytes{1, 1}));
    EXPECT_EQ(next.ControlExt, nullptr);
}

TEST(GIFOptimize, TidyingASingleFrame) {
    // Each case gives a trace name, the control extension's settings and how many of the three
    // extensions should remain.
    struct Case {
        const char* name;
        bool transparent, userInput;
        int extensionsLeft;
    } cases[] = {
        {"plain: loop and control go", false, false, 0},
        {"transparent: control stays", true, false, 1},
        {"waits for input: control stays", false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGIFImage image;
        TGIFSubImage& frame = AddFrame(image, 0, 0, 2, 1, 4, {0, 1});
        // The loop and comment extensions are dropped in every case; delay 50 and background
        // disposal on a lone frame do not keep the control extension either.
        frame.ExtensionItems->Append(std::make_unique<TGIFAppExtNSLoop>(&frame));
        frame.ExtensionItems->Append(std::make_unique<TGIFCommentExtension>(&frame));
        TGIFGraphicControlExtension& control = Control(frame);
        control.SetDelay(50);
        control.SetDisposal(dpToBackground);
        if (c.transparent) {
            control.SetTransparent(true);
            control.SetTransparentColorIndex(1);
        }
        control.SetUserInput(c.userInput);
        OptimizeFrames(image, ofTidyUp, rdWebSafe216);
        ASSERT_EQ(image.FrameCount(), 1);
        EXPECT_EQ(image.Frame(0)->ExtensionItems->ItemCount(), c.extensionsLeft);
        EXPECT_EQ(image.Frame(0)->ControlExt != nullptr, c.extensionsLeft == 1);
    }
}

TEST(GIFOptimize, TidyingAnAnimation) {
    TGIFImage image;
    // Pixels 0 and 1 only, so transparent index 3 never occurs.
    TGIFSubImage& first = AddFrame(image, 0, 0, 2, 2, 4, {0, 1, 1, 1});
    first.ExtensionItems->Append(std::make_unique<TGIFAppExtNSLoop>(&first));
    MakeTransparent(first, 3, 20);  // index 3 is not used: the flag goes
    Control(first).SetDisposal(dpToBackground);
    // Same place and size as the first frame and opaque, so nothing of the first frame stays
    // visible.
    TGIFSubImage& second = AddFrame(image, 0, 0, 2, 2, 4, {2, 2, 2, 2});  // covers the first
    Control(second).SetDelay(0);
    // This frame is never placed, so it has no pixels and tidying removes it.
    auto empty = std::make_unique<TGIFSubImage>(&image);
    image.AddFrame(std::move(empty));
    OptimizeFrames(image, ofTidyUp, rdWebSafe216);
    ASSERT_EQ(image.FrameCount(), 2);  // the empty frame is gone
    // The first frame keeps its loop extension and its control extension,
    // which waits 20; its disposal became 0 since the next frame covers it.
    EXPECT_EQ(first.ExtensionItems->ItemCount(), 2);
    EXPECT_FALSE(first.HasTransparency);
    EXPECT_EQ(first.ControlExt->Disposal(), dpUnspecified);
    EXPECT_EQ(second.ExtensionItems->ItemCount(), 0);  // delay 0, nothing to say
}

TEST(GIFOptimize, SortingColoursAndCheckingTheMethod) {
    TGIFImage image;
    TGIFColorMap& global = *image.ScreenHeader->GlobalColors;
    // Three global colours, but the first frame only uses indices 1 and 2.
    for (int i = 0; i < 3; ++i) global.AppendColor(RGB(static_cast<uint8_t>(i), 0, 0));
    AddFrame(image, 0, 0, 3, 1, 0, {2, 2, 1});
    TGIFSubImage& local = AddFrame(image, 0, 0, 3, 1, 4, {3, 0, 3});
    std::vector<std::pair<TProgressStage, int>> reports;
    image.OnProgress = [&](TObject*, TProgressStage stage, uint8_t percent, bool, const TRect&,
                           const std::string& msg) {
        EXPECT_EQ(msg, "Optimizing...");
        reports.emplace_back(stage, percent);
    };
    OptimizeFrames(image, ofSortColors, rdWebSafe216);
    // Entry 0 is unused and dropped; index 2, used twice, becomes 0, and index 1 becomes 1.
    EXPECT_EQ(global.EntryCount, 2);
    EXPECT_EQ(PixelsOf(*image.Frame(0)), (Bytes{0, 0, 1}));
    EXPECT_EQ(local.LocalColors->EntryCount, 2);
    // In the local table, index 3 appears twice and becomes 0, and index 0 becomes 1.
    EXPECT_EQ(PixelsOf(local), (Bytes{0, 1, 0}));
    // Two frames: 12 steps; the local table is the second frame's (step 2).
    EXPECT_EQ(reports,
              (std::vector<std::pair<TProgressStage, int>>{
                  {TProgressStage::psStarting, 0}, {TProgressStage::psRunning, 17}, {TProgressStage::psEnding, 100}}));

    reports.clear();
    try {
        // ofCheckReduction with rdCallerPalette alone is refused, and the failed run still sends
        // an ending report at 0 percent.
        OptimizeFrames(image, ofCheckReduction, rdCallerPalette);
        FAIL() << "no exception";
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Invalid reduction method");
    }
    EXPECT_EQ(reports.back(), (std::pair<TProgressStage, int>{TProgressStage::psEnding, 0}));
    // The same method passes once ofTidyUp is also asked for, and rdOctree passes on its own.
    EXPECT_NO_THROW(OptimizeFrames(image, ofCheckReduction | ofTidyUp, rdCallerPalette));
    EXPECT_NO_THROW(OptimizeFrames(image, ofCheckReduction, rdOctree));
}

TEST(GIFOptimize, ContainsIndex) {
    const Bytes bytes = {1, 2, 3};
    // ContainsIndex looks for the index among the first count bytes; with a null pointer and count
    // 0 it finds nothing.
    EXPECT_TRUE(ContainsIndex(bytes.data(), 3, 3));
    EXPECT_FALSE(ContainsIndex(bytes.data(), 3, 2));
    EXPECT_FALSE(ContainsIndex(nullptr, 0, 0));
}

}  // namespace
}  // namespace tsk
