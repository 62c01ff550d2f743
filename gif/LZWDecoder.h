// The LZW decoder of GIF image data.
#pragma once

#include "Streams.h"

namespace tsk {

class TGIFSubImage;

// Reads the minimum code size and the data sub-blocks from the stream and fills
// the frame's pixel buffer, undoing interlacing. Pixels the data do not reach
// keep the fill value (the transparent index, else 0).
void DecodeFrameData(TGIFSubImage& frame, TStream& stream);

}  // namespace tsk
