/*
 * Implements the error-diffusion engines and the factory that picks one by dither kind. Each
 * engine adds the rounded pending error to a pixel's channels and maps the clamped colour through
 * TDitherEngine::MapPixel. It then pushes the difference to pixels still to come, with offsets
 * mirrored by ScanStep. Floyd-Steinberg keeps one buffer per channel plus three running sums; the
 * kernel engines share MapAdjusted and TDiffusionRows, whose cursor advances per pixel and whose
 * rows rotate at EndRow. EndRow must follow each row's last pixel, because it flips the direction
 * and places the cursors.
 */
#include "Dither.h"

#include <algorithm>

namespace tsk {

namespace {

// An adjusted channel can leave 0 to 255 by as much as its accumulated error; clamping keeps it a
// byte.
uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Every division here truncates toward zero, also for negative sums.

constexpr TKernelTap kStucki[] = {
    {0, 1, 8},  {0, 2, 4},                                    //
    {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2},  //
    {2, -2, 1}, {2, -1, 2}, {2, 0, 4}, {2, 1, 2}, {2, 2, 1},  //
};
// Sierra's third row reaches only one column on each side; every offset stays within the reach of
// 2 that T5by3Ditherer gives its kernels.
constexpr TKernelTap kSierra[] = {
    {0, 1, 5},  {0, 2, 3},                                    //
    {1, -2, 2}, {1, -1, 4}, {1, 0, 5}, {1, 1, 4}, {1, 2, 2},  //
    {2, -1, 2}, {2, 0, 3},  {2, 1, 2},                        //
};
constexpr TKernelTap kJarvisJudiceNinke[] = {
    {0, 1, 7},  {0, 2, 5},                                    //
    {1, -2, 3}, {1, -1, 5}, {1, 0, 7}, {1, 1, 5}, {1, 2, 3},  //
    {2, -2, 1}, {2, -1, 3}, {2, 0, 5}, {2, 1, 3}, {2, 2, 1},  //
};
// This kernel reaches 3 columns and spans 4 rows, hence its own buffers with reach 3.
constexpr TKernelTap kStevensonArce[] = {
    {0, 2, 32},                                        //
    {1, -3, 12}, {1, -1, 26}, {1, 1, 30}, {1, 3, 16},  //
    {2, -2, 12}, {2, 0, 26},  {2, 2, 12},              //
    {3, -3, 5},  {3, -1, 12}, {3, 1, 12}, {3, 3, 5},   //
};
constexpr TKernelTap kBurkes[] = {
    {0, 1, 8},  {0, 2, 4},                                    //
    {1, -2, 2}, {1, -1, 4}, {1, 0, 8}, {1, 1, 4}, {1, 2, 2},  //
};

template <size_t N>
constexpr int32_t WeightSum(const TKernelTap (&taps)[N]) {
    int32_t sum = 0;
    for (const TKernelTap& t : taps) sum += t.Weight;
    return sum;
}
// Each sum must equal the divisor its engine passes (42, 32, 48, 200, 32) so that one whole error
// is spread; changing a weight without its divisor fails here.
static_assert(WeightSum(kStucki) == 42 && WeightSum(kSierra) == 32 && WeightSum(kJarvisJudiceNinke) == 48);
static_assert(WeightSum(kStevensonArce) == 200 && WeightSum(kBurkes) == 32);

// The shared step of the kernel engines: adjust by the rounded accumulated
// error, map through the base engine, return the three errors.
template <class Base>
uint8_t MapAdjusted(Base& engine, TDiffusionRows& rows, int32_t divisor, const uint8_t (&in)[3], uint8_t (&out)[3],
                    int32_t (&errors)[3]) {
    uint8_t v[3];
    // Rounding adds half the divisor before truncating: with divisor 32, a sum of 80 gives 96 / 32
    // = 3, but -80 gives -64 / 32 = -2.
    for (int c = 0; c < 3; ++c) v[c] = Clamp(in[c] + rows.Accumulated(c, divisor));
    // The qualified call maps through the lookup and advances ScanColumn without re-entering the
    // derived MapPixel. Errors are taken against the clamped value, so each lies in -255 to 255.
    const uint8_t index = engine.TDitherEngine::MapPixel(v[0], v[1], v[2], out[0], out[1], out[2]);
    for (int c = 0; c < 3; ++c) errors[c] = v[c] - out[c];
    return index;
}

}  // namespace

TFloydSteinbergDitherer::TFloydSteinbergDitherer(int rowWidth, TColorLookup& lookup) : TDitherEngine(rowWidth, lookup) {
    // The two spare slots, 0 and rowWidth + 1, stand for the columns just outside either edge.
    for (Channel& ch : channels_) ch.Errors.assign(static_cast<size_t>(rowWidth) + 2, 0);
}

uint8_t TFloydSteinbergDitherer::MapPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                                          uint8_t& outBlue) {
    const uint8_t in[3] = {red, green, blue};
    uint8_t v[3];
    for (int c = 0; c < 3; ++c) {
        const Channel& ch = channels_[static_cast<size_t>(c)];
        // Adds the sixteenths pending from the row above plus the 7/16 carried from the previous
        // pixel, rounded: an error of 16 carries 112, which adds (112 + 8) / 16 = 7.
        v[c] = Clamp(in[c] + (ch.Errors[static_cast<size_t>(cursor_ + ScanStep)] + ch.Carried + 8) / 16);
    }
    uint8_t out[3];
    const uint8_t index = TDitherEngine::MapPixel(v[0], v[1], v[2], out[0], out[1], out[2]);
    // Also an error of 0 moves the pending sums on: the slot behind receives
    // what the two pixels before left for that column.
    for (int c = 0; c < 3; ++c) {
        Channel& ch = channels_[static_cast<size_t>(c)];
        const int32_t e = v[c] - out[c];
        // The column behind now holds all three of its shares: 1/16 from two pixels back, 5/16
        // from the previous pixel and 3/16 from this one. Its slot was already read for the
        // previous pixel, so one buffer serves both rows. At a row's first pixel the write lands
        // in a margin slot.
        ch.Errors[static_cast<size_t>(cursor_)] = ch.BelowBehind + 3 * e;
        ch.BelowBehind = ch.BelowNext + 5 * e;
        ch.BelowNext = e;
        ch.Carried = 7 * e;
    }
    cursor_ += ScanStep;
    outRed = out[0];
    outGreen = out[1];
    outBlue = out[2];
    return index;
}

void TFloydSteinbergDitherer::EndRow() {
    for (Channel& ch : channels_) {
        // After the last pixel, cursor_ sits on that pixel's own slot, which still needs its 1/16
        // and 5/16 shares. The sums are then cleared, so no error reaches the next row's first
        // pixel.
        ch.Errors[static_cast<size_t>(cursor_)] = ch.BelowBehind;
        ch.Carried = ch.BelowNext = ch.BelowBehind = 0;
    }
    TDitherEngine::EndRow();
    // Behind column 0 is slot 0 on a left-to-right row; behind column RowWidth - 1 is slot
    // RowWidth + 1 on a right-to-left row.
    cursor_ = ScanStep > 0 ? 0 : RowWidth + 1;
}

TDiffusionRows::TDiffusionRows(int rowWidth, int rows, int reach) : width_(rowWidth), reach_(reach), cursor_(reach) {
    // Each buffer has rowWidth + 2 * reach zeroed slots, and the cursor starts at slot reach,
    // column 0 of a left-to-right row.
    for (auto& channel : rows_)
        channel.assign(static_cast<size_t>(rows), std::vector<int32_t>(static_cast<size_t>(rowWidth + 2 * reach), 0));
}

void TDiffusionRows::Spread(int c, int32_t error, const TKernelTap* taps, size_t count, int step) {
    if (error == 0) return;
    auto& rows = rows_[static_cast<size_t>(c)];
    for (size_t i = 0; i < count; ++i) {
        const TKernelTap& t = taps[i];
        // Multiplying the offset by step mirrors the kernel on right-to-left rows. Offsets never
        // exceed reach, so taps past an edge land in margin slots that Accumulated never reads.
        // t.Row must be below the row count given at construction.
        rows[static_cast<size_t>(t.Row)][static_cast<size_t>(cursor_ + t.Offset * step)] += t.Weight * error;
    }
}

void TDiffusionRows::NextRow(int step) {
    for (auto& rows : rows_) {
        // The current row has been fully consumed: it is zeroed and rotated to the back as the
        // farthest row ahead, and row 1 becomes current.
        std::fill(rows.front().begin(), rows.front().end(), 0);
        std::rotate(rows.begin(), rows.begin() + 1, rows.end());
    }
    cursor_ = step > 0 ? reach_ : width_ - 1 + reach_;
}

T5by3Ditherer::T5by3Ditherer(int rowWidth, TColorLookup& lookup, int32_t divisor)
    : TDitherEngine(rowWidth, lookup), Divisor(divisor), Rows(rowWidth, 3, 2) {}

uint8_t T5by3Ditherer::MapPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                                uint8_t& outBlue) {
    uint8_t out[3];
    int32_t errors[3];
    const uint8_t index = MapAdjusted(*this, Rows, Divisor, {red, green, blue}, out, errors);
    // Spreading must come before Advance, since tap offsets are relative to the current cursor.
    for (int c = 0; c < 3; ++c) SpreadError(c, errors[c]);
    Rows.Advance(ScanStep);
    outRed = out[0];
    outGreen = out[1];
    outBlue = out[2];
    return index;
}

void T5by3Ditherer::EndRow() {
    // The base flips ScanStep first, so NextRow places the cursor for the new direction.
    TDitherEngine::EndRow();
    Rows.NextRow(ScanStep);
}

void TStuckiDitherer::SpreadError(int channel, int32_t error) {
    SpreadKernel(channel, error, kStucki, std::size(kStucki));
}

void TSierraDitherer::SpreadError(int channel, int32_t error) {
    SpreadKernel(channel, error, kSierra, std::size(kSierra));
}

void TJaJuNiDitherer::SpreadError(int channel, int32_t error) {
    SpreadKernel(channel, error, kJarvisJudiceNinke, std::size(kJarvisJudiceNinke));
}

TSteveArcheDitherer::TSteveArcheDitherer(int rowWidth, TColorLookup& lookup)
    : TDitherEngine(rowWidth, lookup), rows_(rowWidth, 4, 3) {}

uint8_t TSteveArcheDitherer::MapPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                                      uint8_t& outBlue) {
    uint8_t out[3];
    int32_t errors[3];
    const uint8_t index = MapAdjusted(*this, rows_, 200, {red, green, blue}, out, errors);
    for (int c = 0; c < 3; ++c) rows_.Spread(c, errors[c], kStevensonArce, std::size(kStevensonArce), ScanStep);
    rows_.Advance(ScanStep);
    outRed = out[0];
    outGreen = out[1];
    outBlue = out[2];
    return index;
}

void TSteveArcheDitherer::EndRow() {
    TDitherEngine::EndRow();
    // As in T5by3Ditherer::EndRow, the direction changes first and the rows follow.
    rows_.NextRow(ScanStep);
}

TBurkesDitherer::TBurkesDitherer(int rowWidth, TColorLookup& lookup)
    : TDitherEngine(rowWidth, lookup), rows_(rowWidth, 2, 2) {}

uint8_t TBurkesDitherer::MapPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                                  uint8_t& outBlue) {
    uint8_t out[3];
    int32_t errors[3];
    const uint8_t index = MapAdjusted(*this, rows_, 32, {red, green, blue}, out, errors);
    for (int c = 0; c < 3; ++c) rows_.Spread(c, errors[c], kBurkes, std::size(kBurkes), ScanStep);
    rows_.Advance(ScanStep);
    outRed = out[0];
    outGreen = out[1];
    outBlue = out[2];
    return index;
}

void TBurkesDitherer::EndRow() {
    TDitherEngine::EndRow();
    rows_.NextRow(ScanStep);
}

std::unique_ptr<TDitherEngine> MakeDitherEngine(TDitherKind kind, int width, TColorLookup& lookup) {
    switch (kind) {
    case dkNone: return std::make_unique<TDitherEngine>(width, lookup);
    case dkFloydSteinberg: return std::make_unique<TFloydSteinbergDitherer>(width, lookup);
    case dkStucki: return std::make_unique<TStuckiDitherer>(width, lookup);
    case dkSierra: return std::make_unique<TSierraDitherer>(width, lookup);
    case dkJarvisJudiceNinke: return std::make_unique<TJaJuNiDitherer>(width, lookup);
    case dkStevensonArce: return std::make_unique<TSteveArcheDitherer>(width, lookup);
    case dkBurkes: return std::make_unique<TBurkesDitherer>(width, lookup);
    }
    // A kind outside the listed values falls through the switch and gets nullptr.
    return nullptr;
}

}  // namespace tsk
