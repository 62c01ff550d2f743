#include "Thumbnail.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tsk::tool {

namespace {

// The weight of each source pixel in each target pixel along one axis, in
// units of 1/from of a target pixel: target i covers source [i*from/to,
// (i+1)*from/to), which in integers is [i*from, (i+1)*from) in units of 1/to
// of a source pixel, so the shares are exact.
struct Span {
    int First;                     // the first source pixel
    std::vector<uint32_t> Shares;  // its share and the following ones'
};

std::vector<Span> Spans(int from, int to) {
    std::vector<Span> spans(static_cast<size_t>(to));
    for (int i = 0; i < to; ++i) {
        const int64_t begin = int64_t{i} * from, end = begin + from;  // in 1/to of a source pixel
        Span& span = spans[static_cast<size_t>(i)];
        span.First = static_cast<int>(begin / to);
        for (int64_t s = span.First; s * to < end; ++s) {
            const int64_t lo = std::max(begin, s * to), hi = std::min(end, (s + 1) * to);
            span.Shares.push_back(static_cast<uint32_t>(hi - lo));
        }
    }
    return spans;
}

}  // namespace

TThumbnailSize FitWithin(int width, int height, int bound) {
    if (width <= bound && height <= bound) return {width, height};
    // Rounded to the nearest pixel, the longer side exactly the bound.
    if (width >= height) return {bound, std::max(1, static_cast<int>((int64_t{height} * bound + width / 2) / width))};
    return {std::max(1, static_cast<int>((int64_t{width} * bound + height / 2) / height)), bound};
}

std::unique_ptr<TBitmap> ScaleDown(const TBitmap& source, int width, int height) {
    const int sw = source.Width(), sh = source.Height();
    const std::vector<Span> columns = Spans(sw, width), rows = Spans(sh, height);
    // Each channel's sum over a target pixel's area is at most
    // 255 * sw * sh (in units of 1/(width*height)): 64 bits hold it.
    const uint64_t area = uint64_t(sw) * uint64_t(sh);
    auto target = std::make_unique<TBitmap>(width, height, TPixelFormat::pf24bit);
    std::vector<uint64_t> line(static_cast<size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        std::fill(line.begin(), line.end(), 0);
        const Span& rowSpan = rows[static_cast<size_t>(y)];
        for (size_t r = 0; r < rowSpan.Shares.size(); ++r) {
            const uint8_t* in = source.ScanLine(rowSpan.First + static_cast<int>(r));
            const uint64_t rowShare = rowSpan.Shares[r];
            for (int x = 0; x < width; ++x) {
                const Span& colSpan = columns[static_cast<size_t>(x)];
                uint64_t sums[3] = {};
                for (size_t c = 0; c < colSpan.Shares.size(); ++c) {
                    const uint8_t* px = in + static_cast<size_t>(colSpan.First + static_cast<int>(c)) * 3;
                    for (int k = 0; k < 3; ++k) sums[k] += uint64_t{px[k]} * colSpan.Shares[c];
                }
                for (int k = 0; k < 3; ++k) line[static_cast<size_t>(x) * 3 + k] += sums[k] * rowShare;
            }
        }
        uint8_t* out = target->ScanLine(y);
        for (size_t i = 0; i < line.size(); ++i) out[i] = static_cast<uint8_t>((line[i] + area / 2) / area);
    }
    return target;
}

}  // namespace tsk::tool
