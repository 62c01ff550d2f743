// The picture formats a theme member may be in, in one table: how the viewer
// tells each from a member's first ten bytes, the further files the format's
// own reader takes, the picture class that loads it, and how Save As writes
// it under which file names. The viewer uses the first test alone; tsktool
// uses both. Every other list of formats (Save As, the save dialog's filter,
// tsktool's extensions, the bash completion) is derived from or checked
// against this table; "Adding a picture format" in the README.md beside it
// says what else a new row needs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Graphics.h"
#include "Streams.h"

namespace tsk {

enum class TPictureKind { None, GIF, JPEG, BMP, PNG };

// Formats are told by a member's first ten bytes alone.
inline constexpr size_t kSignatureSize = 10;
using TSignature = std::array<uint8_t, kSignatureSize>;

// The items of the viewer's Save As menu, in its order.
enum class TSaveAsFormat { JPEG, GIF, BMP, PNG };

struct TSaveAsTarget {
    TSaveAsFormat Format;
    // The save dialog's filter for this item, and the format's part of the
    // filter the dialog has before an item sets one.
    const char* Filter;
    const char* DialogFilter;
    const char* DefaultExt;
    // File extensions that choose this target, lower case, without the dot;
    // tsktool and the bash completion know the format by them too.
    std::vector<std::string> Extensions;
    // Whether the shown picture is first copied into a new bitmap.
    bool ViaBitmap;
    // The picture class that takes the (bitmap or shown) picture and saves;
    // nullptr: the bitmap saves itself.
    std::unique_ptr<TGraphic> (*Create)();
    // Whether the preview shows a copy of the saved picture afterwards.
    bool ShowsSaved;
};

struct TPictureFormat {
    TPictureKind Kind;
    const char* Name;
    // The viewer's test: Text at Offset; nothing else is checked.
    size_t Offset;
    const char* Text;
    // Files the format's reader loads though the viewer's test fails them;
    // nullptr when there are none.
    bool (*ReaderAlsoTakes)(const TSignature& head);
    // A new, empty object of the picture class.
    std::unique_ptr<TGraphic> (*Create)();
    TSaveAsTarget SaveAs;
};

// In the viewer's order: "GIF" at 0, "JFIF" at 6, "BM" at 0, "PNG" at 1.
std::span<const TPictureFormat> PictureFormats();
const TPictureFormat& PictureFormatOf(TPictureKind kind);  // kind is not None

// The first format whose viewer test matches, or nullptr.
const TPictureFormat* ViewerFormat(const TSignature& head);
// The viewer's tests first, then the further tests in the same order: the
// format whose reader loads the file, or nullptr.
const TPictureFormat* ReaderFormat(const TSignature& head);

// The viewer's recognition: ViewerFormat's kind, or None.
TPictureKind RecognisePicture(const TSignature& head);
const char* PictureKindName(TPictureKind kind);

// Reads exactly the signature (EReadError "Stream read error" when the file
// is shorter) and moves back to position 0.
TSignature ReadSignature(TStream& stream);

// A new, empty object of the kind's picture class (nullptr for None).
std::unique_ptr<TGraphic> NewPicture(TPictureKind kind);

}  // namespace tsk
