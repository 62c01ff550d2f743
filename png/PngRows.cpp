#include "PngRows.h"

#include <cstring>

#include "PngChunks.h"

namespace tsk {

namespace {

template <int Step>
void UnfilterFixed(uint8_t filter, uint8_t* r, const uint8_t* p, size_t n) {
    switch (filter) {
        case 1:
            for (size_t i = Step; i < n; ++i) r[i] = uint8_t(r[i] + r[i - Step]);
            break;
        case 2:
            for (size_t i = 0; i < n; ++i) r[i] = uint8_t(r[i] + p[i]);
            break;
        case 3:
            for (size_t i = 0; i < Step && i < n; ++i) r[i] = uint8_t(r[i] + (p[i] >> 1));
            for (size_t i = Step; i < n; ++i) r[i] = uint8_t(r[i] + ((r[i - Step] + p[i]) >> 1));
            break;
        case 4:
            for (size_t i = 0; i < Step && i < n; ++i) r[i] = uint8_t(r[i] + p[i]);
            for (size_t i = Step; i < n; ++i) r[i] = uint8_t(r[i] + Paeth(r[i - Step], p[i], p[i - Step]));
            break;
        default: break;
    }
}

void UnfilterAny(uint8_t filter, uint8_t* r, const uint8_t* p, size_t n, size_t step) {
    switch (filter) {
        case 1:
            for (size_t i = step; i < n; ++i) r[i] = uint8_t(r[i] + r[i - step]);
            break;
        case 2:
            for (size_t i = 0; i < n; ++i) r[i] = uint8_t(r[i] + p[i]);
            break;
        case 3:
            for (size_t i = 0; i < n; ++i) r[i] = uint8_t(r[i] + (((i >= step ? r[i - step] : 0) + p[i]) >> 1));
            break;
        case 4:
            for (size_t i = 0; i < n; ++i)
                r[i] = uint8_t(r[i] + (i >= step ? Paeth(r[i - step], p[i], p[i - step]) : p[i]));
            break;
        default: break;
    }
}

inline uint32_t SampleAt(const uint8_t* src, uint32_t i, int depth) {
    const uint32_t bit = i * uint32_t(depth);
    return (src[bit >> 3] >> (8 - depth - (bit & 7))) & ((1u << depth) - 1);
}

inline void OrSampleAt(uint8_t* dst, uint32_t x, int bits, uint32_t value) {
    const uint32_t bit = x * uint32_t(bits);
    dst[bit >> 3] |= uint8_t(value << (8 - bits - (bit & 7)));
}

// Colour samples are the high byte of each sample; Width is bytes per sample.
template <int Channels, int Width, bool Alpha>
void ConvertColor(const uint8_t* src, uint32_t count, uint8_t* dib, uint8_t* alpha, uint32_t start, uint32_t step,
                  const uint8_t* g) {
    constexpr int pixel = Channels * Width;
    if (step == 1) {
        uint8_t* d = dib + 3 * size_t(start);
        for (uint32_t i = 0; i < count; ++i, src += pixel, d += 3) {
            d[0] = g[src[2 * Width]];
            d[1] = g[src[Width]];
            d[2] = g[src[0]];
            if constexpr (Alpha) alpha[start + i] = src[3 * Width];
        }
        return;
    }
    for (uint32_t i = 0, x = start; i < count; ++i, src += pixel, x += step) {
        uint8_t* d = dib + 3 * size_t(x);
        d[0] = g[src[2 * Width]];
        d[1] = g[src[Width]];
        d[2] = g[src[0]];
        if constexpr (Alpha) alpha[x] = src[3 * Width];
    }
}

template <int Width>
void ConvertGreyAlpha(const uint8_t* src, uint32_t count, uint8_t* dib, uint8_t* alpha, uint32_t start, uint32_t step) {
    for (uint32_t i = 0, x = start; i < count; ++i, src += 2 * Width, x += step) {
        dib[x] = src[0];
        alpha[x] = src[Width];
    }
}

}  // namespace

void UnfilterRow(uint8_t* row, const uint8_t* prev, size_t rowBytes, int step) {
    uint8_t* r = row + 1;
    const uint8_t* p = prev + 1;
    switch (step) {
        case 1: UnfilterFixed<1>(row[0], r, p, rowBytes); break;
        case 3: UnfilterFixed<3>(row[0], r, p, rowBytes); break;
        case 4: UnfilterFixed<4>(row[0], r, p, rowBytes); break;
        default: UnfilterAny(row[0], r, p, rowBytes, size_t(step)); break;
    }
}

void TRowConverter::Convert(const uint8_t* src, size_t rowBytes, uint32_t count, uint8_t* dib, uint8_t* alpha,
                            uint32_t start, uint32_t step) const {
    switch (ColorType) {
        case ColorTypeGrey:
        case ColorTypePalette:
            if (BitDepth == 16) {
                for (uint32_t i = 0, x = start; i < count; ++i, x += step) dib[x] = src[2 * size_t(i)];
            } else if (BitDepth == 2) {
                // 2-bit samples live in a 4-bit DIB; grey repeats its two bits so
                // that 0..3 index the 16-entry grey table at 0, 5, 10, 15.
                const uint32_t scale = ColorType == ColorTypeGrey ? 5 : 1;
                for (uint32_t i = 0, x = start; i < count; ++i, x += step) {
                    const uint32_t v = SampleAt(src, i, 2) * scale;
                    uint8_t& b = dib[x >> 1];
                    if (step == 1)
                        b = (x & 1) ? uint8_t((b & 0xF0) | v) : uint8_t(v << 4);
                    else
                        b |= uint8_t((x & 1) ? v : v << 4);
                }
            } else if (step == 1) {
                std::memcpy(dib, src, rowBytes);
            } else {
                for (uint32_t i = 0, x = start; i < count; ++i, x += step)
                    OrSampleAt(dib, x, BitDepth, SampleAt(src, i, BitDepth));
            }
            break;
        case ColorTypeRGB:
            if (BitDepth == 8)
                ConvertColor<3, 1, false>(src, count, dib, alpha, start, step, Gamma);
            else
                ConvertColor<3, 2, false>(src, count, dib, alpha, start, step, Gamma);
            break;
        case ColorTypeRGBAlpha:
            if (BitDepth == 8)
                ConvertColor<4, 1, true>(src, count, dib, alpha, start, step, Gamma);
            else
                ConvertColor<4, 2, true>(src, count, dib, alpha, start, step, Gamma);
            break;
        case ColorTypeGreyAlpha:
            if (BitDepth == 8)
                ConvertGreyAlpha<1>(src, count, dib, alpha, start, step);
            else
                ConvertGreyAlpha<2>(src, count, dib, alpha, start, step);
            break;
        default: break;
    }
}

void TRowPacker::Pack(const uint8_t* dib, const uint8_t* alpha, uint32_t count, uint32_t start, uint32_t step,
                      uint8_t* raw, size_t rowBytes) const {
    const uint8_t* g = InverseGamma;
    switch (ColorType) {
        case ColorTypeGrey:
        case ColorTypePalette:
            if (BitDepth == 16) {
                for (uint32_t i = 0, x = start; i < count; ++i, x += step) {
                    raw[2 * size_t(i)] = dib[x];
                    raw[2 * size_t(i) + 1] = 0;
                }
            } else if (step == 1) {
                std::memcpy(raw, dib, rowBytes);
            } else {
                std::memset(raw, 0, rowBytes);
                for (uint32_t i = 0, x = start; i < count; ++i, x += step)
                    OrSampleAt(raw, i, BitDepth, SampleAt(dib, x, BitDepth));
            }
            break;
        case ColorTypeRGB:
        case ColorTypeRGBAlpha: {
            if (ColorType == ColorTypeRGB && BitDepth == 8) {
                uint8_t* out = raw;
                for (uint32_t i = 0, x = start; i < count; ++i, x += step, out += 3) {
                    const uint8_t* d = dib + 3 * size_t(x);
                    out[0] = g[d[2]];
                    out[1] = g[d[1]];
                    out[2] = g[d[0]];
                }
                break;
            }
            const bool hasAlpha = ColorType == ColorTypeRGBAlpha;
            const size_t width = BitDepth / 8;
            uint8_t* out = raw;
            for (uint32_t i = 0, x = start; i < count; ++i, x += step) {
                const uint8_t* d = dib + 3 * size_t(x);
                const uint8_t samples[4] = {g[d[2]], g[d[1]], g[d[0]], hasAlpha ? alpha[x] : uint8_t(0)};
                for (int c = 0; c < (hasAlpha ? 4 : 3); ++c) {
                    *out++ = samples[c];
                    if (width == 2) *out++ = 0;
                }
            }
            break;
        }
        case ColorTypeGreyAlpha: {
            const bool wide = BitDepth == 16;
            uint8_t* out = raw;
            for (uint32_t i = 0, x = start; i < count; ++i, x += step) {
                *out++ = dib[x];
                if (wide) *out++ = 0;
                *out++ = alpha[x];
                if (wide) *out++ = 0;
            }
            break;
        }
        default: break;
    }
}

}  // namespace tsk
