/*
 * EncodeFrame writes one frame's LZW image data: the code-size byte, the codes packed through a
 * TGIFWriter into sub-blocks, and a zero-length terminator. It derives the starting code width,
 * the clear and end codes and the first free code from the pixel bit count. NextSpan hands out the
 * pixels either as one span of the whole buffer or, when interlaced, one row at a time in the
 * four-pass order. Packer points at the local writer only while encoding runs and is reset on both
 * the normal and the throwing path.
 */
#include "GIFEncoder.h"

#include <memory>

namespace tsk {

void TGIFEncoder::EncodeFrame(TStream& target, int bitsPerPixel, int width, int height, bool interlaced,
                              const uint8_t* pixels, uint32_t colorCount) {
    ColorCount = colorCount;
    // Code size 1 is not allowed by the format: 1-bit pictures use 2.
    PixelBits = static_cast<uint8_t>(bitsPerPixel < 2 ? 2 : bitsPerPixel);
    TargetStream = &target;
    PixelWidth = width;
    PixelHeight = height;
    RowsInterlaced = interlaced;
    PixelSource = pixels;

    target.WriteBuffer(&PixelBits, 1);

    // With 8-bit pixels, codes start 9 bits wide, the limit is 511, clear is 256, end is 257 and
    // the first free code is 258.
    StartCodeWidth = CodeWidth = PixelBits + 1;
    WidthLimit = (1u << CodeWidth) - 1;
    ClearValue = 1u << PixelBits;
    EndValue = ClearValue + 1;
    FirstFreeValue = ClearValue + 2;
    BitBuffer = 0;
    BitsHeld = 0;
    SpansStarted = false;
    CurrentRow = 0;
    InterlacePass = 0;

    {
        TGIFWriter writer(target);
        Packer = &writer;
        try {
            // Null pixels or an empty size still give a valid stream holding only the end code.
            if (pixels != nullptr && width > 0 && height > 0) EncodePixels();
            EmitCode(EndValue);
            writer.Finish();
        } catch (...) {
            Packer = nullptr;
            throw;  // the writer's destructor still hands over the partial sub-block
        }
        Packer = nullptr;
    }
    // A zero-length sub-block ends the image data.
    const uint8_t terminator = 0;
    target.WriteBuffer(&terminator, 1);
}

void TGIFEncoder::EmitCode(uint32_t code) { PackCode(code); }

void TGIFEncoder::EmitClear() {
    JustCleared = true;
    EmitCode(ClearValue);
}

void TGIFEncoder::ColorNotInTable() { RaiseGIFError(sGIFColorNotInTable); }

bool TGIFEncoder::NextSpan(const uint8_t*& span, size_t& count) {
    if (!RowsInterlaced) {
        // Without interlacing there is exactly one span, all width*height pixels, and the next
        // call answers false.
        if (SpansStarted) return false;
        SpansStarted = true;
        span = PixelSource;
        count = static_cast<size_t>(PixelWidth) * static_cast<size_t>(PixelHeight);
        return true;
    }
    if (SpansStarted) {
        static constexpr int kStep[4] = {8, 8, 4, 2};
        static constexpr int kFirstRow[4] = {0, 4, 2, 1};
        // The passes take rows 0, 8, 16, ..., then 4, 12, ..., then 2, 6, ..., then 1, 3, 5, ....
        // For a 3-row frame the rows come out 0, 2, 1, and the call after that answers false.
        CurrentRow += kStep[InterlacePass];
        // A pass whose first row already lies below the picture is skipped,
        // so frames of 2 to 4 rows still get every row.
        while (CurrentRow >= PixelHeight && InterlacePass < 3) {
            ++InterlacePass;
            CurrentRow = kFirstRow[InterlacePass];
        }
        if (CurrentRow >= PixelHeight) return false;
    }
    SpansStarted = true;
    span = PixelSource + static_cast<size_t>(CurrentRow) * static_cast<size_t>(PixelWidth);
    count = static_cast<size_t>(PixelWidth);
    return true;
}

}  // namespace tsk
