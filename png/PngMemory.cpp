#include "PngMemory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <utility>

#include "PngErrors.h"

namespace tsk {

namespace {
// Below this, calloc's pooled memory is cheaper than a mapping of our own.
constexpr size_t kMappedFrom = 1 << 20;
constexpr size_t kHugePage = 2 << 20;
}  // namespace

TPixelMemory::TPixelMemory(size_t size) : size_(size) {
    if (size == 0) return;
    if (size < kMappedFrom) {
        data_ = static_cast<uint8_t*>(std::calloc(size, 1));
        if (data_ == nullptr) throw EPNGOutMemory();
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

void TPixelMemory::Release() {
    if (mapping_ != nullptr)
        munmap(mapping_, mappingSize_);
    else
        std::free(data_);
    data_ = nullptr;
    mapping_ = nullptr;
    size_ = mappingSize_ = 0;
}

}  // namespace tsk
