// Drawing helpers of frame rendering.
#pragma once

#include "Bitmap.h"

namespace tsk {

// Bytes of a transparency-mask row: 1 bit per pixel, 16-bit aligned.
int MaskRowBytes(int width);

// Copies the sw x sh source rectangle at (sx, sy) scaled to w x h at (x, y) of
// the target, leaving the target unchanged wherever the mask bit (at mx, my in
// source scale) is 1.
void MaskedStretchCopy(TCanvas& target, int x, int y, int w, int h, const TBitmap& source, int sx,
                       int sy, int sw, int sh, const TBitmap& mask, int mx, int my);

}  // namespace tsk
