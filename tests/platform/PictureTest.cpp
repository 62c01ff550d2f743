/*
 * Exercises the picture holder. Assign keeps an independent copy of the given graphic and reports
 * each change through OnChange. Asking for the bitmap swaps any other class for an empty bitmap.
 * CopyFrom refuses unrelated classes, and loading picks a graphic class from a class-wide registry
 * keyed by file extension. The registry is static, so the format registered here is unregistered
 * again before the test goes on.
 */
#include <gtest/gtest.h>

#include "Exceptions.h"
#include "Icon.h"
#include "Jpeg.h"
#include "Picture.h"
#include "ScratchFolder.h"

using namespace tsk;

TEST(Picture, AssignKeepsItsOwnCopyOfTheSameClass) {
    TPicture picture;
    // Counts OnChange calls so the test can tell when the holder reported a change.
    int changes = 0;
    picture.OnChange = [&](TPicture&) { ++changes; };
    TBitmap mine(2, 2);
    mine.SetPixel(0, 0, RGB(1, 2, 3));
    picture.Assign(&mine);
    EXPECT_EQ(changes, 1);
    // The holder keeps its own copy, so the later change to `mine` leaves pixel (0, 0) at RGB(1,
    // 2, 3).
    ASSERT_NE(picture.Graphic(), &mine);
    EXPECT_STREQ(picture.Graphic()->ClassName(), "TBitmap");
    mine.SetPixel(0, 0, clWhite);
    EXPECT_EQ(picture.Bitmap().GetPixel(0, 0), RGB(1, 2, 3));
    // A change of the held picture reaches the holder.
    picture.Bitmap().Canvas().SetPixel(1, 1, clWhite);
    // At least 2, because an edit through the canvas may report more than once.
    EXPECT_GE(changes, 2);

    TMetafile metafile;
    metafile.SetWidth(3);
    metafile.SetHeight(4);
    // Assigning a different class replaces the bitmap, and Width now comes from the metafile (3).
    picture.Assign(&metafile);
    EXPECT_STREQ(picture.Graphic()->ClassName(), "TMetafile");
    EXPECT_EQ(picture.Width(), 3);
    // Asking for the bitmap replaces another class by an empty bitmap.
    TBitmap& bitmap = picture.Bitmap();
    EXPECT_STREQ(picture.Graphic()->ClassName(), "TBitmap");
    EXPECT_TRUE(bitmap.Empty());
    // A null graphic empties the holder.
    picture.Assign(nullptr);
    EXPECT_EQ(picture.Graphic(), nullptr);
}

TEST(Picture, CopyingBetweenUnrelatedClassesIsRefused) {
    TMetafile metafile;
    TBitmap bitmap;
    try {
        bitmap.CopyFrom(&metafile);
        ADD_FAILURE() << "copied";
    } catch (const EConvertError& e) {
        // The message names the source class first and the target class second.
        EXPECT_STREQ(e.what(), "Cannot assign a TMetafile to a TBitmap");
    }
}

TEST(Picture, FileFormatsAreKnownByExtension) {
    TPicture::RegisterFileFormat("GIF", "GIF Image", [] { return std::make_unique<TBitmap>(); });
    bool found = false;
    for (const auto& f : TPicture::FileFormats())
        if (f.Extension == "GIF") found = f.Description == "GIF Image";
    EXPECT_TRUE(found);
    // The lowercase "gif" removes the entry registered as "GIF", so extensions compare without
    // regard to case.
    TPicture::UnregisterFileFormat("gif");
    for (const auto& f : TPicture::FileFormats()) EXPECT_NE(f.Extension, "GIF");

    const test::ScratchFolder dir;
    const std::string path = dir / "a.BMP";
    TBitmap b(3, 2);
    b.SaveToFilePath(path);
    TPicture picture;
    // The uppercase ".BMP" still selects TBitmap.
    picture.LoadFromFile(path);
    EXPECT_STREQ(picture.Graphic()->ClassName(), "TBitmap");
    EXPECT_EQ(picture.Width(), 3);
    try {
        picture.LoadFromFile(dir / "a.xyz");
        ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) {
        // The message carries the extension with its dot, as given in the file name.
        EXPECT_STREQ(e.what(), "Unknown picture file extension (.xyz)");
    }
}

TEST(Picture, SavingToAFileThatCannotBeCreatedNamesIt) {
    TBitmap b(1, 1);
    try {
        // The folder does not exist, so creation fails, and the error names the full path.
        b.SaveToFilePath("/nonexistent-dir/x.bmp");
        ADD_FAILURE() << "saved";
    } catch (const EFCreateError& e) {
        EXPECT_STREQ(e.what(), "Cannot create file /nonexistent-dir/x.bmp");
    }
}
