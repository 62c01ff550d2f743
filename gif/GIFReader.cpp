// Reading a GIF stream into the model: header, frames with their extensions,
// trailer; and the small stream operations shared with the writer.
#include "GIFReader.h"

#include <algorithm>
#include <cctype>

#include "GIFExtensions.h"
#include "GIFFormat.h"
#include "GIFImage.h"
#include "LZWDecoder.h"

namespace tsk {

using namespace giffmt;

namespace {

// Reads a little-endian 16-bit value: the bytes 0x34 0x12 give 0x1234.
uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Only the first three bytes are checked, and case is ignored, so "gif" passes as well; the
// version bytes that follow are not examined.
bool IsGIFSignature(const uint8_t* p) {
    return std::toupper(p[0]) == 'G' && std::toupper(p[1]) == 'I' && std::toupper(p[2]) == 'F';
}

// Entries of a colour table whose packed size field is n.
int TableEntries(uint8_t packed) { return 2 << (packed & kColorTableSizeMask); }

// The next byte that is not zero, or -1 at the end of the stream.
int NextNonZero(TStream& stream) {
    // ReadOneByte gives -1 at the end of the stream, and -1 never equals zero, so the loop ends at
    // the end of the stream as well as at real data.
    int b;
    do b = ReadOneByte(stream);
    while (b == 0);
    return b;
}

// Rounds to the nearest percent and clamps it to 0..100. For example, 1 of 3 gives (100 + 1) / 3 =
// 33 and 2 of 3 gives (200 + 1) / 3 = 67. A whole of zero or less gives 0 instead of dividing by
// it.
uint8_t Percent(int64_t part, int64_t whole) {
    if (whole <= 0) return 0;
    return static_cast<uint8_t>(std::clamp<int64_t>((part * 100 + whole / 2) / whole, 0, 100));
}

}  // namespace

// A request for zero bytes never touches the stream, so it cannot raise.
void ReadExact(TStream& stream, void* buffer, size_t count) {
    if (count != 0 && stream.Read(buffer, count) < count) RaiseGIFError(sGIFPrematureEnd);
}

// Returned as an int so that byte 255 stays distinct from the end marker -1.
int ReadOneByte(TStream& stream) {
    uint8_t b;
    return stream.Read(&b, 1) == 1 ? b : -1;
}

void WriteOneByte(TStream& stream, uint8_t value) { stream.WriteBuffer(&value, 1); }

// Zero or negative counts do nothing. Larger counts are clamped to the bytes left, so the position
// never passes the end of the stream.
void SkipBytes(TStream& stream, int64_t count) {
    if (count <= 0) return;
    const int64_t left = std::max<int64_t>(stream.Size() - stream.Position(), 0);
    stream.Seek(std::min(count, left), TSeekOrigin::soCurrent);
}

void ReadTextLines(TStream& stream, std::vector<std::string>& lines) {
    lines.clear();
    // A zero length byte (the terminator) ends the list, and so does the end of the stream (-1).
    for (int length = ReadOneByte(stream); length > 0; length = ReadOneByte(stream)) {
        std::string line(static_cast<size_t>(length), '\0');
        ReadExact(stream, line.data(), line.size());
        // find gives npos when there is no zero byte, and min then keeps the whole block. "ab\0c"
        // becomes "ab".
        line.resize(std::min(line.find('\0'), line.size()));
        lines.push_back(std::move(line));
    }
}

void WriteTextLines(TStream& stream, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        // A 300-byte line is written as a 255-byte block and a 45-byte block, and ReadTextLines
        // reads these back as two lines.
        for (size_t at = 0; at < line.size(); at += 255) {
            const size_t n = std::min<size_t>(255, line.size() - at);
            WriteOneByte(stream, static_cast<uint8_t>(n));
            stream.WriteBuffer(line.data() + at, n);
        }
    }
    WriteOneByte(stream, 0);
}

// Reads the label, finds its class in the registry, then lets each class refine the choice from
// the stream until a class returns itself or none.
const TGIFExtensionClass* LookupExtensionClass(TStream& stream) {
    const int64_t start = stream.Position();
    const int label = ReadOneByte(stream);
    const TGIFExtensionClass* cls = label < 0 ? nullptr : ExtensionRegistry().Find(static_cast<uint8_t>(label));
    while (cls != nullptr) {
        const TGIFExtensionClass* refined = cls->ResolveClass(stream);
        if (refined == cls) break;
        cls = refined;
    }
    // Restoring the position lets the caller step back over the introducer, so the created
    // extension reads its whole block.
    stream.SetPosition(start);
    return cls;
}

// If the signature is not at the start, one more try is made a fixed kSignaturePrefix bytes
// further on. A second miss raises an error.
void TGIFHeader::LoadFromStream(TStream& stream) {
    const int64_t start = stream.Position();
    uint8_t signature[kSignatureSize];
    ReadExact(stream, signature, sizeof signature);
    if (!IsGIFSignature(signature)) {
        stream.SetPosition(start + static_cast<int64_t>(kSignaturePrefix));
        ReadExact(stream, signature, sizeof signature);
        if (!IsGIFSignature(signature)) RaiseGIFError(sGIFInvalidSignature);
    }
    uint8_t d[kScreenDescriptorSize];
    ReadExact(stream, d, sizeof d);
    ScreenDescriptor = {Word(d + kOffScreenWidth), Word(d + kOffScreenHeight), d[kOffScreenPacked],
                        d[kOffBackgroundIndex], d[kOffAspectRatio]};
    // A global table is read only when the flag is set; otherwise the table is emptied, so no
    // colours from an earlier load remain.
    if (ScreenDescriptor.PackedFields & kColorTableFlag)
        GlobalColors->LoadFromStream(stream, TableEntries(ScreenDescriptor.PackedFields));
    else
        GlobalColors->MakeEmpty();
    // The composite depends on the screen size and the global colours that were just read.
    OwnerImage->CompositeChanged();
}

void TGIFImageList::LoadFromStream(TStream& stream, TGIFImage* parent) {
    // Frames and their extensions so far, against the picture's budgets. A
    // frame is counted once it is read: its own pixels are bounded by
    // kMaxFramePixels and its extensions by kMaxGIFItems.
    int64_t pixels = 0, items = 0;
    // Leading zero padding is skipped. An empty stream yields no frames and no error.
    int b = NextNonZero(stream);
    if (b < 0) return;
    while (b != kTrailer) {
        // Steps back, so the frame reads from its own first byte, the introducer or separator.
        stream.Seek(-1, TSeekOrigin::soCurrent);
        if (b != kExtensionIntroducer && b != kImageSeparator) {
            // Frames read so far are kept. The trailer read that follows then meets the byte that
            // was stepped back over.
            Warn(kGIFWarningSeverity, sGIFUnknownBlockType);
            return;
        }
        auto frame = std::make_unique<TGIFSubImage>(parent);
        frame->LoadFromStream(stream);
        pixels += int64_t{frame->Width()} * frame->Height();
        items += 1 + frame->ExtensionItems->ItemCount();
        // Budgets are checked after the frame is read, so the frame that crosses a budget is read
        // fully before the error is raised.
        if (pixels > kMaxGIFPixels) RaiseGIFError(sGIFFramesTooLarge);
        if (items > kMaxGIFItems) RaiseGIFError(sGIFTooManyItems);
        Append(std::move(frame));
        parent->Progress(TProgressStage::psRunning, Percent(stream.Position(), stream.Size()), false, TRect{},
                         sGIFLoading);
        b = NextNonZero(stream);
        if (b < 0) return;
    }
    // Leaves the trailer byte for TGIFTrailer to read.
    stream.Seek(-1, TSeekOrigin::soCurrent);
}

void TGIFSubImage::LoadFromStream(TStream& stream) {
    MakeEmpty();
    ExtensionItems->LoadFromStream(stream, this);
    const int b = ReadOneByte(stream);
    // Hitting the end of the stream after the extensions leaves a frame with extensions only.
    if (b < 0) return;
    stream.Seek(-1, TSeekOrigin::soCurrent);
    // A frame of extensions only (before the trailer or padding) has no image.
    if (b == kTrailer || b == 0) return;
    uint8_t d[kImageDescriptorSize];
    ReadExact(stream, d, sizeof d);
    Descriptor = {d[kOffSeparator],         Word(d + kOffImageLeft),   Word(d + kOffImageTop),
                  Word(d + kOffImageWidth), Word(d + kOffImageHeight), d[kOffImagePacked]};
    // A zero-sized descriptor takes the logical screen's size instead, with a warning.
    if (Width() == 0 || Height() == 0) {
        Descriptor.Height = static_cast<uint16_t>(OwnerImage->Height());
        Descriptor.Width = static_cast<uint16_t>(OwnerImage->Width());
        Warn(kGIFWarningSeverity, sGIFExceedsScreen);
    }
    if (Descriptor.PackedFields & kColorTableFlag)
        LocalColors->LoadFromStream(stream, TableEntries(Descriptor.PackedFields));
    DecodeFrameData(*this, stream);
}

void TGIFExtensionList::LoadFromStream(TStream& stream, TGIFSubImage* parent) {
    int b = ReadOneByte(stream);
    if (b < 0) return;
    // The list ends at an image separator or the trailer. The loop's last read is undone at the
    // end, so the caller sees that byte again.
    while (b != kImageSeparator && b != kTrailer) {
        if (b != kExtensionIntroducer) {
            Warn(kGIFWarningSeverity, sGIFInvalidExtensionIntroducer);
            break;
        }
        // Checked before appending, so the list never grows beyond kMaxGIFItems.
        if (ItemCount() >= kMaxGIFItems) RaiseGIFError(sGIFTooManyItems);
        const TGIFExtensionClass* cls = LookupExtensionClass(stream);
        if (cls == nullptr) RaiseGIFError(sGIFUnknownExtension);
        // LookupExtensionClass left the stream on the label; this steps back to the introducer.
        stream.Seek(-1, TSeekOrigin::soCurrent);
        std::unique_ptr<TGIFExtension> extension = cls->Create(parent);
        extension->LoadFromStream(stream);
        Append(std::move(extension));
        b = ReadOneByte(stream);
        if (b < 0) return;
    }
    stream.Seek(-1, TSeekOrigin::soCurrent);
}

void TGIFTrailer::LoadFromStream(TStream& stream) {
    // A stream that ends before the trailer is accepted silently.
    const int b = ReadOneByte(stream);
    // Any other byte only warns; nothing is raised.
    if (b >= 0 && b != kTrailer) Warn(kGIFWarningSeverity, sGIFInvalidTrailer);
}

void TGIFImage::LoadFromStream(TStream& stream) {
    Progress(TProgressStage::psStarting, 0, false, TRect{}, sGIFLoading);
    try {
        MakeEmpty();
        const int64_t start = stream.Position();
        // On any failure, the stream is put back where the header began before the error leaves.
        try {
            ScreenHeader->LoadFromStream(stream);
            FrameList->LoadFromStream(stream, this);
            TGIFTrailer trailer(this);
            trailer.LoadFromStream(stream);
        } catch (...) {
            stream.SetPosition(start);
            throw;
        }
    } catch (const EGIFAbandoned&) {
        throw;
    } catch (...) {
        Progress(TProgressStage::psEnding, 0, true, TRect{}, sGIFLoading);
        throw;
    }
    Progress(TProgressStage::psEnding, 100, true, TRect{}, sGIFLoading);
}

}  // namespace tsk
