// Zero-filled pixel memory for decoded images. Large blocks come straight from
// the kernel and are advised for huge pages: the first touch of a fresh 36 MB
// block otherwise costs more page faults than decoding the picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tsk {

class TPixelMemory {
public:
    TPixelMemory() = default;
    explicit TPixelMemory(size_t size);  // EPNGOutMemory when the memory cannot be had
    ~TPixelMemory();
    TPixelMemory(TPixelMemory&& other) noexcept;
    TPixelMemory& operator=(TPixelMemory&& other) noexcept;
    TPixelMemory(const TPixelMemory&) = delete;
    TPixelMemory& operator=(const TPixelMemory&) = delete;

    uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }

private:
    void Release();
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    void* mapping_ = nullptr;
    size_t mappingSize_ = 0;
};

// A zeroed byte vector whose memory, when large, is advised for huge pages
// before its first touch: for outputs of many megabytes.
std::vector<uint8_t> LargeByteBuffer(size_t size);

}  // namespace tsk
