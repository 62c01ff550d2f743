// Writing GIF files: the frame's image data through the encoder the picture
// chooses.
#pragma once

#include "Streams.h"

namespace tsk {

class TGIFSubImage;

inline constexpr const char* sGIFUnsupportedVersion = "Unsupported GIF version";

// The minimum code size, data sub-blocks and terminator of the frame's pixels.
void WritePixelData(TGIFSubImage& frame, TStream& stream);

}  // namespace tsk
