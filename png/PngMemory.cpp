#include "PngMemory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "PngErrors.h"

namespace tsk {

namespace {

// Below this, calloc's pooled memory is cheaper than a mapping of our own.
constexpr size_t kMappedFrom = 1 << 20;
constexpr size_t kHugePage = 2 << 20;

// The last large blocks released are kept for the next image: clearing one
// costs a third of faulting in a fresh one, and a viewer switching pictures
// allocates the same sizes again and again. Two blocks (pixel rows and alpha
// plane) of at most 64 MB each, so little memory is held back.
constexpr size_t kKeptUpTo = 64 << 20;
struct TKeptBlock {
    void* Mapping = nullptr;
    size_t MappingSize = 0;
    uint8_t* Data = nullptr;
    size_t Capacity = 0;
};
std::mutex keptLock;
TKeptBlock kept[2];

}  // namespace

TPixelMemory::TPixelMemory(size_t size) : size_(size) {
    if (size == 0) return;
    if (size < kMappedFrom) {
        data_ = static_cast<uint8_t*>(std::calloc(size, 1));
        if (data_ == nullptr) throw EPNGOutMemory();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(keptLock);
        for (TKeptBlock& block : kept) {
            // Not much larger than needed, or the rest would be held for nothing.
            if (block.Mapping != nullptr && block.Capacity >= size && block.Capacity / 2 <= size) {
                mapping_ = std::exchange(block.Mapping, nullptr);
                mappingSize_ = block.MappingSize;
                data_ = block.Data;
                break;
            }
        }
    }
    if (mapping_ != nullptr) {
        std::memset(data_, 0, size);
        return;
    }
    // Aligned to a huge page, so that the kernel can back all of it with them.
    mappingSize_ = size + kHugePage;
    mapping_ = mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw EPNGOutMemory();
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapping_);
    const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t(kHugePage) - 1);
    data_ = reinterpret_cast<uint8_t*>(aligned);
    madvise(data_, size, MADV_HUGEPAGE);
}

TPixelMemory::~TPixelMemory() { Release(); }

TPixelMemory::TPixelMemory(TPixelMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mappingSize_(std::exchange(other.mappingSize_, 0)) {}

TPixelMemory& TPixelMemory::operator=(TPixelMemory&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mappingSize_ = std::exchange(other.mappingSize_, 0);
    }
    return *this;
}

std::vector<uint8_t> LargeByteBuffer(size_t size) {
    std::vector<uint8_t> out;
    out.reserve(size);
    if (size >= kMappedFrom) {
        const uintptr_t from = reinterpret_cast<uintptr_t>(out.data());
        const uintptr_t start = (from + kHugePage - 1) & ~(uintptr_t(kHugePage) - 1);
        const uintptr_t end = (from + size) & ~(uintptr_t(kHugePage) - 1);
        if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
    out.resize(size);
    return out;
}

void TPixelMemory::Release() {
    if (mapping_ != nullptr) {
        TKeptBlock block{mapping_, mappingSize_, data_,
                         static_cast<size_t>(static_cast<uint8_t*>(mapping_) + mappingSize_ - data_)};
        if (block.Capacity <= kKeptUpTo) {
            // Keep it in place of an empty or smaller slot; what drops out is unmapped.
            std::lock_guard<std::mutex> lock(keptLock);
            TKeptBlock* slot = &kept[0];
            for (TKeptBlock& k : kept)
                if (k.Mapping == nullptr || k.Capacity < slot->Capacity) slot = &k;
            if (slot->Mapping == nullptr || slot->Capacity < block.Capacity) std::swap(*slot, block);
        }
        if (block.Mapping != nullptr) munmap(block.Mapping, block.MappingSize);
    } else {
        std::free(data_);
    }
    data_ = nullptr;
    mapping_ = nullptr;
    size_ = mappingSize_ = 0;
}

}  // namespace tsk
