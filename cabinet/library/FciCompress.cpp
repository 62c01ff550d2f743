// MSZIP blocks by zlib: "CK", then raw deflate data that ends with a final
// block, decoded with the previous block's 32 KB as history. libmspack (and
// with it cabextract) keeps the decoder's window across the blocks of a
// folder, so every block but the last is a full 32 KB and the next one may
// refer into it; deflateSetDictionary gives the encoder the same view.
#include <cstring>
#include <limits>

#include "FciContext.h"

namespace tsk::fci {

namespace {

constexpr uint8_t kSignature[2] = {'C', 'K'};
// Level 6: zlib's usual balance, as other cabinet writers use.
constexpr int kLevel = 6;
constexpr int kRawDeflate = -15;
constexpr int kMemLevel = 8;

voidpf ZAlloc(voidpf opaque, uInt items, uInt size) {
    if (size != 0 && items > std::numeric_limits<uint32_t>::max() / size) return Z_NULL;
    auto& ctx = *static_cast<Context*>(opaque);
    return ctx.alloc(items * size);
}

void ZFree(voidpf opaque, voidpf address) { static_cast<Context*>(opaque)->free(address); }

// A stored deflate block holding the data as it is: the fallback when
// deflate's output would exceed what a cabinet block may hold.
void StoreBlock(Context& ctx, const uint8_t* data, uint32_t size) {
    uint8_t* p = ctx.packed;
    std::memcpy(p, kSignature, 2);
    p[2] = 0x01;  // final, stored
    p[3] = static_cast<uint8_t>(size);
    p[4] = static_cast<uint8_t>(size >> 8);
    p[5] = static_cast<uint8_t>(~size);
    p[6] = static_cast<uint8_t>(~size >> 8);
    std::memcpy(p + 7, data, size);
    ctx.outSize = 7 + size;
}

}  // namespace

bool InitCompressor(Context& ctx) {
    ctx.zs.zalloc = ZAlloc;
    ctx.zs.zfree = ZFree;
    ctx.zs.opaque = &ctx;
    ctx.zsReady = deflateInit2(&ctx.zs, kLevel, Z_DEFLATED, kRawDeflate, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
    return ctx.zsReady;
}

void EndCompressor(Context& ctx) {
    if (ctx.zsReady) deflateEnd(&ctx.zs);
    ctx.zsReady = false;
}

void CompressBlock(Context& ctx) {
    const uint8_t* data = ctx.block[ctx.cur];
    if (ctx.compression == tcompTYPE_NONE) {
        ctx.out = data;
        ctx.outSize = ctx.fill;
        return;
    }
    z_stream& zs = ctx.zs;
    if (deflateReset(&zs) != Z_OK) throw Failure{FCIERR_MCI_FAIL};
    if (ctx.havePrev && deflateSetDictionary(&zs, ctx.block[1 - ctx.cur], cabfmt::kBlockMax) != Z_OK)
        throw Failure{FCIERR_MCI_FAIL};
    std::memcpy(ctx.packed, kSignature, 2);
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = ctx.fill;
    zs.next_out = ctx.packed + 2;
    // The format's bound for an MSZIP block: its data plus 6144 bytes.
    zs.avail_out = ctx.fill + cabfmt::kMaxBlockGrowth - 2;
    const int rc = deflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_END) {
        ctx.outSize = static_cast<uint32_t>(zs.next_out - ctx.packed);
    } else if (rc == Z_OK || rc == Z_BUF_ERROR) {
        StoreBlock(ctx, data, ctx.fill);
    } else {
        throw Failure{FCIERR_MCI_FAIL};
    }
    ctx.out = ctx.packed;
}

}  // namespace tsk::fci
