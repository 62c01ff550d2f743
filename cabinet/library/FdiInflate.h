// One MSZIP block's deflate stream inflated with the history before it as a
// preset dictionary: ISA-L's inflater where the build has it, else zlib's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsk::fdi {

struct Context;

class BlockInflater {
public:
    explicit BlockInflater(Context& ctx);  // throws Failure without memory
    ~BlockInflater();
    BlockInflater(const BlockInflater&) = delete;
    BlockInflater& operator=(const BlockInflater&) = delete;

    // Inflates one complete deflate stream into at most outSize bytes; the
    // bytes written, or -1 when the stream is invalid, ends early or does
    // not fit.
    int64_t Inflate(const uint8_t* in, size_t inSize, const uint8_t* dict, size_t dictSize, uint8_t* out,
                    size_t outSize);

private:
    Context& ctx_;
    void* state_;
};

}  // namespace tsk::fdi
