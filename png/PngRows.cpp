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

#if TSK_PNG_X86
// Sub, Average and Paeth make each pixel depend on the one to its left, so
// they go one pixel of 2 to 8 bytes per step, and their speed is the length of
// that dependency chain. Loads and stores take 4 or 8 bytes: lanes past the
// pixel carry the next pixel's first bytes along, and their store is
// overwritten by that pixel's own. Each pixel is loaded before the one to its
// left is stored (a load overlapping a fresh store stalls), and the last pixel
// stores only its own bytes, since the next row's filter byte follows it.
template <int Step>
inline __m128i LoadPixel(const uint8_t* p) {
    if constexpr (Step <= 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(int(v));
    } else {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
}

template <int Step>
inline void StorePixel(uint8_t* p, __m128i v) {
    if constexpr (Step <= 4) {
        const uint32_t bytes = uint32_t(_mm_cvtsi128_si32(v));
        std::memcpy(p, &bytes, 4);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    }
}

template <int Step>
inline void StoreLastPixel(uint8_t* p, __m128i v) {
    uint8_t bytes[8];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bytes), v);
    std::memcpy(p, bytes, Step);
}

// Each filter turns the filtered pixel x and the unfiltered pixel above it, b,
// into the unfiltered pixel, keeping what it needs of the pixels to the left.
struct TSubFilter {
    __m128i a = _mm_setzero_si128();
    __m128i operator()(__m128i x, __m128i) { return a = _mm_add_epi8(x, a); }
};

// The floor average (a + b) >> 1 is ~avg(~a, ~b), pavgb rounding up; keeping
// ~a, and with ~(x + ~m) = m - x, only two instructions lie on the chain.
struct TAverageFilter {
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i notA = ones;
    __m128i operator()(__m128i x, __m128i b) {
        notA = _mm_sub_epi8(_mm_avg_epu8(notA, _mm_xor_si128(b, ones)), x);
        return _mm_xor_si128(notA, ones);
    }
};

// In 16-bit lanes, branch-free: the byte-wise predictor's branches mispredict
// on photographs and cost more than this. Few instructions, which is what
// counts once two rows run side by side.
struct TPaethFilter {
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    __m128i operator()(__m128i x, __m128i above) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i b = _mm_unpacklo_epi8(above, zero);
        const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
        const __m128i pa = Abs16(bc), pb = Abs16(ac), pc = Abs16(_mm_add_epi16(bc, ac));
        const __m128i bOrC = Select(_mm_cmpgt_epi16(pb, pc), c, b);
        const __m128i predicted = Select(_mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), bOrC, a);
        a = _mm_and_si128(_mm_add_epi16(_mm_unpacklo_epi8(x, zero), predicted), _mm_set1_epi16(0xFF));
        c = b;
        return _mm_packus_epi16(a, a);
    }
    static __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
    static __m128i Select(__m128i mask, __m128i ifSet, __m128i ifClear) {
        return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
    }
};

// Paeth again, for a row on its own, where the chain from one pixel to the
// next decides the speed (a third faster there, slower in pairs). With
// e = b - c, the predictor is a itself unless a lies strictly between
// c + min(e, -2e) and c + max(e, -2e); there it is b where 2a >= 2c - e for
// e > 0 (2a <= 2c - e for e < 0), else c. All of that but three comparisons
// and the selection is known before a is.
struct TPaethChainFilter {
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    __m128i operator()(__m128i x, __m128i above) {
        const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
        const __m128i b = _mm_unpacklo_epi8(above, zero);
        const __m128i e = _mm_sub_epi16(b, c);
        const __m128i minus2e = _mm_sub_epi16(zero, _mm_add_epi16(e, e));
        const __m128i low = _mm_add_epi16(c, _mm_min_epi16(e, minus2e));
        const __m128i high = _mm_add_epi16(c, _mm_max_epi16(e, minus2e));
        const __m128i negative = _mm_srai_epi16(e, 15);
        // b beyond this for e > 0, c beyond it for e < 0: c - floor(e / 2) - 1
        // and c - ceil(e / 2).
        const __m128i middle =
            _mm_sub_epi16(_mm_sub_epi16(c, _mm_srai_epi16(_mm_add_epi16(e, _mm_and_si128(negative, one)), 1)),
                          _mm_andnot_si128(negative, one));
        const __m128i bc = _mm_xor_si128(b, c);
        const __m128i below = _mm_xor_si128(c, _mm_and_si128(bc, negative));  // the choice at or below the middle
        const __m128i inside = _mm_and_si128(_mm_cmpgt_epi16(a, low), _mm_cmpgt_epi16(high, a));
        const __m128i bOrC = _mm_xor_si128(below, _mm_and_si128(bc, _mm_cmpgt_epi16(a, middle)));
        const __m128i predicted = _mm_or_si128(_mm_and_si128(inside, bOrC), _mm_andnot_si128(inside, a));
        a = _mm_and_si128(_mm_add_epi16(_mm_unpacklo_epi8(x, zero), predicted), _mm_set1_epi16(0xFF));
        c = b;
        return _mm_packus_epi16(a, a);
    }
};

template <int Step, class Filter>
void UnfilterPixels(uint8_t* r, const uint8_t* p, size_t n, Filter filter) {
    if (n == 0) return;
    __m128i x = LoadPixel<Step>(r);
    size_t i = 0;
    for (; i + Step < n; i += Step) {
        const __m128i next = LoadPixel<Step>(r + i + Step);
        StorePixel<Step>(r + i, filter(x, LoadPixel<Step>(p + i)));
        x = next;
    }
    StoreLastPixel<Step>(r + i, filter(x, LoadPixel<Step>(p + i)));
}

// Two rows at once, the lower predicted from the upper's fresh pixel: the two
// dependency chains then run side by side.
template <int Step, class Filter0, class Filter1>
void UnfilterPixelPair(uint8_t* r0, uint8_t* r1, const uint8_t* p, size_t n, Filter0 filter0, Filter1 filter1) {
    if (n == 0) return;
    __m128i x0 = LoadPixel<Step>(r0), x1 = LoadPixel<Step>(r1);
    size_t i = 0;
    for (; i + Step < n; i += Step) {
        const __m128i next0 = LoadPixel<Step>(r0 + i + Step), next1 = LoadPixel<Step>(r1 + i + Step);
        const __m128i above = filter0(x0, LoadPixel<Step>(p + i));
        StorePixel<Step>(r0 + i, above);
        StorePixel<Step>(r1 + i, filter1(x1, above));
        x0 = next0;
        x1 = next1;
    }
    const __m128i above = filter0(x0, LoadPixel<Step>(p + i));
    StoreLastPixel<Step>(r0 + i, above);
    StoreLastPixel<Step>(r1 + i, filter1(x1, above));
}

// Calls use with the filter named by type and returns true; false for None and
// Up, which the byte-wise loops do best, since the compiler widens them.
template <class Use>
bool WithFilter(uint8_t type, Use use) {
    switch (type) {
    case 1: use(TSubFilter()); return true;
    case 3: use(TAverageFilter()); return true;
    case 4: use(TPaethFilter()); return true;
    default: return false;
    }
}

template <int Step>
bool UnfilterWide(uint8_t type, uint8_t* r, const uint8_t* p, size_t n) {
    if (type == 4) {
        UnfilterPixels<Step>(r, p, n, TPaethChainFilter());
        return true;
    }
    return WithFilter(type, [&](auto filter) { UnfilterPixels<Step>(r, p, n, filter); });
}

// Any two of Sub, Average and Paeth: pairing only rows with the same filter
// leaves most rows of a typical picture alone.
template <int Step>
bool UnfilterWidePair(uint8_t type0, uint8_t type1, uint8_t* r0, uint8_t* r1, const uint8_t* p, size_t n) {
    if (type1 != 1 && type1 != 3 && type1 != 4) return false;
    return WithFilter(type0, [&](auto filter0) {
        WithFilter(type1, [&](auto filter1) { UnfilterPixelPair<Step>(r0, r1, p, n, filter0, filter1); });
    });
}
#endif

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

void UnfilterRowPortable(uint8_t* row, const uint8_t* prev, size_t rowBytes, int step) {
    uint8_t* r = row + 1;
    const uint8_t* p = prev + 1;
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

void UnfilterRow(uint8_t* row, const uint8_t* prev, size_t rowBytes, int step) {
#if TSK_PNG_X86
    uint8_t* r = row + 1;
    const uint8_t* p = prev + 1;
    bool done = false;
    switch (step) {
    case 2: done = UnfilterWide<2>(row[0], r, p, rowBytes); break;
    case 3: done = UnfilterWide<3>(row[0], r, p, rowBytes); break;
    case 4: done = UnfilterWide<4>(row[0], r, p, rowBytes); break;
    case 6: done = UnfilterWide<6>(row[0], r, p, rowBytes); break;
    case 8: done = UnfilterWide<8>(row[0], r, p, rowBytes); break;
    default: break;
    }
    if (done) return;
#endif
    UnfilterRowPortable(row, prev, rowBytes, step);
}

bool UnfilterRowPair(uint8_t* row0, uint8_t* row1, const uint8_t* prev, size_t rowBytes, int step) {
#if TSK_PNG_X86
    uint8_t* r0 = row0 + 1;
    uint8_t* r1 = row1 + 1;
    const uint8_t* p = prev + 1;
    switch (step) {
    case 2: return UnfilterWidePair<2>(row0[0], row1[0], r0, r1, p, rowBytes);
    case 3: return UnfilterWidePair<3>(row0[0], row1[0], r0, r1, p, rowBytes);
    case 4: return UnfilterWidePair<4>(row0[0], row1[0], r0, r1, p, rowBytes);
    case 6: return UnfilterWidePair<6>(row0[0], row1[0], r0, r1, p, rowBytes);
    case 8: return UnfilterWidePair<8>(row0[0], row1[0], r0, r1, p, rowBytes);
    default: return false;
    }
#else
    (void)row0;
    (void)row1;
    (void)prev;
    (void)rowBytes;
    (void)step;
    return false;
#endif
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
