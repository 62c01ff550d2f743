// Drawing helpers of frame rendering.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Bitmap.h"

namespace tsk {

// Above this many pixels a fresh frame bitmap is made 1 bit deep before the
// DIB is loaded into it, so that it holds no large surface of its own meanwhile.
inline constexpr int64_t kSmallBitmapPixels = 500000;
// Rendering reports progress every this many rows.
inline constexpr int kProgressRowStep = 32;

// Bytes of a transparency-mask row: 1 bit per pixel, 16-bit aligned.
int MaskRowBytes(int width);
// The monochrome mask bitmap of rows of MaskRowBytes(width) bytes.
std::unique_ptr<TBitmap> MakeMaskBitmap(const std::vector<uint8_t>& rows, int width, int height);

// Copies the sw x sh source rectangle at (sx, sy) scaled to w x h at (x, y) of
// the target, leaving the target unchanged wherever the mask bit (at mx, my in
// source scale) is 1.
void MaskedStretchCopy(TCanvas& target, int x, int y, int w, int h, const TBitmap& source, int sx, int sy, int sw,
                       int sh, const TBitmap& mask, int mx, int my);

}  // namespace tsk
