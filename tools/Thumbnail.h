// Thumbnails at the size a desktop asks for: the freedesktop thumbnail rules
// hand the thumbnailer a bound (128 normal, 256 large, ...) and store what
// it writes as it is.
#pragma once

#include <memory>

#include "Bitmap.h"

namespace tsk::tool {

// The size that fits width x height into bound x bound, aspect kept, never
// larger than it is; each side at least 1.
struct TThumbnailSize {
    int Width, Height;
};
TThumbnailSize FitWithin(int width, int height, int bound);

// A 24-bit bitmap scaled down to width x height by area averaging: each
// target pixel is the mean of the source area it covers, partly covered
// source pixels weighted by their share, so that thin lines and fine
// patterns keep their weight instead of vanishing or aliasing as they do
// when pixels are picked. width and height are at most the source's.
std::unique_ptr<TBitmap> ScaleDown(const TBitmap& source, int width, int height);

}  // namespace tsk::tool
