/*
 * Builds an octree of colours from pixels and reads a palette of at most 256 mean colours back
 * from its leaves. Nodes live in one vector and link to each other by index. AddColor walks from
 * the root and creates nodes as it goes; every inner node is pushed onto its level's list.
 * Whenever LeafTotal exceeds ColorLimit, MergeDeepest pops a node from the deepest non-empty list
 * and folds its children into it. FreeChildren returns those children to free_, and NewNode takes
 * reused slots from there before it grows the pool.
 */
#include "Octree.h"

#include "DIB.h"

namespace tsk {

// The leaf level is clamped to 0..8; at 0 the root itself is made a leaf, so every pixel falls
// into one colour.
TColorQuantizer::TColorQuantizer(int colorLimit, int leafLevel)
    : ColorLimit(colorLimit),
      LeafLevel(leafLevel < 0   ? 0
                : leafLevel > 8 ? 8
                                : leafLevel) {
    nodes_.reserve(1024);
}

// A reused slot is reset to a default node first. A node at the leaf level counts as a leaf; any
// other node goes onto the head of its level's list, so the head is always the node made last.
int32_t TColorQuantizer::NewNode(int level) {
    int32_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
        nodes_[static_cast<size_t>(index)] = TOctreeNode{};
    } else {
        index = static_cast<int32_t>(nodes_.size());
        nodes_.emplace_back();
    }
    TOctreeNode& node = nodes_[static_cast<size_t>(index)];
    if (level == LeafLevel) {
        node.IsTerminal = true;
        ++LeafTotal;
    } else {
        node.NextInLevel = LevelLists[level];
        LevelLists[level] = index;
    }
    return index;
}

void TColorQuantizer::AddColor(uint8_t red, uint8_t green, uint8_t blue) {
    if (TreeRoot < 0) TreeRoot = NewNode(0);
    int32_t index = TreeRoot;
    for (int level = 0;; ++level) {
        TOctreeNode* node = &nodes_[static_cast<size_t>(index)];
        if (node->IsTerminal) {
            ++node->HitCount;
            node->RedTotal += red;
            node->GreenTotal += green;
            node->BlueTotal += blue;
            break;
        }
        const int child = ChildIndex(red, green, blue, level);
        int32_t next = node->SubNodes[child];
        if (next < 0) {
            next = NewNode(level + 1);  // may move the pool
            // The write goes through the index because the node pointer taken above may be stale
            // after the pool grows.
            nodes_[static_cast<size_t>(index)].SubNodes[child] = next;
        }
        index = next;
    }
    // The loop also ends when MergeDeepest finds nothing left to merge.
    while (LeafTotal > ColorLimit && MergeDeepest()) {}
}

void TColorQuantizer::FeedPixels(TDIB& reader) {
    const int width = reader.TargetBitmap->Width(), height = reader.TargetBitmap->Height();
    for (int y = 0; y < height; ++y) {
        const uint8_t* p = reader.ScanLine(y);
        // The three bytes of a pixel are taken as blue, green, red, so p[2] is passed as red.
        for (int x = 0; x < width; ++x, p += 3) AddColor(p[2], p[1], p[0]);
    }
}

// Depth first: a child's own descendants are freed before the child's index goes on the free list,
// and each link is then cleared to -1.
void TColorQuantizer::FreeChildren(int32_t index) {
    for (int32_t& child : nodes_[static_cast<size_t>(index)].SubNodes) {
        if (child < 0) continue;
        FreeChildren(child);
        free_.push_back(child);
        child = -1;
    }
}

// No pixel counts are compared: the deepest level first, and in it the node
// made last.
bool TColorQuantizer::MergeDeepest() {
    // The search runs downward from the level just above the leaves; with LeafLevel 0 it starts at
    // -1 and the merge reports failure.
    int level = LeafLevel - 1;
    while (level > 0 && LevelLists[level] < 0) --level;
    const int32_t index = level >= 0 ? LevelLists[level] : -1;
    if (index < 0) return false;  // the tree is a single leaf
    TOctreeNode& node = nodes_[static_cast<size_t>(index)];
    LevelLists[level] = node.NextInLevel;
    int children = 0;
    for (const int32_t child : node.SubNodes) {
        if (child < 0) continue;
        const TOctreeNode& c = nodes_[static_cast<size_t>(child)];
        node.HitCount += c.HitCount;
        node.RedTotal += c.RedTotal;
        node.GreenTotal += c.GreenTotal;
        node.BlueTotal += c.BlueTotal;
        ++children;
    }
    FreeChildren(index);
    node.IsTerminal = true;
    // Several leaves become one: merging three children lowers LeafTotal by two.
    LeafTotal -= children - 1;
    return true;
}

// The walk stops once 256 entries are written. A leaf with no hits yields black instead of
// dividing by zero.
int TColorQuantizer::ReadColors(TRGBQuad (&table)[256]) const {
    int count = 0;
    auto visit = [&](auto&& self, int32_t index) -> void {
        if (index < 0 || count >= 256) return;
        const TOctreeNode& node = nodes_[static_cast<size_t>(index)];
        if (node.IsTerminal) {
            const uint64_t n = node.HitCount;
            auto mean = [n](uint64_t total) { return static_cast<uint8_t>(n == 0 ? 0 : total / n); };
            table[count++] = {mean(node.BlueTotal), mean(node.GreenTotal), mean(node.RedTotal), 0};
            return;
        }
        for (const int32_t child : node.SubNodes) self(self, child);
    };
    visit(visit, TreeRoot);
    return count;
}

}  // namespace tsk
