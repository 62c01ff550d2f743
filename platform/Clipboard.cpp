/*
 * Keeps each clipboard's own table of registered format names and, in TMemoryClipboard, one byte
 * vector per format; Clipboard() returns the process-wide instance that SetClipboard replaces.
 */
#include "Clipboard.h"

#include <algorithm>
#include <cctype>

namespace tsk {

namespace {

// Registered formats are numbered from here on, apart from the standard ones.
constexpr TClipboardFormat kFirstRegistered = 0xC000;

// Case is folded byte by byte with std::tolower under the current C locale, so only single-byte
// letters match across case.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::unique_ptr<TClipboard>& Current() {
    static std::unique_ptr<TClipboard> clipboard = std::make_unique<TMemoryClipboard>();
    return clipboard;
}

}  // namespace

// Names compare case-insensitively, as format names always have.
TClipboardFormat TClipboard::RegisterFormat(const std::string& name) {
    // A name already registered, in any case, returns its earlier number and keeps the first
    // spelling; new names get 0xC000 plus their index, so the first is 0xC000 and the second
    // 0xC001.
    for (size_t i = 0; i < names_.size(); ++i)
        if (SameName(names_[i], name)) return kFirstRegistered + static_cast<TClipboardFormat>(i);
    names_.push_back(name);
    return kFirstRegistered + static_cast<TClipboardFormat>(names_.size() - 1);
}

std::string TClipboard::FormatName(TClipboardFormat format) const {
    // Standard and unregistered numbers give an empty string; a clipboard installed by
    // SetClipboard starts with no registrations of its own.
    if (format < kFirstRegistered || format - kFirstRegistered >= names_.size()) return {};
    return names_[format - kFirstRegistered];
}

bool TMemoryClipboard::HasFormat(TClipboardFormat format) const {
    return std::any_of(items_.begin(), items_.end(), [&](const auto& item) { return item.first == format; });
}

std::vector<uint8_t> TMemoryClipboard::GetData(TClipboardFormat format) const {
    for (const auto& item : items_)
        if (item.first == format) return item.second;
    return {};
}

void TMemoryClipboard::SetData(TClipboardFormat format, const std::vector<uint8_t>& bytes, bool clearFirst) {
    if (clearFirst) items_.clear();
    // An existing format is overwritten in place, so no format appears twice.
    for (auto& item : items_)
        if (item.first == format) {
            item.second = bytes;
            return;
        }
    items_.emplace_back(format, bytes);
}

TClipboard& Clipboard() { return *Current(); }

void SetClipboard(std::unique_ptr<TClipboard> clipboard) {
    // Passing null installs a fresh, empty memory clipboard rather than leaving none.
    Current() = clipboard ? std::move(clipboard) : std::make_unique<TMemoryClipboard>();
}

}  // namespace tsk
