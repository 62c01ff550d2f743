#include "PngRows.h"

#include <cstring>

#include "PngChunks.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define TSK_PNG_X86 1
#endif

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

#if TSK_PNG_X86
// One pixel of 2 to 8 bytes per step in 16-bit lanes: the byte-wise Paeth
// predictor's branches mispredict on photographs and cost more than this. The
// loads and stores take 4 or 8 bytes: lanes past the pixel carry the next
// pixel's first bytes along, and their store is overwritten by that pixel's
// own, except after the last pixel, which stores only its own bytes. Each pixel is loaded
// before the one ahead of it is stored: a load overlapping a fresh store stalls.
template <int Step>
inline __m128i LoadPixel(const uint8_t* p) {
    if constexpr (Step <= 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), _mm_setzero_si128());
    } else {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
    }
}

template <int Step>
inline void StorePixel(uint8_t* p, __m128i x, bool last) {
    const __m128i packed = _mm_packus_epi16(x, x);
    if constexpr (Step <= 4) {
        const uint32_t v = uint32_t(_mm_cvtsi128_si32(packed));
        std::memcpy(p, &v, last ? Step : 4);
    } else {
        uint64_t v;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(&v), packed);
        std::memcpy(p, &v, last ? Step : 8);
    }
}

inline __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

inline __m128i Select(__m128i mask, __m128i ifSet, __m128i ifClear) {
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

template <int Step>
inline __m128i Predict(uint8_t filter, __m128i a, __m128i b, __m128i c) {
    switch (filter) {
    case 1: return a;
    case 2: return b;
    case 3: return _mm_srli_epi16(_mm_add_epi16(a, b), 1);
    case 4: {
        const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
        const __m128i pa = Abs16(bc), pb = Abs16(ac), pc = Abs16(_mm_add_epi16(bc, ac));
        const __m128i bOrC = Select(_mm_cmpgt_epi16(pb, pc), c, b);
        return Select(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), bOrC, a);
    }
    default: return _mm_setzero_si128();
    }
}

template <int Step>
void UnfilterPixels(uint8_t filter, uint8_t* r, const uint8_t* p, size_t n) {
    const __m128i low = _mm_set1_epi16(0xFF);
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    __m128i x = LoadPixel<Step>(r);
    for (size_t i = 0; i < n; i += Step) {
        const __m128i next = LoadPixel<Step>(r + i + Step);
        const __m128i b = LoadPixel<Step>(p + i);
        a = _mm_and_si128(_mm_add_epi16(x, Predict<Step>(filter, a, b, c)), low);
        c = b;
        StorePixel<Step>(r + i, a, i + Step >= n);
        x = next;
    }
}

// Two rows at once, the lower one pixel behind: its prediction needs the upper
// row's pixel only, which is still in a register, and the two dependency
// chains run side by side.
template <int Step>
void UnfilterPixelPair(uint8_t filter0, uint8_t* r0, uint8_t filter1, uint8_t* r1, const uint8_t* p, size_t n) {
    const __m128i low = _mm_set1_epi16(0xFF);
    const size_t pixels = n / Step;
    __m128i a0 = _mm_setzero_si128(), c0 = _mm_setzero_si128(), above2 = _mm_setzero_si128();
    __m128i a1 = _mm_setzero_si128();
    __m128i x0 = LoadPixel<Step>(r0), x1 = LoadPixel<Step>(r1);
    for (size_t i = 0; i <= pixels; ++i) {
        __m128i up = a0;  // the upper row's pixel i - 1
        if (i < pixels) {
            uint8_t* at = r0 + i * Step;
            const __m128i next = LoadPixel<Step>(at + Step);
            const __m128i b = LoadPixel<Step>(p + i * Step);
            a0 = _mm_and_si128(_mm_add_epi16(x0, Predict<Step>(filter0, a0, b, c0)), low);
            c0 = b;
            StorePixel<Step>(at, a0, i + 1 == pixels);
            x0 = next;
        }
        if (i >= 1) {
            uint8_t* at = r1 + (i - 1) * Step;
            const __m128i next = LoadPixel<Step>(at + Step);
            a1 = _mm_and_si128(_mm_add_epi16(x1, Predict<Step>(filter1, a1, up, above2)), low);
            StorePixel<Step>(at, a1, i == pixels);
            x1 = next;
        }
        above2 = up;
    }
}
#endif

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

#if TSK_PNG_X86
// RGB(A) to BGR (and alpha) without gamma, five or four pixels per shuffle.
// Each 16-byte store runs into pixels that later steps overwrite, so the loops
// stop six pixels short of the end and finish one pixel at a time.
__attribute__((target("ssse3"))) uint32_t SwapRgb8(const uint8_t* src, uint32_t count, uint8_t* d) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    uint32_t i = 0;
    for (; i + 6 <= count; i += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * size_t(i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * size_t(i)), _mm_shuffle_epi8(v, order));
    }
    return i;
}

__attribute__((target("ssse3"))) uint32_t SwapRgba8(const uint8_t* src, uint32_t count, uint8_t* d, uint8_t* alpha) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 3, 7, 11, 15);
    uint32_t i = 0;
    for (; i + 6 <= count; i += 4) {
        const __m128i v =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * size_t(i))), order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * size_t(i)), v);
        const uint32_t a = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(v, 12)));
        std::memcpy(alpha + i, &a, 4);
    }
    return i;
}

const bool kHasSsse3 = __builtin_cpu_supports("ssse3");
#endif

// Colour samples are the high byte of each sample; Width is bytes per sample.
template <int Channels, int Width, bool Alpha>
void ConvertColor(const uint8_t* src, uint32_t count, uint8_t* dib, uint8_t* alpha, uint32_t start, uint32_t step,
                  const uint8_t* g, bool identity) {
    constexpr int pixel = Channels * Width;
    if (step == 1) {
        uint8_t* d = dib + 3 * size_t(start);
        uint32_t i = 0;
#if TSK_PNG_X86
        if (Width == 1 && identity && kHasSsse3) {
            i = Alpha ? SwapRgba8(src, count, d, alpha + start) : SwapRgb8(src, count, d);
            src += size_t(i) * pixel;
            d += 3 * size_t(i);
        }
#endif
        for (; i < count; ++i, src += pixel, d += 3) {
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
#if TSK_PNG_X86
    // Two-byte pixels make short SIMD steps: byte-wise loops, which the
    // compiler widens where it can, win for every filter but Paeth.
    switch (step) {
    case 2:
        if (row[0] != 4) break;
        UnfilterPixels<2>(row[0], r, p, rowBytes);
        return;
    case 3: UnfilterPixels<3>(row[0], r, p, rowBytes); return;
    case 4: UnfilterPixels<4>(row[0], r, p, rowBytes); return;
    case 6: UnfilterPixels<6>(row[0], r, p, rowBytes); return;
    case 8: UnfilterPixels<8>(row[0], r, p, rowBytes); return;
    default: break;
    }
#endif
    switch (step) {
    case 1: UnfilterFixed<1>(row[0], r, p, rowBytes); break;
    case 2: UnfilterFixed<2>(row[0], r, p, rowBytes); break;
    case 3: UnfilterFixed<3>(row[0], r, p, rowBytes); break;
    case 4: UnfilterFixed<4>(row[0], r, p, rowBytes); break;
    case 6: UnfilterFixed<6>(row[0], r, p, rowBytes); break;
    case 8: UnfilterFixed<8>(row[0], r, p, rowBytes); break;
    default: UnfilterAny(row[0], r, p, rowBytes, size_t(step)); break;
    }
}

bool UnfilterRowPair(uint8_t* row0, uint8_t* row1, const uint8_t* prev, size_t rowBytes, int step) {
#if TSK_PNG_X86
    uint8_t* r0 = row0 + 1;
    uint8_t* r1 = row1 + 1;
    const uint8_t* p = prev + 1;
    switch (step) {
    case 2:
        if (row0[0] != 4 || row1[0] != 4) return false;
        UnfilterPixelPair<2>(row0[0], r0, row1[0], r1, p, rowBytes);
        return true;
    case 3: UnfilterPixelPair<3>(row0[0], r0, row1[0], r1, p, rowBytes); return true;
    case 4: UnfilterPixelPair<4>(row0[0], r0, row1[0], r1, p, rowBytes); return true;
    case 6: UnfilterPixelPair<6>(row0[0], r0, row1[0], r1, p, rowBytes); return true;
    case 8: UnfilterPixelPair<8>(row0[0], r0, row1[0], r1, p, rowBytes); return true;
    default: break;
    }
#endif
    (void)row0;
    (void)row1;
    (void)prev;
    (void)rowBytes;
    (void)step;
    return false;
}

void TRowConverter::Convert(const uint8_t* src, size_t rowBytes, uint32_t count, uint8_t* dib, uint8_t* alpha,
                            uint32_t start, uint32_t step) const {
    switch (ColorType) {
    case ColorTypeGrey:
    case ColorTypePalette:
        if (BitDepth == 16 && step == 1) {
            for (uint32_t i = 0; i < count; ++i) dib[i] = src[2 * size_t(i)];
        } else if (BitDepth == 16) {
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
            ConvertColor<3, 1, false>(src, count, dib, alpha, start, step, Gamma, IdentityGamma);
        else
            ConvertColor<3, 2, false>(src, count, dib, alpha, start, step, Gamma, IdentityGamma);
        break;
    case ColorTypeRGBAlpha:
        if (BitDepth == 8)
            ConvertColor<4, 1, true>(src, count, dib, alpha, start, step, Gamma, IdentityGamma);
        else
            ConvertColor<4, 2, true>(src, count, dib, alpha, start, step, Gamma, IdentityGamma);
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
