// Clipboard: formats registered by name, bytes per format. The in-memory
// implementation serves tools and tests; the application plugs in its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tsk {

using TClipboardFormat = unsigned;
inline constexpr TClipboardFormat CF_DIB = 8;      // a BMP file without its 14-byte file header
inline constexpr TClipboardFormat CF_PALETTE = 9;  // palette entries, 4 bytes each

class TClipboard {
public:
    virtual ~TClipboard() = default;
    // The same name always gives the same format number.
    virtual TClipboardFormat RegisterFormat(const std::string& name);
    virtual bool HasFormat(TClipboardFormat format) const = 0;
    virtual std::vector<uint8_t> GetData(TClipboardFormat format) const = 0;
    // Replaces the clipboard's whole contents when clearFirst, else adds one format.
    virtual void SetData(TClipboardFormat format, const std::vector<uint8_t>& bytes, bool clearFirst = true) = 0;
    std::string FormatName(TClipboardFormat format) const;

private:
    std::vector<std::string> names_;
};

class TMemoryClipboard : public TClipboard {
public:
    bool HasFormat(TClipboardFormat format) const override;
    std::vector<uint8_t> GetData(TClipboardFormat format) const override;
    void SetData(TClipboardFormat format, const std::vector<uint8_t>& bytes, bool clearFirst = true) override;

private:
    std::vector<std::pair<TClipboardFormat, std::vector<uint8_t>>> items_;
};

// The process's clipboard (an in-memory one until another is installed).
TClipboard& Clipboard();
void SetClipboard(std::unique_ptr<TClipboard> clipboard);

}  // namespace tsk
