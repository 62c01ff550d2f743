/*
 * Reads and writes the GIF extension blocks of a frame and keeps the registries that pick the
 * class for each block. LoadFromStream checks the 0x21 introducer and the subclass's label, then
 * hands the rest of the stream to LoadBody; SaveToStream writes both bytes and then calls
 * SaveBody. Each extension enters its frame's extensions_ set when built and leaves it when
 * destroyed, unless it has been orphaned by then. Graphic control extensions keep the frame's
 * ControlExt and HasTransparency in step and drop the frame's rendering when transparency changes.
 * Application extensions are refined by their identifier through the application registry, falling
 * back to a class that keeps the raw sub-blocks.
 */
#include "GIFExtensions.h"

#include <algorithm>
#include <cstring>

#include "GIFFormat.h"
#include "GIFReader.h"

namespace tsk {

// The parameter type demands exactly 11 characters plus the terminator; only the 11 characters are
// copied. For "NETSCAPE2.0" that gives the 8 identifier bytes "NETSCAPE" and the authentication
// bytes "2.0".
TGIFAppIdent MakeAppIdent(const char (&text)[12]) {
    TGIFAppIdent ident{};
    std::memcpy(ident.data(), text, ident.size());
    return ident;
}

TGIFExtension::TGIFExtension(TGIFSubImage* frame) : TGIFItem(frame->OwnerImage), OwnerFrame(frame) {
    frame->extensions_.insert(this);
}

TGIFExtension::~TGIFExtension() {
    // An orphaned extension has OwnerFrame cleared and so leaves no set to erase from.
    if (OwnerFrame != nullptr) OwnerFrame->extensions_.erase(this);
}

void TGIFExtension::LoadFromStream(TStream& stream) {
    uint8_t head[2];
    ReadExact(stream, head, sizeof head);
    // The introducer is checked before the label, and both raise; LoadBody starts right after the
    // label byte.
    if (head[0] != giffmt::kExtensionIntroducer) RaiseGIFError(sGIFInvalidExtensionIntroducer);
    if (head[1] != ExtensionLabel()) RaiseGIFError(sGIFExtensionLabelMismatch);
    LoadBody(stream);
}

void TGIFExtension::SaveToStream(TStream& stream) {
    WriteOneByte(stream, giffmt::kExtensionIntroducer);
    WriteOneByte(stream, ExtensionLabel());
    SaveBody(stream);
}

// Graphic control.

const TGIFExtensionClass& TGIFGraphicControlExtension::Class() {
    static const TGIFExtensionClassOf<TGIFGraphicControlExtension> cls("TGIFGraphicControlExtension");
    return cls;
}

// The frame's transparency comes from its ControlExt: a change there changes
// what the frame shows.
void TGIFGraphicControlExtension::TransparencyChanged() {
    // The rendering is dropped for the frame's governing extension, and also for any transparent
    // one, even when it is not the ControlExt.
    if (OwnerFrame->ControlExt == this || Transparent()) OwnerFrame->DropRendering();
}

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* frame) : TGIFExtension(frame) {
    // Only the first graphic control extension of a frame governs it. A new one is never
    // transparent (ControlBlock starts with a zero packed byte), so the drop happens here only
    // because it has just become ControlExt.
    if (frame->ControlExt == nullptr) {
        frame->ControlExt = this;
        TransparencyChanged();
    }
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
    if (OwnerFrame == nullptr) return;
    // This runs before ControlExt is cleared, so the ControlExt == this test still holds and the
    // rendering is dropped.
    TransparencyChanged();
    // HasTransparency is cleared for any transparent extension that goes, not only for the
    // governing one.
    if (Transparent()) OwnerFrame->HasTransparency = false;
    if (OwnerFrame->ControlExt == this) OwnerFrame->ControlExt = nullptr;
}

void TGIFGraphicControlExtension::SetTransparent(bool value) {
    ControlBlock[1] = static_cast<uint8_t>(value ? ControlBlock[1] | 0x01 : ControlBlock[1] & ~0x01);
    OwnerFrame->HasTransparency = value;
    OwnerFrame->DropRendering();
}

void TGIFGraphicControlExtension::SetTransparentColorIndex(int index) {
    const TGIFColorMap& colors = OwnerFrame->ActiveColors();
    // With an empty active table every index is accepted; against a non-empty table an
    // out-of-range index warns and becomes 0. Only the low byte is stored.
    if (colors.EntryCount > 0 && (index < 0 || index >= colors.EntryCount)) {
        Warn(kGIFWarningSeverity, sGIFInvalidColorIndex);
        index = 0;
    }
    ControlBlock[4] = static_cast<uint8_t>(index);
    TransparencyChanged();
}

void TGIFGraphicControlExtension::SetDelay(int value) {
    // Little-endian: 300 is stored as 0x2C, 0x01. Values above 65535 keep only their low 16 bits.
    ControlBlock[2] = static_cast<uint8_t>(value);
    ControlBlock[3] = static_cast<uint8_t>(value >> 8);
}

void TGIFGraphicControlExtension::SetUserInput(bool value) {
    ControlBlock[1] = static_cast<uint8_t>(value ? ControlBlock[1] | 0x02 : ControlBlock[1] & ~0x02);
}

void TGIFGraphicControlExtension::SetDisposal(int value) {
    // Disposal sits in bits 2–4 of the packed byte, so the value is cut to 3 bits: 2 becomes 0x08,
    // and the other flag bits stay as they were.
    ControlBlock[1] = static_cast<uint8_t>((ControlBlock[1] & ~0x1C) | ((value & 0x07) << 2));
    // An animation composes its frames by their disposal.
    OwnerImage->CompositeChanged();
}

void TGIFGraphicControlExtension::LoadBody(TStream& stream) {
    // Kept as read: block size and terminator are not checked.
    if (stream.Read(ControlBlock.data(), ControlBlock.size()) < ControlBlock.size())
        Warn(kGIFWarningSeverity, sGIFPrematureEnd);
    else if (Transparent())
        OwnerFrame->HasTransparency = true;
    // A short read warns instead of raising and leaves HasTransparency alone; the rendering check
    // runs in both cases.
    TransparencyChanged();
}

void TGIFGraphicControlExtension::SaveBody(TStream& stream) {
    stream.WriteBuffer(ControlBlock.data(), ControlBlock.size());
}

// Plain text and comment.

const TGIFExtensionClass& TGIFTextExtension::Class() {
    static const TGIFExtensionClassOf<TGIFTextExtension> cls("TGIFTextExtension");
    return cls;
}

void TGIFTextExtension::LoadBody(TStream& stream) {
    // The 13 fixed bytes come first, then the text sub-blocks.
    ReadExact(stream, TextBlock.data(), TextBlock.size());
    ReadTextLines(stream, TextLines);
}

void TGIFTextExtension::SaveBody(TStream& stream) {
    stream.WriteBuffer(TextBlock.data(), TextBlock.size());
    WriteTextLines(stream, TextLines);
}

const TGIFExtensionClass& TGIFCommentExtension::Class() {
    static const TGIFExtensionClassOf<TGIFCommentExtension> cls("TGIFCommentExtension");
    return cls;
}

void TGIFCommentExtension::LoadBody(TStream& stream) { ReadTextLines(stream, TextLines); }

void TGIFCommentExtension::SaveBody(TStream& stream) { WriteTextLines(stream, TextLines); }

// Application extensions.

namespace {

// Stands for label 0xFF until ResolveClass has looked at the block's identifier.
class TApplicationClass : public TGIFExtensionClass {
public:
    using TGIFExtensionClass::TGIFExtensionClass;

    // The generic application class has no data reader of its own; what it is
    // asked to read is kept like an unknown extension.
    std::unique_ptr<TGIFExtension> Create(TGIFSubImage* frame) const override {
        return std::make_unique<TGIFUnknownAppExtension>(frame);
    }

    const TGIFExtensionClass* ResolveClass(TStream& stream) const override {
        // The start is kept so that a block the identifier cannot classify is rewound for this
        // class to read.
        const int64_t start = stream.Position();
        const int size = ReadOneByte(stream);
        // End of stream before the size byte: no class at all.
        if (size < 0) return nullptr;
        if (size == 10) {
            uint8_t ident[10];
            if (stream.Read(ident, sizeof ident) != sizeof ident) return nullptr;
            // A 10-byte identifier is never looked up in the registry and is always read as an
            // unknown application extension.
            return &TGIFUnknownAppExtension::Class();
        }
        // A longer block is read as its first 11 bytes, so that it is read
        // as what the writer (always 11 bytes) makes of it.
        if (size >= 11) {
            TGIFAppIdent ident;
            if (stream.Read(ident.data(), ident.size()) == ident.size()) {
                // An identifier that has no registration falls back to the unknown class, which
                // keeps the data.
                const TGIFExtensionClass* cls = AppExtensionRegistry().Find(ident);
                return cls != nullptr ? cls : &TGIFUnknownAppExtension::Class();
            }
        }
        // Reached for sizes 0–9 and for short reads; this class then creates an unknown extension.
        stream.SetPosition(start);
        return this;
    }
};

}  // namespace

const TGIFExtensionClass& TGIFApplicationExtension::Class() {
    static const TApplicationClass cls("TGIFApplicationExtension");
    return cls;
}

void TGIFApplicationExtension::LoadBody(TStream& stream) {
    uint8_t size;
    ReadExact(stream, &size, 1);
    // Sizes below 10 raise. AppIdent is zeroed first, so a 10-byte identifier leaves its last byte
    // 0. Any bytes past 11 are skipped: size 14 skips 3.
    if (size < 10) RaiseGIFError(sGIFUnsupportedAppBlockSize);
    AppIdent.fill(0);
    if (size == 10) {
        ReadExact(stream, AppIdent.data(), 10);
    } else {
        ReadExact(stream, AppIdent.data(), AppIdent.size());
        SkipBytes(stream, size - 11);
    }
    LoadPayload(stream);
}

void TGIFApplicationExtension::SaveBody(TStream& stream) {
    // Always writes 11, so a 10-byte block read in is written back as 11 bytes ending in a zero.
    WriteOneByte(stream, static_cast<uint8_t>(AppIdent.size()));
    stream.WriteBuffer(AppIdent.data(), AppIdent.size());
    SavePayload(stream);
}

const TGIFExtensionClass& TGIFUnknownAppExtension::Class() {
    static const TGIFExtensionClassOf<TGIFUnknownAppExtension> cls("TGIFUnknownAppExtension");
    return cls;
}

void TGIFUnknownAppExtension::LoadPayload(TStream& stream) {
    RawBlocks.clear();
    for (;;) {
        const int length = ReadOneByte(stream);
        // A zero length is the terminator, and a negative result is the end of the stream; both
        // stop the loop.
        if (length <= 0) break;
        // Each sub-block is kept on its own, so saving reproduces the original block boundaries.
        TGIFBlock block(static_cast<uint8_t>(length));
        ReadExact(stream, block.BlockData.data(), block.BlockData.size());
        RawBlocks.push_back(std::move(block));
    }
}

void TGIFUnknownAppExtension::SavePayload(TStream& stream) {
    for (const TGIFBlock& block : RawBlocks) {
        WriteOneByte(stream, block.ByteCount);
        stream.WriteBuffer(block.BlockData.data(), block.ByteCount);
    }
    WriteOneByte(stream, 0);
}

const TGIFExtensionClass& TGIFAppExtNSLoop::Class() {
    static const TGIFExtensionClassOf<TGIFAppExtNSLoop> cls("TGIFAppExtNSLoop");
    return cls;
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* frame) : TGIFApplicationExtension(frame) {
    // The loaded block's identifier replaces this one, so a block read as "ANIMEXTS1.0" is saved
    // under that identifier.
    AppIdent = MakeAppIdent("NETSCAPE2.0");
}

namespace {

constexpr int kLoopCountKind = 1;
constexpr int kBufferSizeKind = 2;

}  // namespace

void TGIFAppExtNSLoop::LoadPayload(TStream& stream) {
    // Stops at the end of the stream as at a terminator.
    for (;;) {
        const int length = ReadOneByte(stream);
        if (length <= 0) break;
        const int ident = ReadOneByte(stream);
        if (ident < 0) break;
        int rest = length - 1;
        // Only the low three bits choose the kind. Unknown kinds are skipped whole: rest = length
        // - 1.
        switch (ident & 0x07) {
        case kLoopCountKind: {
            // A loop sub-block needs its id byte and two count bytes. Length 3 leaves nothing to
            // skip; length 5 skips 2.
            if (length < 3) RaiseGIFError(sGIFInvalidData);
            uint8_t value[2];
            ReadExact(stream, value, sizeof value);
            LoopCount = static_cast<uint16_t>(value[0] | (value[1] << 8));
            rest = length - 3;
            break;
        }
        case kBufferSizeKind: {
            if (length < 5) RaiseGIFError(sGIFInvalidData);
            uint8_t value[4];
            ReadExact(stream, value, sizeof value);
            BufferSizeHint = static_cast<uint32_t>(value[0]) | (static_cast<uint32_t>(value[1]) << 8) |
                             (static_cast<uint32_t>(value[2]) << 16) | (static_cast<uint32_t>(value[3]) << 24);
            rest = length - 5;
            break;
        }
        default: break;
        }
        SkipBytes(stream, rest);
    }
}

void TGIFAppExtNSLoop::SavePayload(TStream& stream) {
    // The loop sub-block is always written. The buffer-size sub-block is written only for a
    // nonzero hint, so a hint read as 0 is dropped.
    const uint8_t loop[4] = {3, kLoopCountKind, static_cast<uint8_t>(LoopCount), static_cast<uint8_t>(LoopCount >> 8)};
    stream.WriteBuffer(loop, sizeof loop);
    if (BufferSizeHint != 0) {
        const uint8_t size[6] = {5,
                                 kBufferSizeKind,
                                 static_cast<uint8_t>(BufferSizeHint),
                                 static_cast<uint8_t>(BufferSizeHint >> 8),
                                 static_cast<uint8_t>(BufferSizeHint >> 16),
                                 static_cast<uint8_t>(BufferSizeHint >> 24)};
        stream.WriteBuffer(size, sizeof size);
    }
    WriteOneByte(stream, 0);
}

// Registries.

const TGIFExtensionClass* TExtensionList::Find(uint8_t label) const {
    // The search runs from the newest record, so a later Add for the same label overrides the
    // standard one.
    for (auto it = records_.rbegin(); it != records_.rend(); ++it)
        if (it->Label == label) return it->Class;
    return nullptr;
}

const TGIFExtensionClass* TAppExtensionList::Find(const TGIFAppIdent& ident) const {
    for (auto it = records_.rbegin(); it != records_.rend(); ++it)
        if (it->Ident == ident) return it->Class;
    return nullptr;
}

TExtensionList& ExtensionRegistry() {
    // The function-local static is built once, on the first call. A reference is returned so
    // callers can Add to it.
    static TExtensionList registry = [] {
        TExtensionList list;
        list.Add(TGIFTextExtension::kLabel, TGIFTextExtension::Class());
        list.Add(TGIFGraphicControlExtension::kLabel, TGIFGraphicControlExtension::Class());
        list.Add(TGIFCommentExtension::kLabel, TGIFCommentExtension::Class());
        list.Add(TGIFApplicationExtension::kLabel, TGIFApplicationExtension::Class());
        return list;
    }();
    return registry;
}

TAppExtensionList& AppExtensionRegistry() {
    static TAppExtensionList registry = [] {
        TAppExtensionList list;
        // Both identifiers map to the same loop class.
        list.Add(MakeAppIdent("NETSCAPE2.0"), TGIFAppExtNSLoop::Class());
        list.Add(MakeAppIdent("ANIMEXTS1.0"), TGIFAppExtNSLoop::Class());
        return list;
    }();
    return registry;
}

}  // namespace tsk
