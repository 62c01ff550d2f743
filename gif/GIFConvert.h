// Conversion of other pictures into a GIF frame, and the transparency masks
// that become a frame's transparent colour index.
#pragma once

#include "Bitmap.h"

namespace tsk {

class TGIFSubImage;
class TIcon;
class TMetafile;

// A mask marks transparent pixels with values that read non-zero as 8-bit
// rows. Compacts the frame's local table, appends black as the transparent
// colour and gives the frame a graphic control extension carrying it; a full
// or empty table, or a mask marking nothing, gives no transparency.
void ApplyMask(TGIFSubImage& frame, TBitmap& mask);
// Works on a copy, so the caller's mask is neither changed nor freed.
void ApplyMaskHandle(TGIFSubImage& frame, const TBitmap* mask);
void ApplyIconMask(TGIFSubImage& frame, const TIcon& icon);
// Transparent where the metafile paints nothing.
void ApplyMetafileMask(TGIFSubImage& frame, TMetafile& metafile);

// 24 bits per pixel, the picture's size, the picture drawn at (0, 0).
void RenderToBitmap(TBitmap& bitmap, TGraphic& picture);
void DrawOnBackground(TBitmap& bitmap, TMetafile& metafile, TColor color);

}  // namespace tsk
