// The octree colour quantiser: pixels are sorted into a tree of up to 8
// levels by their colour bits; whenever the tree holds more leaves than
// allowed, the most recently created node of the deepest level with inner
// nodes absorbs its children.
#pragma once

#include <cstdint>
#include <vector>

#include "Graphics.h"

namespace tsk {

class TDIB;

struct TOctreeNode {
    bool IsTerminal = false;
    // 64-bit sums: a 32-bit total overflows from 16.8 million white pixels.
    uint64_t HitCount = 0;
    uint64_t RedTotal = 0, GreenTotal = 0, BlueTotal = 0;
    int32_t NextInLevel = -1;  // the next node of this level's reducible list
    int32_t SubNodes[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

class TColorQuantizer {
public:
    TColorQuantizer(int colorLimit, int leafLevel);

    // Every row of the reader (24 bits per pixel) from the top, each from the left.
    void FeedPixels(TDIB& reader);
    // One pixel: insert, then merge while there are more leaves than allowed.
    void AddColor(uint8_t red, uint8_t green, uint8_t blue);
    // One entry per leaf, depth first with children in index order: the mean
    // colour of its pixels, truncated. Returns the number of entries written.
    int ReadColors(TRGBQuad (&table)[256]) const;

    int LeafTotal = 0;
    int ColorLimit;
    int LeafLevel;

private:
    int32_t NewNode(int level);
    void FreeChildren(int32_t node);
    // False when nothing is left to merge.
    bool MergeDeepest();
    static int ChildIndex(uint8_t red, uint8_t green, uint8_t blue, int level) {
        const int shift = 7 - level;
        return (((red >> shift) & 1) << 2) | (((green >> shift) & 1) << 1) | ((blue >> shift) & 1);
    }

    // Nodes live in one pool, linked by index; freed ones are reused.
    std::vector<TOctreeNode> nodes_;
    std::vector<int32_t> free_;
    int32_t TreeRoot = -1;
    int32_t LevelLists[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

}  // namespace tsk
