// Items and the lists that own them; the unit's small shared helpers.
#include <algorithm>
#include <cmath>
#include <limits>

#include "GIFExtensions.h"
#include "GIFImage.h"
#include "GIFReader.h"

namespace tsk {

void RaiseGIFError(const std::string& message) { throw GIFException(message); }

// Computes a*b/c rounded half away from zero, using a 64-bit product so a*b cannot overflow. It
// gives -1 both when c is 0 and when the result does not fit an int. Example: MulDiv(1,100,6)
// gives product 100 and half 3, so (100+3)/6 = 17.
int MulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    const int64_t product = static_cast<int64_t>(a) * b;
    const int64_t half = std::abs(static_cast<int64_t>(c)) / 2;
    // Round half away from zero.
    const bool negative = (product < 0) != (c < 0);
    const int64_t magnitude = (std::abs(product) + half) / std::abs(static_cast<int64_t>(c));
    const int64_t result = negative ? -magnitude : magnitude;
    if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min()) return -1;
    return static_cast<int>(result);
}

// The item joins its picture's item set so that the picture can orphan it when it goes. An item
// made with no owner joins nothing.
TGIFItem::TGIFItem(TGIFImage* owner) : OwnerImage(owner) {
    if (OwnerImage != nullptr) OwnerImage->items_.insert(this);
}

// The item leaves its list through Forget, which drops the entry without freeing it again, and
// then leaves its picture's set.
TGIFItem::~TGIFItem() {
    if (holder_ != nullptr) holder_->Forget(this);
    if (OwnerImage != nullptr) OwnerImage->items_.erase(this);
}

void TGIFItem::Warn(uint8_t severity, const std::string& message) { OwnerImage->Warn(this, severity, message); }

void TGIFItem::SaveToFilePath(const std::string& path) {
    TFileStream stream(path, TFileStream::fmCreate);
    SaveToStream(stream);
    stream.Close();
}

void TGIFItem::LoadFromFilePath(const std::string& path) {
    TFileStream stream(path, TFileStream::fmOpenRead);
    LoadFromStream(stream);
}

TGIFList::~TGIFList() { MakeEmpty(); }

TGIFItem* TGIFList::ItemAt(int index) const {
    if (index < 0 || index >= ItemCount()) RaiseGIFError(Format("List index out of bounds (%d)", index));
    return ItemStore[static_cast<size_t>(index)].get();
}

// holder_ is set before the item is stored so that freeing the item later unlinks it. ItemsChanged
// runs after the store, so overrides see the new count. Returns the new item's index.
int TGIFList::Append(std::unique_ptr<TGIFItem> item) {
    item->holder_ = this;
    ItemStore.push_back(std::move(item));
    ItemsChanged();
    return ItemCount() - 1;
}

// ItemAt raises on a bad index. Clearing holder_ keeps the destructor's Forget from searching
// again. The item is freed when `owned` goes, after ItemsChanged has run.
void TGIFList::DeleteAt(int index) {
    TGIFItem* item = ItemAt(index);
    std::unique_ptr<TGIFItem> owned = std::move(ItemStore[static_cast<size_t>(index)]);
    ItemStore.erase(ItemStore.begin() + index);
    item->holder_ = nullptr;
    ItemsChanged();
}

// Gives none when the item is not in this list.
std::unique_ptr<TGIFItem> TGIFList::Detach(TGIFItem* item) {
    const int index = IndexOf(item);
    if (index < 0) return nullptr;
    std::unique_ptr<TGIFItem> owned = std::move(ItemStore[static_cast<size_t>(index)]);
    ItemStore.erase(ItemStore.begin() + index);
    owned->holder_ = nullptr;
    ItemsChanged();
    return owned;
}

void TGIFList::MakeEmpty() {
    if (ItemStore.empty()) return;
    // Taken out whole, then freed from the front: erasing the front item one
    // at a time moves every later one, which is quadratic in the item count.
    while (!ItemStore.empty()) {
        // The outer loop repeats when freeing an item adds new items to this list.
        std::vector<std::unique_ptr<TGIFItem>> items = std::move(ItemStore);
        ItemStore.clear();
        for (std::unique_ptr<TGIFItem>& owned : items) {
            owned->holder_ = nullptr;
            owned.reset();
        }
    }
    // Runs once, and not at all when the list was already empty.
    ItemsChanged();
}

int TGIFList::IndexOf(const TGIFItem* item) const {
    for (size_t i = 0; i < ItemStore.size(); ++i)
        if (ItemStore[i].get() == item) return static_cast<int>(i);
    return -1;
}

// Called from a freeing item's destructor. The entry is released rather than reset, because the
// item is already being destroyed and must not be freed twice.
void TGIFList::Forget(TGIFItem* item) {
    const int index = IndexOf(item);
    if (index < 0) return;
    (void)ItemStore[static_cast<size_t>(index)].release();
    ItemStore.erase(ItemStore.begin() + index);
    ItemsChanged();
}

void TGIFList::Warn(uint8_t severity, const std::string& message) { OwnerImage->Warn(this, severity, message); }

void TGIFList::SaveToStream(TStream& stream) {
    for (const auto& item : ItemStore) item->SaveToStream(stream);
}

TGIFSubImage* TGIFImageList::Frame(int index) const { return static_cast<TGIFSubImage*>(ItemAt(index)); }

// The composite is always dropped. Tableless rendering is dropped only when the first frame's
// identity changes and there is no global table, since the picture's colours are then that
// frame's.
void TGIFImageList::ItemsChanged() {
    OwnerImage->CompositeChanged();
    const TGIFItem* first = ItemCount() > 0 ? ItemAt(0) : nullptr;
    if (first == first_) return;
    first_ = first;
    if (OwnerImage->ScreenHeader->GlobalColors->EntryCount == 0) OwnerImage->DropTablelessRendering();
}

TGIFExtension* TGIFExtensionList::Extension(int index) const { return static_cast<TGIFExtension*>(ItemAt(index)); }

// 0x3B is the GIF trailer byte.
void TGIFTrailer::SaveToStream(TStream& stream) { WriteOneByte(stream, 0x3B); }

}  // namespace tsk
