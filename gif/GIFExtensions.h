// GIF extension blocks (graphic control, plain text, comment, application and
// the animation loop extension) and the registries that map an extension's
// label, and an application extension's identifier, to the class that reads it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GIFImage.h"

namespace tsk {

class TGIFExtension;

// A class of extension, as the registries and the reader see it.
class TGIFExtensionClass {
public:
    explicit constexpr TGIFExtensionClass(const char* name) : Name(name) {}
    virtual ~TGIFExtensionClass() = default;
    virtual std::unique_ptr<TGIFExtension> Create(TGIFSubImage* frame) const = 0;
    // With the stream just after the label: the class that will read this
    // extension (itself unless it knows better), or none.
    virtual const TGIFExtensionClass* ResolveClass(TStream&) const { return this; }
    const char* Name;
};

template <class T>
class TGIFExtensionClassOf : public TGIFExtensionClass {
public:
    using TGIFExtensionClass::TGIFExtensionClass;
    std::unique_ptr<TGIFExtension> Create(TGIFSubImage* frame) const override { return std::make_unique<T>(frame); }
};

// An extension that outlives its frame is orphaned like an item that outlives
// its picture: OwnerFrame and OwnerImage become none.
class TGIFExtension : public TGIFItem {
public:
    explicit TGIFExtension(TGIFSubImage* frame);
    ~TGIFExtension() override;

    virtual uint8_t ExtensionLabel() const = 0;
    // Every extension needs a GIF89a file.
    TGIFFormatVersion FormatVersion() const override { return fv89a; }
    // The introducer and the label, checked, then the body.
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

    TGIFSubImage* OwnerFrame;

protected:
    virtual void LoadBody(TStream& stream) = 0;
    virtual void SaveBody(TStream& stream) = 0;
};

class TGIFGraphicControlExtension : public TGIFExtension {
public:
    static constexpr uint8_t kLabel = 0xF9;
    static const TGIFExtensionClass& Class();

    // Becomes its frame's ControlExt when the frame has none yet.
    explicit TGIFGraphicControlExtension(TGIFSubImage* frame);
    ~TGIFGraphicControlExtension() override;
    uint8_t ExtensionLabel() const override { return kLabel; }

    bool Transparent() const { return (ControlBlock[1] & 0x01) != 0; }
    void SetTransparent(bool value);
    int TransparentColorIndex() const { return ControlBlock[4]; }
    void SetTransparentColorIndex(int index);
    int Delay() const { return ControlBlock[2] | (ControlBlock[3] << 8); }
    void SetDelay(int value);
    bool UserInput() const { return (ControlBlock[1] & 0x02) != 0; }
    void SetUserInput(bool value);
    int Disposal() const { return (ControlBlock[1] >> 2) & 0x07; }
    void SetDisposal(int value);

    // Block size, packed byte, 16-bit delay, transparent index, terminator: as read.
    std::array<uint8_t, 6> ControlBlock{4, 0, 0, 0, 0, 0};

protected:
    void LoadBody(TStream& stream) override;
    void SaveBody(TStream& stream) override;

private:
    void TransparencyChanged();
};

class TGIFTextExtension : public TGIFExtension {
public:
    static constexpr uint8_t kLabel = 0x01;
    static const TGIFExtensionClass& Class();

    using TGIFExtension::TGIFExtension;
    uint8_t ExtensionLabel() const override { return kLabel; }

    // Block size 12, text grid left, top, width, height (16-bit), cell width and
    // height, foreground and background indices.
    std::array<uint8_t, 13> TextBlock{12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<std::string> TextLines;

protected:
    void LoadBody(TStream& stream) override;
    void SaveBody(TStream& stream) override;
};

class TGIFCommentExtension : public TGIFExtension {
public:
    static constexpr uint8_t kLabel = 0xFE;
    static const TGIFExtensionClass& Class();

    using TGIFExtension::TGIFExtension;
    uint8_t ExtensionLabel() const override { return kLabel; }

    std::vector<std::string> TextLines;

protected:
    void LoadBody(TStream& stream) override;
    void SaveBody(TStream& stream) override;
};

using TGIFAppIdent = std::array<uint8_t, 11>;
TGIFAppIdent MakeAppIdent(const char (&text)[12]);

class TGIFApplicationExtension : public TGIFExtension {
public:
    static constexpr uint8_t kLabel = 0xFF;
    // Refines by the identifier (the first 11 bytes of the block); one whose
    // class is not decided by it is read as an unknown one, keeping its data.
    static const TGIFExtensionClass& Class();

    using TGIFExtension::TGIFExtension;
    uint8_t ExtensionLabel() const override { return kLabel; }

    // 8 identifier characters and 3 authentication bytes.
    TGIFAppIdent AppIdent{};

protected:
    void LoadBody(TStream& stream) override;
    void SaveBody(TStream& stream) override;
    // The data sub-blocks and the terminator.
    virtual void LoadPayload(TStream& stream) = 0;
    virtual void SavePayload(TStream& stream) = 0;
};

// One raw data sub-block.
struct TGIFBlock {
    explicit TGIFBlock(uint8_t count) : ByteCount(count), BlockData(count, 0) {}
    uint8_t ByteCount;
    std::vector<uint8_t> BlockData;
};

class TGIFUnknownAppExtension : public TGIFApplicationExtension {
public:
    static const TGIFExtensionClass& Class();
    using TGIFApplicationExtension::TGIFApplicationExtension;

    std::vector<TGIFBlock> RawBlocks;

protected:
    void LoadPayload(TStream& stream) override;
    void SavePayload(TStream& stream) override;
};

// The animation loop extension ("NETSCAPE2.0", also "ANIMEXTS1.0").
class TGIFAppExtNSLoop : public TGIFApplicationExtension {
public:
    static const TGIFExtensionClass& Class();
    explicit TGIFAppExtNSLoop(TGIFSubImage* frame);

    uint16_t LoopCount = 0;  // 0: without end
    uint32_t BufferSizeHint = 0;

protected:
    void LoadPayload(TStream& stream) override;
    void SavePayload(TStream& stream) override;
};

// Registry of extension labels; made on first use with the four standard
// labels. Looked up from the last record, so later registrations win.
class TExtensionList {
public:
    struct Record {
        uint8_t Label;
        const TGIFExtensionClass* Class;
    };
    void Add(uint8_t label, const TGIFExtensionClass& cls) { records_.push_back({label, &cls}); }
    const TGIFExtensionClass* Find(uint8_t label) const;

private:
    std::vector<Record> records_;
};

// Registry of application identifiers (all 11 bytes compared).
class TAppExtensionList {
public:
    struct Record {
        TGIFAppIdent Ident;
        const TGIFExtensionClass* Class;
    };
    void Add(const TGIFAppIdent& ident, const TGIFExtensionClass& cls) { records_.push_back({ident, &cls}); }
    const TGIFExtensionClass* Find(const TGIFAppIdent& ident) const;

private:
    std::vector<Record> records_;
};

TExtensionList& ExtensionRegistry();
TAppExtensionList& AppExtensionRegistry();

}  // namespace tsk
