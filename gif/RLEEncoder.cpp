/*
 * Encodes the frame's pixels as GIF codes by tracking only the runs the decoder has built, never a
 * string table. EncodePixels collects runs of equal pixels across spans and hands each one to
 * EmitRun. EmitRun chooses between a single pixel code, a fresh sequence of run codes after a
 * clear, repeats of the longest run code already built, or plain pixel codes. EmitCounted mirrors
 * the decoder's code count to widen the code width and force clears at ClearLimit. During a run
 * the limit is raised to TableCapacity; RestoreClearLimit then lowers it again.
 */
#include <cmath>

#include "GIFEncoder.h"

namespace tsk {

// The run-length encoder never searches a table: right after a clear code,
// pixel P followed by the codes FirstFreeValue, FirstFreeValue + 1, ... makes
// the decoder build runs of P of lengths 2, 3, ...; the code of a run of n is
// FirstFreeValue + n - 2. It counts its codes to follow the decoder's code
// width and table size exactly.

int64_t TRLEEncoder::CodesForRun(int64_t count, int64_t n) {
    // Each pass of n codes with run lengths 1..n covers n(n+1)/2 pixels. Example with count 12 and
    // n 4: full is 10, giving 4 codes and 2 pixels left; the smallest k with k(k+1) >= 4 is 2, so
    // the result is 6.
    const int64_t full = n * (n + 1) / 2;
    int64_t codes = count / full * n;
    count %= full;
    if (count > 0) {
        // Smallest k with k(k+1) >= 2 count, from the square root as first estimate.
        auto k = static_cast<int64_t>(std::sqrt(2.0 * static_cast<double>(count)));
        while (k > 1 && (k - 1) * k >= 2 * count) --k;
        while (k * (k + 1) < 2 * count) ++k;
        codes += k;
    }
    return codes;
}

void TRLEEncoder::EncodePixels() {
    // After a clear, the width grows once ClearValue - 1 codes have gone out; later steps add
    // 2^(width-1) codes each.
    StartWidthStep = ClearValue - 1;
    // Plain pixel codes force a clear after this many codes. Above 3 bits that is one code before
    // the first width step, so plain codes keep the start width.
    StartClearLimit = PixelBits <= 3 ? 9 : ClearValue - 2;
    // Codes from FirstFreeValue up to 4094 are the ones available to runs.
    TableCapacity = 4095 - static_cast<int64_t>(FirstFreeValue);
    EmitClear();

    RunPixel = -1;
    int64_t run = 0;
    // With 256 or more colours every byte is valid, so no check is made.
    const bool checked = ColorCount < 256;
    const uint8_t* span;
    size_t count;
    while (NextSpan(span, count)) {
        const uint8_t* end = span + count;
        while (span != end) {
            const int32_t p = *span;
            if (checked && static_cast<uint32_t>(p) >= ColorCount) ColorNotInTable();
            // RunPixel survives the end of a span, so a run can continue into the next span.
            if (p == RunPixel) {
                ++run;
                ++span;
                continue;
            }
            if (run > 0) EmitRun(run);
            RunPixel = p;
            run = 1;
            ++span;
        }
    }
    EmitRun(run);
}

void TRLEEncoder::EmitClear() {
    // The counters are reset before the base class writes the clear code, and CodeWidth is set
    // back only after that call.
    NextWidthStep = StartWidthStep;
    ClearLimit = StartClearLimit;
    CodesSinceClear = 0;
    LongestRun = 0;
    TGIFEncoder::EmitClear();
    CodeWidth = StartCodeWidth;
}

// Example with ClearValue 256: the width grows at 255 codes, and the next step comes at 255 + 512
// = 767.
void TRLEEncoder::EmitCounted(uint32_t code) {
    JustCleared = false;
    TGIFEncoder::EmitCode(code);
    ++CodesSinceClear;
    if (CodesSinceClear >= NextWidthStep) {
        ++CodeWidth;
        NextWidthStep += int64_t{1} << (CodeWidth - 1);
    }
    if (CodesSinceClear >= ClearLimit) EmitClear();
}

// A run of one pixel always goes out as its pixel code. Repeating the table is possible only when
// the current run pixel built it and it holds runs of at least 2.
void TRLEEncoder::EmitRun(int64_t count) {
    if (count == 1)
        EmitCounted(static_cast<uint32_t>(RunPixel));
    else if (JustCleared)
        EmitRunAfterClear(count);
    else if (LongestRun >= 2 && RunTablePixel == RunPixel)
        EmitRunWithTable(count);
    else
        EmitRunPlainOrRestart(count);
}

// A restart is taken only when the clear plus the run codes after it are fewer than one code per
// pixel.
void TRLEEncoder::EmitRunPlainOrRestart(int64_t count) {
    if (CodesForRun(count, TableCapacity) + 1 < count) {
        EmitClear();
        EmitRunAfterClear(count);
        return;
    }
    for (int64_t i = 0; i < count; ++i) EmitCounted(static_cast<uint32_t>(RunPixel));
}

// ClearLimit is raised to TableCapacity so the run can use the whole table. If EmitCounted clears,
// CodesSinceClear returns to 0 and k starts again at 1. Example with count 7: P, then
// FirstFreeValue for 2 pixels, then FirstFreeValue + 1 for 3, then P for the last one; that is 4
// codes and LongestRun becomes 4.
void TRLEEncoder::EmitRunAfterClear(int64_t count) {
    ClearLimit = TableCapacity;
    RunTablePixel = RunPixel;
    int64_t k = 1;
    while (count > 0) {
        if (k == 1) {
            LongestRun = 1;
            EmitCounted(static_cast<uint32_t>(RunPixel));
            count -= 1;
        } else if (k <= count) {
            LongestRun = k;
            EmitCounted(static_cast<uint32_t>(FirstFreeValue + k - 2));
            count -= k;
        } else {
            // The shorter code makes the decoder build the run of k.
            ++LongestRun;
            EmitCounted(count == 1 ? static_cast<uint32_t>(RunPixel)
                                   : static_cast<uint32_t>(FirstFreeValue + count - 2));
            break;
        }
        k = CodesSinceClear == 0 ? 1 : k + 1;
    }
    RestoreClearLimit();
}

// Example with LongestRun 4 and count 10: two repeats plus FirstFreeValue for the last 2 pixels
// make 3 codes. A restart would need CodesForRun = 4, plus 1 for the clear, so the table is
// reused. When the repeats would pass TableCapacity, they are capped and the rest is costed as a
// run after a clear.
void TRLEEncoder::EmitRunWithTable(int64_t count) {
    const int64_t longest = LongestRun;
    int64_t reps = count / longest;
    int64_t rest = count % longest;
    int64_t extra = rest > 0 ? 1 : 0;
    if (CodesSinceClear + reps + extra > TableCapacity) {
        reps = TableCapacity - CodesSinceClear;
        rest = count - longest * reps;
        extra = CodesForRun(rest, TableCapacity) + 1;
    }
    if (CodesForRun(count, TableCapacity) + 1 < reps + extra) {
        EmitClear();
        EmitRunAfterClear(count);
        return;
    }
    ClearLimit = TableCapacity;
    const auto runCode = static_cast<uint32_t>(FirstFreeValue + longest - 2);
    for (int64_t i = 0; i < reps; ++i) EmitCounted(runCode);
    if (rest > 0) {
        if (JustCleared)  // the table filled on the last repetition
            EmitRunAfterClear(rest);
        else
            EmitCounted(rest == 1 ? static_cast<uint32_t>(RunPixel) : static_cast<uint32_t>(FirstFreeValue + rest - 2));
    }
    RestoreClearLimit();
}

// If the codes since the clear already exceed the normal limit, the clear is made at once.
void TRLEEncoder::RestoreClearLimit() {
    ClearLimit = StartClearLimit;
    if (CodesSinceClear >= StartClearLimit) EmitClear();
}

}  // namespace tsk
