/*
 * Checks the in-memory clipboard: a registered name matches regardless of case and keeps its first
 * spelling, SetData replaces all contents unless its third argument is false, and SetClipboard
 * installs what Clipboard() returns.
 */
#include <gtest/gtest.h>

#include "Clipboard.h"

using namespace tsk;

TEST(Clipboard, FormatsByNameAndBytesPerFormat) {
    TMemoryClipboard clipboard;
    const TClipboardFormat gif = clipboard.RegisterFormat("GIF Image");
    EXPECT_EQ(clipboard.RegisterFormat("gif image"), gif);
    EXPECT_NE(clipboard.RegisterFormat("Other"), gif);
    EXPECT_EQ(clipboard.FormatName(gif), "GIF Image");
    EXPECT_GE(gif, 0xC000u);

    clipboard.SetData(gif, {1, 2, 3});
    clipboard.SetData(CF_DIB, {4}, false);
    EXPECT_TRUE(clipboard.HasFormat(gif));
    EXPECT_EQ(clipboard.GetData(CF_DIB), std::vector<uint8_t>{4});
    clipboard.SetData(CF_PALETTE, {5});  // replaces the whole contents
    EXPECT_FALSE(clipboard.HasFormat(gif));
    EXPECT_TRUE(clipboard.GetData(gif).empty());

    SetClipboard(std::make_unique<TMemoryClipboard>());
    Clipboard().SetData(gif, {9});
    EXPECT_EQ(Clipboard().GetData(gif), std::vector<uint8_t>{9});
}
