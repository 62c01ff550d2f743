// Colour-table compaction: entries sorted by use, most used first, unused
// ones dropped, and the pixels of the frames using the table remapped.
#include <cstring>
#include <utility>

#include "GIFColorMap.h"

namespace tsk {

namespace {

// Descending by count. Entries of equal count end where this exact
// partitioning leaves them, which decides the order written.
void SortByUse(TColorUsageTable& usage, int left, int right) {
    int i;
    do {
        i = left;
        int j = right;
        const uint32_t pivot = usage[static_cast<size_t>((left + right) / 2)].Count;
        do {
            while (usage[static_cast<size_t>(i)].Count > pivot) ++i;
            while (usage[static_cast<size_t>(j)].Count < pivot) --j;
            if (i <= j) {
                std::swap(usage[static_cast<size_t>(i)], usage[static_cast<size_t>(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (left < j) SortByUse(usage, left, j);
        left = i;
    } while (i < right);
}

}  // namespace

bool TGIFColorMap::CompactColors() {
    if (EntryCount < 2) return false;
    IsSorted = true;
    TColorUsageTable usage;
    CountUsage(usage);
    SortByUse(usage, 0, EntryCount - 1);

    bool moved = false;
    for (int p = 0; p < EntryCount && !moved; ++p) moved = usage[static_cast<size_t>(p)].OldIndex != p;
    if (!moved) return true;

    // Indices beyond the table (invalid pixels) keep their values.
    TColorRemapTable remap;
    for (size_t i = 0; i < remap.size(); ++i) remap[i] = static_cast<uint8_t>(i);
    for (int p = 0; p < EntryCount; ++p)
        remap[static_cast<size_t>(usage[static_cast<size_t>(p)].OldIndex)] = static_cast<uint8_t>(p);
    RemapFrames(remap);

    uint8_t old[kMaxEntries * 3];
    std::memcpy(old, Entries.get(), static_cast<size_t>(EntryCount) * 3);
    for (int i = 0; i < EntryCount; ++i) std::memcpy(Entry(remap[static_cast<size_t>(i)]), old + i * 3, 3);

    for (int p = 0; p < EntryCount; ++p)
        if (usage[static_cast<size_t>(p)].Count == 0) {
            EntryCount = p;
            break;
        }
    DropDependentPalette();
    return true;
}

}  // namespace tsk
