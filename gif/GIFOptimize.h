// Making GIF pictures smaller without changing how they look: colour tables
// sorted and shortened, transparent borders trimmed, pixels that repeat the
// previous frame made transparent, extensions and frames that carry nothing
// removed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "GIFTypes.h"

namespace tsk {

class TGIFImage;
class TGIFSubImage;

enum TGIFOptimizeFlag : uint8_t {
    ofTrimFrames = 1,       // trim transparent borders; drop frames that become empty
    ofMergeFrames = 2,      // make pixels that repeat the previous frame transparent
    ofTidyUp = 4,           // drop unused transparency, needless disposal and extensions, empty frames
    ofSortColors = 8,       // compact the global and the local colour tables
    ofCheckReduction = 16,  // refuse rdCallerPalette
};
using TGIFOptimizeFlags = uint8_t;

inline constexpr const char* sGIFInvalidReduction = "Invalid reduction method";

// The bit depth and dither kind are taken for the caller's convenience and
// not used.
void OptimizeFrames(TGIFImage& image, TGIFOptimizeFlags flags, TReductionMethod method, int bits = 8,
                    TDitherKind ditherKind = dkNone);

// Keeps only the smallest rectangle holding a pixel other than the frame's
// transparent index; a frame of nothing else is cleared.
void TrimToContent(TGIFSubImage& frame);
// Pixels of the same colour as the previous frame's below them become
// transparent.
void MergeWithPrevious(TGIFSubImage& frame, TGIFSubImage* previous);
bool CanAddTransparent(const TGIFSubImage& frame);
int AcquireTransparentIndex(TGIFSubImage& frame);
bool ContainsIndex(const uint8_t* bytes, uint8_t value, size_t count);

}  // namespace tsk
