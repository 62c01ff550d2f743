/*
 * Reads a PNG stream into an ordered list of chunk objects and writes it back. LoadFromStream
 * clears earlier state (chunks, the inflated-text count, gamma tables) and checks the signature.
 * ReadChunks then builds one chunk object per chunk header and lets each read its own body. Item 0
 * must be the header chunk, and the width, height, row layout and row accessors all read from it.
 * Saving writes the signature and then every chunk in list order, while CopyFromPNG clones each
 * chunk of the source into this object.
 */
#include "PngObject.h"

#include <cstring>
#include <typeinfo>

#include "Limits.h"
#include "Picture.h"
#include "PngErrors.h"

namespace tsk {

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Compares exactly four bytes with no terminating null, so every name passed must have at least
// four characters.
bool IsType(const TChunkType& type, const char* name) { return std::memcmp(type.data(), name, 4) == 0; }

// Bit 5 of the first letter is clear for a chunk a decoder must understand.
bool IsCritical(const TChunkType& type) { return (static_cast<uint8_t>(type[0]) & 0x20) == 0; }

}  // namespace

TChunk* TPNGList::Item(int index) const {
    // Out-of-range and negative indices give nullptr instead of throwing, which lets HasHeader and
    // HeaderChunk handle an empty list.
    return index >= 0 && index < Count() ? items_[static_cast<size_t>(index)].get() : nullptr;
}

void TPNGList::Put(int index, std::unique_ptr<TChunk> chunk) {
    if (index >= 0 && index < Count()) items_[static_cast<size_t>(index)] = std::move(chunk);
}

void TPNGList::SetCount(int count) {
    // A negative count clears just like zero; growing appends null slots that stay nullptr until
    // Put fills them.
    if (count <= 0)
        items_.clear();
    else
        items_.resize(static_cast<size_t>(count));
}

std::unique_ptr<TChunk> TPNGList::Remove(TChunk* chunk) {
    // Searches from the back, so a pointer held in several slots loses its last one; a pointer not
    // found gives nullptr and leaves the list as it was.
    for (size_t i = items_.size(); i-- > 0;) {
        if (items_[i].get() == chunk) {
            std::unique_ptr<TChunk> taken = std::move(items_[i]);
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
            return taken;
        }
    }
    return nullptr;
}

// Only grey and palette round up, the types that can pack several samples per byte: 1-bit grey at
// width 10 gives (10 + 7) / 8 = 2 bytes, 8-bit RGB at width 10 gives 10 * 8 * 3 / 8 = 30.
size_t EncodedRowBytes(uint8_t colorType, uint8_t bitDepth, uint64_t width) {
    const uint64_t d = bitDepth;
    switch (colorType) {
    case ColorTypeGrey:
    case ColorTypePalette: return static_cast<size_t>((width * d + 7) / 8);
    case ColorTypeRGB: return static_cast<size_t>(width * d * 3 / 8);
    case ColorTypeGreyAlpha: return static_cast<size_t>(width * d * 2 / 8);
    case ColorTypeRGBAlpha: return static_cast<size_t>(width * d * 4 / 8);
    default: return 0;
    }
}

// Sub-byte grey and palette depths still step one byte; the rest follow from depth and channels,
// e.g. 16-bit RGBA gives 16 * 4 / 8 = 8.
int FilterStepOf(uint8_t colorType, uint8_t bitDepth) {
    switch (colorType) {
    case ColorTypeGrey: return bitDepth == 16 ? 2 : 1;
    case ColorTypePalette: return 1;
    case ColorTypeRGB: return bitDepth * 3 / 8;
    case ColorTypeGreyAlpha: return bitDepth * 2 / 8;
    case ColorTypeRGBAlpha: return bitDepth * 4 / 8;
    default: return 0;
    }
}

TPNGObject::TPNGObject() { ResetGamma(); }

TPNGObject::~TPNGObject() { DiscardChunks(); }

void TPNGObject::ResetGamma() {
    // Identity tables, so samples pass unchanged until other code fills them; DiscardChunks calls
    // this so that one picture's gamma does not carry over to the next.
    for (int i = 0; i < 256; ++i) GammaLookup[i] = InverseGammaLookup[i] = static_cast<uint8_t>(i);
}

void TPNGObject::DiscardChunks() {
    ChunkList.Clear();
    InflatedTextBytes = 0;
    ResetGamma();
}

void TPNGObject::SetImageChunkLimit(int32_t value) {
    // Values below the default are raised to it, so 1000 becomes 65535.
    imageChunkLimit_ = value < kDefaultImageChunkLimit ? kDefaultImageChunkLimit : value;
}

bool TPNGObject::HasHeader() const {
    TChunk* first = ChunkList.Item(0);
    return first != nullptr && first->AsHeader() != nullptr;
}

TChunkIHDR& TPNGObject::HeaderChunk() const {
    TChunk* first = ChunkList.Item(0);
    TChunkIHDR* header = first ? first->AsHeader() : nullptr;
    if (header == nullptr) throw EPNGHeaderNotPresent();
    return *header;
}

// Without a header these report 0 instead of throwing.
int TPNGObject::Width() const { return HasHeader() ? static_cast<int>(HeaderChunk().ImageHeader.Width) : 0; }
int TPNGObject::Height() const { return HasHeader() ? static_cast<int>(HeaderChunk().ImageHeader.Height) : 0; }
void TPNGObject::SetWidth(int) { throw EPngError(SPngCannotResize); }
void TPNGObject::SetHeight(int) { throw EPngError(SPngCannotResize); }

void TPNGObject::PixelLayout(int& rowBytes, int& filterStep) const {
    // Zeroed first, so a missing header leaves both outputs at 0.
    rowBytes = filterStep = 0;
    if (!HasHeader()) return;
    const TImageHeader& h = HeaderChunk().ImageHeader;
    rowBytes = static_cast<int>(EncodedRowBytes(h.ColorType, h.BitDepth, h.Width));
    filterStep = FilterStepOf(h.ColorType, h.BitDepth);
}

TTransparencyKind TPNGObject::TransparencyKind() const {
    // Unlike Width and Height, this throws when no header is present.
    const TChunkIHDR& header = HeaderChunk();
    const TChunktRNS* trns = ChunkList.FirstOf<TChunktRNS>();
    switch (header.ImageHeader.ColorType) {
    case ColorTypeGrey:
    case ColorTypeRGB: return trns ? ColorKeyTransparency : NoTransparency;
    case ColorTypePalette:
        if (!trns) return NoTransparency;
        // A palette tRNS counts as a colour key only when SingleKey is set; otherwise its entries
        // are treated as alpha.
        return trns->SingleKey ? ColorKeyTransparency : AlphaTransparency;
    case ColorTypeGreyAlpha:
    case ColorTypeRGBAlpha: return AlphaTransparency;
    default: return NoTransparency;
    }
}

bool TPNGObject::Transparent() const { return TransparencyKind() != NoTransparency; }

TColor TPNGObject::KeyColor() const {
    const TChunktRNS* trns = ChunkList.FirstOf<TChunktRNS>();
    return trns ? trns->KeyColor() : clBlack;
}

uint8_t* TPNGObject::RowAddress(int y) const { return HeaderChunk().RowAddress(static_cast<uint32_t>(y)); }

void TPNGObject::LoadFromStream(TStream& stream) {
    DiscardChunks();
    uint8_t signature[sizeof kSignature];
    if (stream.Read(signature, sizeof signature) != sizeof signature ||
        std::memcmp(signature, kSignature, sizeof kSignature) != 0)
        throw EPNGInvalidFileHeader();
    ReadChunks(stream);
    Changed();
}

void TPNGObject::ReadChunks(TStream& stream) {
    bool sawImageData = false;
    for (;;) {
        uint8_t head[8];
        const size_t got = stream.Read(head, 4);
        // Running out of bytes at a chunk boundary still fails, so a stream that stops before IEND
        // is rejected.
        if (got == 0) throw EPngUnexpectedEnd();
        // A length cut short is no better than a missing one.
        if (got < 4 || stream.Read(head + 4, 4) != 4) throw EPngUnexpectedEnd();
        const uint32_t length = ReadBigEndian32(head);
        TChunkType type;
        std::memcpy(type.data(), head + 4, 4);

        // Checked only while the list is empty, that is, for the first chunk.
        if (ChunkList.Count() == 0 && !IsType(type, "IHDR")) throw EPNGIHDRNotFirst();

        // cHRM is dropped unread; IDAT chunks after the first were consumed by
        // the first one's decoding, or are left-overs.
        if (IsType(type, "cHRM") || (IsType(type, "IDAT") && sawImageData)) {
            // Skips the body and its four-byte CRC; widening to 64 bits keeps a length of
            // 0xFFFFFFFF plus 4 from wrapping.
            stream.Seek(int64_t(length) + 4, TSeekOrigin::soCurrent);
            continue;
        }
        if (IsType(type, "IDAT")) sawImageData = true;
        // Only kept chunks count toward the cap, not skipped ones.
        if (ChunkList.Count() >= kMaxPngChunks) throw EPNGOutMemory();
        ChunkList.Add(ChunkFromType(this, type));
        TChunk* chunk = ChunkList.Item(ChunkList.Count() - 1);
        // An unknown type comes back as a plain TChunk, which is accepted only when the chunk is
        // ancillary.
        if (typeid(*chunk) == typeid(TChunk) && IsCritical(type)) throw EPNGUnknownCriticalChunk();
        // A false return ends reading without an error, but the image-data check below still
        // applies.
        if (!chunk->ReadBody(stream, type, length)) break;
        if (IsType(type, "IEND")) break;
    }
    if (!sawImageData) throw EPNGNoImageData();
}

void TPNGObject::SaveToStream(TStream& stream) {
    // An empty object would write a lone signature that no reader accepts.
    if (Empty()) throw EPNGHeaderNotPresent();
    stream.WriteBuffer(kSignature, sizeof kSignature);
    for (int i = 0; i < ChunkList.Count(); ++i) ChunkList.Item(i)->WriteChunk(stream);
}

void TPNGObject::CopyFromPNG(const TPNGObject& source) {
    // Without this guard, DiscardChunks would empty the source before anything was copied.
    if (&source == this) return;
    InterlaceSetting = source.InterlaceSetting;
    SetImageChunkLimit(source.ImageChunkLimit());
    DeflateLevel = source.DeflateLevel;
    FilterSet = source.FilterSet;
    DiscardChunks();
    for (int i = 0; i < source.ChunkList.Count(); ++i) {
        const TChunk* from = source.ChunkList.Item(i);
        // Each clone is created for this object and then takes the source's content; index i
        // matches because the list was emptied just before.
        ChunkList.Add(from->NewSameClass(this));
        ChunkList.Item(i)->CopyFrom(*from);
    }
}

void TPNGObject::CopyFrom(const TGraphic* source) {
    if (const auto* png = dynamic_cast<const TPNGObject*>(source)) {
        CopyFromPNG(*png);
    } else if (const auto* bitmap = dynamic_cast<const TBitmap*>(source)) {
        // Keeps only the low 24 bits of the colour.
        const TColor key = bitmap->TransparentColor() & 0xFFFFFF;
        CopyFromBitmapHandle(*bitmap, bitmap->Transparent(), key);
    } else {
        // Returns early, so Changed is not called for sources handled by the base class.
        TGraphic::CopyFrom(source);
        return;
    }
    Changed();
}

void RegisterPngFileFormat() {
    TPicture::RegisterFileFormat("PNG", "Portable Network Graphics", [] { return std::make_unique<TPNGObject>(); });
}

namespace {
// Runs the registration during static initialisation; the bool exists only to give that call a
// place to run.
const bool registered = (RegisterPngFileFormat(), true);
}  // namespace

}  // namespace tsk
