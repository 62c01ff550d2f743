// The GIF model: colour tables, frames and their placement, ownership,
// palettes, the packed byte and copying one picture into another.
#include <gtest/gtest.h>

#include "GIFExtensions.h"
#include "GifTestUtil.h"

namespace tsk::test {
namespace {

// Entry i gets red component i, so an index can be read back from its colour; the uint8_t cast
// would wrap counts above 256.
void Fill(TGIFColorMap& map, int count) {
    for (int i = 0; i < count; ++i) map.AppendColor(RGB(static_cast<uint8_t>(i), 0, 0));
}

// Reserved capacity is a power of two, at least 16 and at most 256: 5 gives 16, 17 gives 32, 300
// gives 256. BitsNeeded is 0 for an empty table and otherwise the bits for the count, at least 1:
// 3 needs 2, and 129 needs 8.
TEST(GIFColorMap, CapacityAndBits) {
    TGIFImage image;
    TGIFColorMap& map = *image.ScreenHeader->GlobalColors;
    for (auto [slots, capacity] : {std::pair{5, 16}, {17, 32}, {33, 64}, {300, 256}}) {
        map.MakeEmpty();
        map.ReserveSlots(slots);
        EXPECT_EQ(map.SlotCapacity, capacity) << slots;
    }
    for (auto [count, bits] : {std::pair{0, 0}, {1, 1}, {2, 1}, {3, 2}, {129, 8}, {256, 8}}) {
        map.MakeEmpty();
        Fill(map, count);
        EXPECT_EQ(map.BitsNeeded(), bits) << count;
    }
}

// Three colours are written as four entries, the next power of two, with the fourth black: 12
// bytes. An empty table writes nothing.
TEST(GIFColorMap, SavedWithBlackUpToAPowerOfTwo) {
    TGIFImage image;
    TGIFColorMap& map = *image.ScreenHeader->GlobalColors;
    map.AppendColor(RGB(1, 2, 3));
    map.AppendColor(RGB(4, 5, 6));
    map.AppendColor(RGB(7, 8, 9));
    TMemoryStream stream;
    map.SaveToStream(stream);
    EXPECT_EQ(stream.Bytes(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));
    map.MakeEmpty();
    TMemoryStream empty;
    map.SaveToStream(empty);
    EXPECT_TRUE(empty.Bytes().empty());
}

// Entries 3 and 7 both hold RGB(200, 0, 0). Unsorted, FindColor answers the later one (7); sorted,
// it answers the earlier one (3). AppendUniqueColor returns an existing match, or appends at the
// end (index 8) and clears IsSorted.
TEST(GIFColorMap, FindColorOrderDependsOnSorting) {
    TGIFImage image;
    TGIFColorMap& map = *image.ScreenHeader->GlobalColors;
    Fill(map, 8);
    map.Entry(3)[0] = 200;
    map.Entry(7)[0] = 200;
    EXPECT_EQ(map.FindColor(RGB(200, 0, 0)), 7);
    map.IsSorted = true;
    EXPECT_EQ(map.FindColor(RGB(200, 0, 0)), 3);
    EXPECT_EQ(map.FindColor(RGB(201, 0, 0)), -1);
    EXPECT_EQ(map.AppendUniqueColor(RGB(200, 0, 0)), 3);
    EXPECT_EQ(map.AppendUniqueColor(RGB(201, 0, 0)), 8);
    EXPECT_FALSE(map.IsSorted);
}

// A full table throws on a 257th colour and keeps its count at 256.
TEST(GIFColorMap, ErrorsAndWarnings) {
    TGIFImage image;
    WarningLog log(image);
    TGIFColorMap& map = *image.ScreenHeader->GlobalColors;
    Fill(map, 256);
    try {
        map.AppendColor(RGB(1, 1, 1));
        ADD_FAILURE() << "a 257th colour was accepted";
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Color table overflow");
    }
    EXPECT_EQ(map.EntryCount, 256);

    map.MakeEmpty();
    Fill(map, 4);
    map.Entry(0)[1] = 9;
    // Entry 0 is RGB(0, 0, 0) from Fill with green set to 9. The out-of-range index 300 warns and
    // answers entry 0.
    EXPECT_EQ(map.ColorAt(300), RGB(0, 9, 0));
    EXPECT_EQ(log.Messages, std::vector<std::string>{"Invalid color index"});
    EXPECT_EQ(log.Senders[0], &map);
    // With 4 entries the valid indices are 0 to 3. After RemoveAt(0) the entries shift down, so
    // Fill's entry 1, RGB(1, 0, 0), becomes entry 0.
    EXPECT_THROW(map.RemoveAt(4), GIFException);
    map.RemoveAt(0);
    EXPECT_EQ(map.EntryCount, 3);
    EXPECT_EQ(map.ColorAt(0), RGB(1, 0, 0));

    map.MakeEmpty();
    // Cleared so that the next check sees only the warning from the empty-table lookup, which is
    // issued before the throw.
    log.Messages.clear();
    try {
        map.ColorAt(0);
        ADD_FAILURE() << "an empty table answered";
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Color table is empty");
    }
    EXPECT_EQ(log.Messages, std::vector<std::string>{"Invalid color index"});
}

// An empty table makes no palette, and palette entries from a table carry PC_NOCOLLAPSE. The
// web-safe palette steps by 51 with blue changing fastest. Index 11 = 0·36 + 1·6 + 5 gives (0, 51,
// 255), and index 36 = 1·36 gives red 51. TakePaletteEntries replaces the 1 entry with the 216.
TEST(GIFColorMap, Palettes) {
    TGIFImage image;
    TGIFColorMap& map = *image.ScreenHeader->GlobalColors;
    EXPECT_EQ(map.MakePalette(), nullptr);
    map.AppendColor(RGB(10, 20, 30));
    const HPALETTE palette = map.MakePalette();
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette->palVersion, 0x300);
    ASSERT_EQ(palette->Count(), 1);
    EXPECT_EQ(palette->palPalEntry[0], (TPaletteEntry{10, 20, 30, PC_NOCOLLAPSE}));

    const HPALETTE web = MakeWebSafePalette();
    ASSERT_EQ(web->Count(), 216);
    EXPECT_EQ(web->palPalEntry[11], (TPaletteEntry{0, 51, 255, 0}));
    EXPECT_EQ(web->palPalEntry[215], (TPaletteEntry{255, 255, 255, 0}));

    map.TakePaletteEntries(web);
    EXPECT_EQ(map.EntryCount, 216);
    EXPECT_EQ(map.ColorAt(36), RGB(51, 0, 0));
}

TEST(GIFImage, NewPicture) {
    TGIFImage image;
    EXPECT_TRUE(image.Empty());
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 0);
    EXPECT_EQ(image.Palette(), nullptr);
    EXPECT_EQ(image.FormatVersion(), fvNone);
    EXPECT_EQ(image.PaintOptions.Bits(), 0x060F);
    EXPECT_EQ(image.ReductionMethod, rdWebSafe216);
    EXPECT_EQ(image.ReductionBitDepth, 8);
    EXPECT_EQ(image.DitherKind, dkNone);
    EXPECT_EQ(image.EncoderKind, ekLZW);
    EXPECT_EQ(image.PlaybackSpeed, 100);
    EXPECT_EQ(image.PaintBackgroundColor, clNone);
    EXPECT_EQ(image.RenderedBitmap(), nullptr);
    // An all-empty picture's packed byte has 7 in both three-bit fields.
    EXPECT_EQ(image.ScreenHeader->ScreenDescriptor.PackedFields, 0x77);
}

// The raw pointer is returned because AddFrame takes ownership. It stays valid only while the
// picture holds the frame.
TGIFSubImage* AddBlankFrame(TGIFImage& image, int left, int top, int width, int height) {
    auto frame = std::make_unique<TGIFSubImage>(&image);
    frame->PlaceFrame(left, top, width, height);
    TGIFSubImage* raw = frame.get();
    image.AddFrame(std::move(frame));
    return raw;
}

// The frame reaches x = 100 + 50 = 150, past the set width of 120, so the width grows with two
// warnings. Its bottom edge at 10 is within 80, so the height stays.
TEST(GIFSubImage, PlacementGrowsTheScreen) {
    {
        TGIFImage image;
        WarningLog log(image);
        image.ScreenHeader->ScreenDescriptor.ScreenWidth = 120;
        image.ScreenHeader->ScreenDescriptor.ScreenHeight = 80;
        AddBlankFrame(image, 100, 0, 50, 10);
        EXPECT_EQ(image.Width(), 150);
        EXPECT_EQ(image.Height(), 80);
        EXPECT_EQ(log.Messages, (std::vector<std::string>{"Image width too small for contained frames",
                                                          "Image exceeds Logical Screen size"}));
    }
    {
        // A screen left at zero size grows to the frame's right and bottom edges, 150 x 15,
        // without any warning.
        TGIFImage image;
        WarningLog log(image);
        AddBlankFrame(image, 100, 5, 50, 10);
        EXPECT_EQ(image.Width(), 150);
        EXPECT_EQ(image.Height(), 15);
        EXPECT_TRUE(log.Messages.empty());
    }
}

// SetWidth reallocates the pixels from 4 x 3 = 12 to 5 x 3 = 15 and zeroes them, so the 7 is lost.
// SetLeft moves the frame without touching the buffer.
TEST(GIFSubImage, ResizingReplacesThePixels) {
    TGIFImage image;
    TGIFSubImage* frame = AddBlankFrame(image, 0, 0, 4, 3);
    EXPECT_EQ(frame->PixelDataSize(), 12u);
    frame->PixelAt(3, 2) = 7;
    frame->SetWidth(5);
    EXPECT_EQ(frame->PixelDataSize(), 15u);
    EXPECT_EQ(frame->PixelAt(3, 2), 0);
    frame->SetLeft(1);
    EXPECT_EQ(frame->PixelDataSize(), 15u);
    EXPECT_THROW(frame->PixelAt(5, 0), GIFException);
    EXPECT_THROW(frame->RowAt(-1), GIFException);
    frame->SetHeight(0);
    EXPECT_TRUE(frame->Empty());
    // SetHeight(0) and PlaceFrame with zero height must both pass without an exception; only
    // EnsurePixels on the empty frame throws.
    try {
        frame->SetHeight(0);
        frame->PlaceFrame(0, 0, 3, 0);
        frame->EnsurePixels();
        ADD_FAILURE() << "an empty frame gave pixels";
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Image is empty");
    }
}

// The frame spans x 10 to 40 and y 20 to 60, so a width below 40 or a height below 60 would cut it
// and throws. SetWidth(40) equals the width the frame already gave the screen and fires no change
// event; SetWidth(100) fires exactly one.
TEST(GIFImage, ScreenSizeCannotCutFrames) {
    TGIFImage image;
    AddBlankFrame(image, 10, 20, 30, 40);
    int changes = 0;
    image.OnChange = [&](TGraphic*) { ++changes; };
    EXPECT_THROW(image.SetWidth(39), GIFException);
    EXPECT_THROW(image.SetHeight(59), GIFException);
    image.SetWidth(40);
    EXPECT_EQ(changes, 0);
    image.SetWidth(100);
    EXPECT_EQ(image.Width(), 100);
    EXPECT_EQ(changes, 1);
}

// Of the two graphic control extensions, the first becomes ControlExt. Deleting it removes it from
// the list and clears ControlExt and HasTransparency. Deleting a frame removes it from FrameList,
// and Detach hands ownership back to the caller.
TEST(GIFImage, ItemsLeaveTheirListsWhenFreed) {
    TGIFImage image;
    LoadBytes(image, GifBuilder()
                         .Header(2, 2, 4)
                         .GraphicControl(0x01, 0, 1)
                         .GraphicControl(0x00, 5, 2)
                         .Image(0, 0, 2, 2, false, 0, ImageData(2, LiteralCodes({0, 1, 2, 3}, 2)))
                         .Image(0, 0, 2, 2, false, 0, ImageData(2, LiteralCodes({0, 1, 2, 3}, 2)))
                         .Data());
    TGIFSubImage* frame = image.Frame(0);
    ASSERT_EQ(frame->ExtensionItems->ItemCount(), 2);
    EXPECT_TRUE(frame->HasTransparency);
    TGIFExtension* first = frame->ExtensionItems->Extension(0);
    EXPECT_EQ(frame->ControlExt, first);
    delete first;
    EXPECT_EQ(frame->ExtensionItems->ItemCount(), 1);
    EXPECT_EQ(frame->ControlExt, nullptr);
    EXPECT_FALSE(frame->HasTransparency);

    delete image.Frame(1);
    EXPECT_EQ(image.FrameCount(), 1);
    std::unique_ptr<TGIFItem> detached = image.FrameList->Detach(frame);
    EXPECT_EQ(image.FrameCount(), 0);
    EXPECT_EQ(detached.get(), frame);
}

// Items freed after the picture or frame they were made for (detached from
// its lists) no longer reach it.
TEST(GIFImage, ItemsOutlivingTheirOwnersAreOrphaned) {
    const Bytes data = ImageData(2, LiteralCodes({0, 1, 2, 3}, 2));
    std::unique_ptr<TGIFItem> extension, frame;
    {
        TGIFImage image;
        LoadBytes(image, GifBuilder()
                             .Header(2, 2, 4)
                             .GraphicControl(0x01, 0, 1)
                             .Image(0, 0, 2, 2, false, 0, data)
                             .GraphicControl(0x01, 0, 2)
                             .Image(0, 0, 2, 2, false, 0, data)
                             .Data());
        TGIFSubImage& first = *image.Frame(0);
        extension = first.ExtensionItems->Detach(first.ExtensionItems->Extension(0));
        frame = image.FrameList->Detach(image.Frame(1));
        // Detaching, unlike deleting, leaves ControlExt pointing at the extension while the
        // picture lives.
        EXPECT_EQ(first.ControlExt, extension.get());
    }
    // The picture is gone, so neither item has an owner image. The extension's frame was destroyed
    // with the picture, so its OwnerFrame is null too.
    EXPECT_EQ(extension->OwnerImage, nullptr);
    EXPECT_EQ(static_cast<TGIFExtension&>(*extension).OwnerFrame, nullptr);
    EXPECT_EQ(frame->OwnerImage, nullptr);
    // Its extension still belongs to the frame, which is there.
    auto& second = static_cast<TGIFSubImage&>(*frame);
    EXPECT_EQ(second.ExtensionItems->Extension(0)->OwnerFrame, &second);
    // Freeing both after their owners are gone must not reach the destroyed picture or frame.
    extension.reset();
    frame.reset();
}

// A frame made for another picture is refused even though it is handed over by unique_ptr; a null
// graphic is refused too.
TEST(GIFImage, AddFrameTakesOnlyItsOwnFrames) {
    TGIFImage image, other;
    try {
        image.AddFrame(std::make_unique<TGIFSubImage>(&other));
        ADD_FAILURE() << "a frame of another picture was added";
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Object type not supported for operation");
    }
    EXPECT_THROW(image.AddFrame(static_cast<const TGraphic*>(nullptr)), GIFException);
}

// Byte 0 of the control block is 4, the block size that GIF gives this extension. With 4 colours,
// index 4 is out of range: it warns and stores 0. Bit 8 in the disposal value lies outside the
// three-bit field and is dropped. The packed byte 0x0F is disposal 3 shifted by 2 (0x0C), plus
// user input 0x02, plus transparency 0x01. The delay is stored low byte first: 0x34, then 0x12.
// The extension alone makes the frame and the picture 89a.
TEST(GIFGraphicControl, Fields) {
    TGIFImage image;
    TGIFSubImage* frame = AddBlankFrame(image, 0, 0, 1, 1);
    Fill(*frame->LocalColors, 4);
    WarningLog log(image);
    auto* gce = new TGIFGraphicControlExtension(frame);
    frame->ExtensionItems->Append(std::unique_ptr<TGIFItem>(gce));
    EXPECT_EQ(frame->ControlExt, gce);
    EXPECT_EQ(gce->ControlBlock, (std::array<uint8_t, 6>{4, 0, 0, 0, 0, 0}));
    gce->SetTransparent(true);
    EXPECT_TRUE(frame->HasTransparency);
    gce->SetTransparentColorIndex(3);
    EXPECT_EQ(gce->TransparentColorIndex(), 3);
    gce->SetTransparentColorIndex(4);
    EXPECT_EQ(gce->TransparentColorIndex(), 0);
    EXPECT_EQ(log.Messages, std::vector<std::string>{"Invalid color index"});
    gce->SetUserInput(true);
    gce->SetDisposal(dpToPrevious | 8);
    EXPECT_EQ(gce->Disposal(), dpToPrevious);
    EXPECT_TRUE(gce->UserInput());
    EXPECT_TRUE(gce->Transparent());
    gce->SetDelay(0x1234);
    EXPECT_EQ(gce->ControlBlock, (std::array<uint8_t, 6>{4, 0x0F, 0x34, 0x12, 0, 0}));
    EXPECT_EQ(frame->FormatVersion(), fv89a);
    EXPECT_EQ(image.FormatVersion(), fv89a);
}

// A sorted local table raises the picture to 89a but not its header. Only a nonzero aspect ratio
// does that.
TEST(GIFImage, Versions) {
    TGIFImage image;
    TGIFSubImage* frame = AddBlankFrame(image, 0, 0, 1, 1);
    EXPECT_EQ(image.FormatVersion(), fv87a);
    frame->LocalColors->IsSorted = true;
    EXPECT_EQ(image.FormatVersion(), fv89a);
    EXPECT_EQ(image.ScreenHeader->FormatVersion(), fv87a);
    image.ScreenHeader->ScreenDescriptor.AspectRatio = 49;
    EXPECT_EQ(image.ScreenHeader->FormatVersion(), fv89a);
}

// A size field of 3 means 2^(3+1) = 16 entries. With the global table emptied, the presence and
// sort bits go and the size field reads 7, while the resolution of 7 still comes from the
// 256-colour local table.
TEST(GIFHeader, PackedByteFollowsTheTables) {
    TGIFImage image;
    Fill(*image.ScreenHeader->GlobalColors, 16);
    TGIFSubImage* frame = AddBlankFrame(image, 0, 0, 1, 1);
    Fill(*frame->LocalColors, 256);
    image.ScreenHeader->GlobalColors->IsSorted = true;
    image.ScreenHeader->PreparePackedByte();
    // Table present and sorted, resolution 7 from the local table, size 3.
    EXPECT_EQ(image.ScreenHeader->ScreenDescriptor.PackedFields, 0x80 | 0x70 | 0x08 | 3);
    image.ScreenHeader->GlobalColors->MakeEmpty();
    image.ScreenHeader->PreparePackedByte();
    EXPECT_EQ(image.ScreenHeader->ScreenDescriptor.PackedFields, 0x70 | 7);
}

// InPaletteQuery must be reset even when the query throws.
TEST(GIFImage, PaletteQueries) {
    const Bytes data = ImageData(2, LiteralCodes({0, 1, 2, 3}, 2));
    {
        TGIFImage image;
        LoadBytes(image, GifBuilder().Header(2, 2, 0).Image(0, 0, 2, 2, false, 0, data).Data());
        try {
            image.Palette();
            ADD_FAILURE() << "a picture without tables had a palette";
        } catch (const GIFException& e) {
            EXPECT_STREQ(e.what(), "No global or local color table defined");
        }
        EXPECT_FALSE(image.InPaletteQuery);
    }
    {
        TGIFImage image;
        // A palette made from frame 0's local table belongs to the frame (FramePalette) and is not
        // cached on the picture.
        LoadBytes(image, GifBuilder().Header(2, 2, 0).Image(0, 0, 2, 2, false, 8, data).Data());
        ASSERT_NE(image.Palette(), nullptr);
        EXPECT_EQ(image.Palette()->Count(), 8);
        EXPECT_EQ(image.CachedPalette, nullptr);
        EXPECT_EQ(image.Frame(0)->FramePalette, image.Palette());
    }
    {
        TGIFImage image;
        LoadBytes(image, GifBuilder().Header(2, 2, 4).Image(0, 0, 2, 2, false, 0, data).Data());
        EXPECT_EQ(image.Palette()->Count(), 4);
        EXPECT_EQ(image.CachedPalette, image.Palette());
        EXPECT_EQ(image.Frame(0)->Palette(), image.Palette());
        // A table change drops the palette made from it.
        image.ScreenHeader->GlobalColors->AppendColor(RGB(1, 2, 3));
        EXPECT_EQ(image.CachedPalette, nullptr);
        EXPECT_EQ(image.Palette()->Count(), 5);

        // With poDitherOnlyIf8Bit excluded and no palette set, the picture answers with 216
        // entries, the web-safe count.
        image.PaintOptions.Exclude(poDitherOnlyIf8Bit);
        image.SetPalette(nullptr);
        EXPECT_EQ(image.Palette()->Count(), 216);
    }
}

TEST(GIFImage, CopyingAPicture) {
    const Bytes data = ImageData(2, LiteralCodes({0, 1, 2, 3}, 2));
    TGIFImage source;
    LoadBytes(source, GifBuilder()
                          .Header(4, 2, 4)
                          .GraphicControl(0x01, 7, 2)
                          .GraphicControl(0x00, 9, 1)
                          .Image(0, 0, 2, 2, false, 0, data)
                          .Comment({"hello"})
                          .Image(2, 0, 2, 2, true, 4, data)
                          .Raw({0x21, 0xFF, 11, 'X', 'M', 'P', ' ', 'D', 'a', 't', 'a', 'X', 'M', 'P', 2, 'h', 'i', 0})
                          .Image(1, 1, 2, 1, false, 0, ImageData(2, LiteralCodes({3, 3}, 2)))
                          .Trailer()
                          .Data());
    // ReductionBitDepth and PlaybackSpeed are set away from their defaults so the checks can show
    // that they are not copied: the copy keeps 8 and 100, while PaintOptions is copied.
    source.PaintOptions = TGIFPaintOptions(0x0123);
    source.ReductionBitDepth = 4;
    source.PlaybackSpeed = 50;
    source.ScreenHeader->ScreenDescriptor.BackgroundIndex = 3;
    std::vector<int> percents;
    source.OnProgress = [&](TObject*, TProgressStage, uint8_t percent, bool, const TRect&, const std::string& msg) {
        EXPECT_EQ(msg, "Copying...");
        percents.push_back(percent);
    };
    source.OnGIFWarning = [](TGIFObject*, uint8_t, const std::string&) {};

    TGIFImage copy;
    copy.OnProgress = [](TObject*, TProgressStage, uint8_t, bool, const TRect&, const std::string&) {
        ADD_FAILURE() << "the copy's own handler was called";
    };
    // Progress goes to the source's handler, never the copy's. It reports 0, then 33, 67 and 100
    // after each of the three frames, then a final 100. The copy ends with neither handler set.
    copy.CopyFrom(&source);
    EXPECT_EQ(percents, (std::vector<int>{0, 33, 67, 100, 100}));
    EXPECT_FALSE(copy.OnProgress);
    EXPECT_FALSE(copy.OnGIFWarning);

    EXPECT_EQ(copy.Width(), 4);
    EXPECT_EQ(copy.ScreenHeader->ScreenDescriptor.BackgroundIndex, 3);
    EXPECT_EQ(copy.ScreenHeader->GlobalColors->EntryCount, 4);
    EXPECT_EQ(copy.PaintOptions.Bits(), 0x0123);
    EXPECT_EQ(copy.ReductionBitDepth, 8);
    EXPECT_EQ(copy.PlaybackSpeed, 100);
    ASSERT_EQ(copy.FrameCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const TGIFSubImage& a = *source.Frame(i);
        const TGIFSubImage& b = *copy.Frame(i);
        EXPECT_EQ(b.OwnerImage, &copy);
        EXPECT_EQ(b.FrameBounds(), a.FrameBounds());
        EXPECT_EQ(b.Descriptor.PackedFields, a.Descriptor.PackedFields);
        EXPECT_EQ(Bytes(b.PixelData(), b.PixelData() + b.PixelDataSize()),
                  Bytes(a.PixelData(), a.PixelData() + a.PixelDataSize()));
        EXPECT_EQ(b.LocalColors->EntryCount, a.LocalColors->EntryCount);
        EXPECT_EQ(b.ExtensionItems->ItemCount(), a.ExtensionItems->ItemCount());
    }
    // The first of two graphic control extensions is the frame's.
    const TGIFSubImage& first = *copy.Frame(0);
    EXPECT_EQ(first.ControlExt, first.ExtensionItems->Extension(0));
    EXPECT_TRUE(first.HasTransparency);
    EXPECT_EQ(first.ControlExt->TransparentColorIndex(), 2);
    // The comment came after the first image, so it stands in frame 1's list. The raw application
    // extension likewise lands in frame 2 as an unknown application extension.
    auto* comment = dynamic_cast<TGIFCommentExtension*>(copy.Frame(1)->ExtensionItems->Extension(0));
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(comment->TextLines, std::vector<std::string>{"hello"});
    auto* xmp = dynamic_cast<TGIFUnknownAppExtension*>(copy.Frame(2)->ExtensionItems->Extension(0));
    ASSERT_NE(xmp, nullptr);
    EXPECT_EQ(xmp->RawBlocks.at(0).BlockData, (Bytes{'h', 'i'}));

    // Copying a picture into itself leaves its frames as they were; copying from null empties it.
    copy.CopyFrom(&copy);
    EXPECT_EQ(copy.FrameCount(), 3);
    copy.CopyFrom(nullptr);
    EXPECT_TRUE(copy.Empty());
}

// Extensions after the last image (here a comment) stand in a frame of their
// own without pixels; copies keep them, the holder's copy too.
TEST(GIFImage, CopiesKeepExtensionsAfterTheLastImage) {
    TGIFImage source;
    LoadBytes(source, GifBuilder()
                          .Header(2, 2, 4)
                          .Image(0, 0, 2, 2, false, 0, ImageData(2, LiteralCodes({0, 1, 2, 3}, 2)))
                          .Comment({"made by hand"})
                          .Trailer()
                          .Data());
    ASSERT_EQ(source.FrameCount(), 2);
    // The original's saved bytes are the reference: the copy and the holder's picture must each
    // save exactly the same bytes.
    TMemoryStream saved;
    source.SaveToStream(saved);

    TGIFImage copy;
    copy.CopyFrom(&source);
    TPicture holder;
    holder.Assign(&source);
    for (TGraphic* picture : {static_cast<TGraphic*>(&copy), holder.Graphic()}) {
        auto& gif = static_cast<TGIFImage&>(*picture);
        ASSERT_EQ(gif.FrameCount(), 2);
        auto* comment = dynamic_cast<TGIFCommentExtension*>(gif.Frame(1)->ExtensionItems->Extension(0));
        ASSERT_NE(comment, nullptr);
        EXPECT_EQ(comment->TextLines, std::vector<std::string>{"made by hand"});
        TMemoryStream again;
        gif.SaveToStream(again);
        EXPECT_EQ(again.Bytes(), saved.Bytes());
    }
}

TEST(GIFImage, ClipboardFormats) {
    const Bytes file =
        GifBuilder().Header(2, 2, 4).Image(0, 0, 2, 2, false, 0, ImageData(2, LiteralCodes({0, 1, 2, 3}, 2))).Data();
    TGIFImage image;
    image.LoadFromClipboardFormat(TGIFImage::GIFClipboardFormat(), &file);
    EXPECT_EQ(image.FrameCount(), 1);
    // The GIF clipboard format is the one registered under "GIF Image". CF_PALETTE is refused with
    // a GIFException.
    EXPECT_EQ(TGIFImage::GIFClipboardFormat(), Clipboard().RegisterFormat("GIF Image"));
    try {
        image.LoadFromClipboardFormat(CF_PALETTE, &file);
        ADD_FAILURE() << "a palette was taken for a picture";
    } catch (const GIFException& e) {
        EXPECT_STREQ(e.what(), "Unsupported clipboard format");
    }
}

TEST(GIFImage, RegisteredWithThePictureHolder) {
    const auto& formats = TPicture::FileFormats();
    const auto it = std::find_if(formats.begin(), formats.end(), [](const auto& f) { return f.Extension == "GIF"; });
    ASSERT_NE(it, formats.end());
    EXPECT_EQ(it->Description, "GIF Image");
    EXPECT_NE(dynamic_cast<TGIFImage*>(it->Create().get()), nullptr);

    // And for the "GIF Image" clipboard format: pasting makes a GIF picture.
    const TClipboardFormat format = TGIFImage::GIFClipboardFormat();
    // The holder accepts only the GIF format. It reports an unsupported format with
    // EInvalidGraphic rather than GIFException.
    EXPECT_TRUE(TPicture::SupportsClipboardFormat(format));
    EXPECT_FALSE(TPicture::SupportsClipboardFormat(CF_PALETTE));
    TPicture pasted;
    pasted.LoadFromClipboardFormat(
        format, GifBuilder().Header(2, 1, 4).Image(0, 0, 2, 1, false, 0, ImageData(2, LiteralCodes({1, 2}, 2))).Data());
    const auto* gif = dynamic_cast<const TGIFImage*>(pasted.Graphic());
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(gif->FrameCount(), 1);
    EXPECT_THROW(pasted.LoadFromClipboardFormat(CF_PALETTE, {}), EInvalidGraphic);
}

TEST(GIFImage, CopyFromAPictureHolderCopiesWhatItHolds) {
    TGIFImage source;
    LoadBytes(source, GifBuilder()
                          .Header(2, 2, 4)
                          .Image(0, 0, 2, 2, false, 0, ImageData(2, LiteralCodes({0, 1, 2, 3}, 2)))
                          .Image(0, 0, 1, 1, false, 0, ImageData(2, LiteralCodes({3}, 2)))
                          .Trailer()
                          .Data());
    TPicture holder;
    holder.Assign(&source);

    TGIFImage picture;
    // From a holder, the picture copies the GIF the holder holds, both frames included.
    picture.CopyFrom(holder);
    ASSERT_EQ(picture.FrameCount(), 2);
    EXPECT_EQ(picture.Frame(1)->PixelAt(0, 0), 3);

    // A frame takes the held picture as it takes any other: converted.
    TBitmap bitmap(3, 1, TPixelFormat::pf8bit);
    // The quads are ordered blue, green, red, so {0, 0, 255, 0} at index 1 reads back as RGB(255,
    // 0, 0).
    bitmap.SetColorTable({TRGBQuad{0, 0, 0, 0}, TRGBQuad{0, 0, 255, 0}});
    bitmap.ScanLine(0)[1] = 1;
    holder.Assign(&bitmap);
    TGIFSubImage frame(&picture);
    frame.CopyFrom(holder);
    EXPECT_EQ(frame.Width(), 3);
    EXPECT_EQ(frame.PixelAt(1, 0), 1);
    EXPECT_EQ(frame.ActiveColors().ColorAt(1), RGB(255, 0, 0));

    // A holder with nothing in it empties the picture that copies from it.
    holder.Assign(nullptr);
    picture.CopyFrom(holder);
    EXPECT_TRUE(picture.Empty());
}

// Each task reports start, running and end. The sender is the part doing the work: the picture for
// loading, the frame for rendering, and the new frame for converting a bitmap in AddFrame. Saving
// reports its running stage from FrameList, between the picture's start and end.
TEST(GIFImage, ProgressNamesThePartDoingTheWork) {
    std::vector<std::pair<std::string, TObject*>> reports;
    TGIFImage image;
    image.OnProgress = [&](TObject* sender, TProgressStage stage, uint8_t, bool, const TRect&, const std::string& msg) {
        reports.emplace_back(msg + (stage == TProgressStage::psRunning ? " running" : ""), sender);
    };
    using Reports = std::vector<std::pair<std::string, TObject*>>;

    LoadBytes(image, GifBuilder()
                         .Header(2, 1, 4)
                         .Image(0, 0, 2, 1, false, 0, ImageData(2, LiteralCodes({1, 2}, 2)))
                         .Trailer()
                         .Data());
    EXPECT_EQ(reports, (Reports{{"Loading...", &image}, {"Loading... running", &image}, {"Loading...", &image}}));

    reports.clear();
    TGIFSubImage* frame = image.Frame(0);
    frame->RenderedBitmap();
    EXPECT_EQ(reports, (Reports{{"Rendering...", frame}, {"Rendering... running", frame}, {"Rendering...", frame}}));

    reports.clear();
    TMemoryStream saved;
    image.SaveToStream(saved);
    EXPECT_EQ(reports,
              (Reports{{"Saving...", &image}, {"Saving... running", image.FrameList.get()}, {"Saving...", &image}}));

    reports.clear();
    TBitmap bitmap(1, 1, TPixelFormat::pf8bit);
    image.AddFrame(&bitmap);
    frame = image.Frame(1);
    EXPECT_EQ(reports, (Reports{{"Converting...", frame}, {"Converting... running", frame}, {"Converting...", frame}}));
}

}  // namespace
}  // namespace tsk::test
