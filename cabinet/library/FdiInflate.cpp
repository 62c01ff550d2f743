/*
 * Implements BlockInflater over ISA-L's raw inflater or zlib's, picked at build time. The
 * constructor takes the decoder state from the context's allocator and initialises it. Each
 * Inflate call resets that state, loads the history as a dictionary, and decodes one whole deflate
 * stream into the caller's buffer. The destructor returns the state to the same context.
 */
#include "FdiInflate.h"

#include "FdiContext.h"

#if TSK_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>

#include <new>
#endif

namespace tsk::fdi {

#if TSK_HAVE_ISAL

BlockInflater::BlockInflater(Context& ctx) : ctx_(ctx), state_(ctx.alloc(sizeof(inflate_state))) {
    if (!state_) throw Failure{FDIERROR_ALLOC_FAIL};
    isal_inflate_init(static_cast<inflate_state*>(state_));
}

BlockInflater::~BlockInflater() { ctx_.free(state_); }

int64_t BlockInflater::Inflate(const uint8_t* in, size_t inSize, const uint8_t* dict, size_t dictSize, uint8_t* out,
                               size_t outSize) {
    auto* s = static_cast<inflate_state*>(state_);
    isal_inflate_reset(s);
    // ISAL_DEFLATE selects raw deflate, with no gzip or zlib header or trailer.
    s->crc_flag = ISAL_DEFLATE;
    if (dictSize > 0 &&
        isal_inflate_set_dict(s, const_cast<uint8_t*>(dict), static_cast<uint32_t>(dictSize)) != ISAL_DECOMP_OK)
        return -1;
    s->next_in = const_cast<uint8_t*>(in);
    s->avail_in = static_cast<uint32_t>(inSize);
    s->next_out = out;
    s->avail_out = static_cast<uint32_t>(outSize);
    // Requiring ISAL_BLOCK_FINISH rejects a stream that stops before its final block or runs out
    // of output room.
    if (isal_inflate(s) != ISAL_DECOMP_OK || s->block_state != ISAL_BLOCK_FINISH) return -1;
    // For example, outSize 32768 with 100 bytes of avail_out left gives 32668.
    return static_cast<int64_t>(outSize - s->avail_out);
}

#else

namespace {

voidpf ZAlloc(voidpf opaque, uInt items, uInt size) {
    const uint64_t bytes = static_cast<uint64_t>(items) * size;
    // The product is taken in 64 bits. For example, 65536 × 65536 is 2^32, which exceeds
    // UINT32_MAX, so the result is nullptr and zlib reports an allocation failure.
    return bytes > UINT32_MAX ? nullptr : static_cast<Context*>(opaque)->alloc(static_cast<uint32_t>(bytes));
}
void ZFree(voidpf opaque, voidpf block) { static_cast<Context*>(opaque)->free(block); }

}  // namespace

BlockInflater::BlockInflater(Context& ctx) : ctx_(ctx), state_(ctx.alloc(sizeof(z_stream))) {
    if (!state_) throw Failure{FDIERROR_ALLOC_FAIL};
    auto* zs = new (state_) z_stream{};
    zs->zalloc = ZAlloc;
    zs->zfree = ZFree;
    // opaque carries the context to ZAlloc and ZFree.
    zs->opaque = &ctx;
    // Negative window bits mean raw deflate with a 32 KiB window.
    if (inflateInit2(zs, -MAX_WBITS) != Z_OK) {
        ctx.free(state_);
        throw Failure{FDIERROR_ALLOC_FAIL};
    }
}

BlockInflater::~BlockInflater() {
    inflateEnd(static_cast<z_stream*>(state_));
    ctx_.free(state_);
}

int64_t BlockInflater::Inflate(const uint8_t* in, size_t inSize, const uint8_t* dict, size_t dictSize, uint8_t* out,
                               size_t outSize) {
    auto* zs = static_cast<z_stream*>(state_);
    // The reset makes each call start a fresh stream.
    if (inflateReset(zs) != Z_OK) return -1;
    if (dictSize > 0 && inflateSetDictionary(zs, dict, static_cast<uInt>(dictSize)) != Z_OK) return -1;
    zs->next_in = const_cast<Bytef*>(in);
    zs->avail_in = static_cast<uInt>(inSize);
    zs->next_out = out;
    zs->avail_out = static_cast<uInt>(outSize);
    // Anything but Z_STREAM_END, such as truncated input, full output or bad data, fails.
    if (inflate(zs, Z_FINISH) != Z_STREAM_END) return -1;
    return static_cast<int64_t>(outSize - zs->avail_out);
}

#endif

}  // namespace tsk::fdi
