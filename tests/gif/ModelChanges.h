// A two-frame picture, how it is shown with and without its caches, and the
// operations that change what it shows: shared by the cache tests and the
// painter's, which apply them while the picture is being painted.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "GIFImage.h"

namespace tsk::test {

inline constexpr int kWidth = 8, kHeight = 6;

// Frame 0: a local table of 8 greys, transparent index 2, index 8 past its
// table, smaller than the screen or covering it. Frame 1: the global table of
// 16 greys and index 16 past it, the whole screen, no graphic control
// extension. Without the global table, frame 1 is drawn in frame 0's colours.
std::unique_ptr<TGIFImage> Model(bool dither, bool globalTable, bool firstCoversScreen);

// Every frame drawn with its mask over red, twice the screen's size, then the
// whole-picture bitmap; nothing when a frame has no colours to be drawn in.
// The whole-picture bitmap may be made first, as an export does before the
// frames are drawn.
std::vector<TColor> Shown(TGIFImage& image, bool compositeFirst = false);

// The same model with nothing cached: a copy whose copied bitmaps are dropped.
std::vector<TColor> ShownAfresh(const TGIFImage& image);

struct Operation {
    const char* name;
    std::function<void(TGIFImage&)> apply;
};

// Each changes pixels, colour tables, transparency or placement of the model.
std::span<const Operation> ModelOperations();

}  // namespace tsk::test
