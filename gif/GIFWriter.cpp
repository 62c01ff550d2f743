// Writing a picture: header, frames with their extensions, descriptors,
// colour tables and image data, trailer.
#include "GIFWriter.h"

#include <memory>

#include "GIFEncoder.h"
#include "GIFExtensions.h"
#include "GIFFormat.h"
#include "GIFImage.h"
#include "GIFReader.h"

namespace tsk {

using namespace giffmt;

namespace {

void Put16(uint8_t* at, int value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

}  // namespace

void TGIFImage::SaveToStream(TStream& stream) {
    Progress(TProgressStage::psStarting, 0, false, TRect{}, sGIFSaving);
    try {
        ScreenHeader->SaveToStream(stream);
        const int count = FrameCount();
        for (int i = 0; i < count; ++i) {
            Frame(i)->SaveToStream(stream);
            Progress(FrameList.get(), TProgressStage::psRunning, static_cast<uint8_t>(MulDiv(i + 1, 100, count)), false,
                     TRect{}, sGIFSaving);
        }
        WriteOneByte(stream, kTrailer);
    } catch (const EGIFAbandoned&) {
        throw;
    } catch (...) {
        Progress(TProgressStage::psEnding, 0, true, TRect{}, sGIFSaving);
        throw;
    }
    Progress(TProgressStage::psEnding, 100, true, TRect{}, sGIFSaving);
}

void TGIFHeader::SaveToStream(TStream& stream) {
    // The version is the frames': every extension, and a sorted local
    // table, needs 89a. Without frames nothing can be decided or written.
    const TGIFFormatVersion version = OwnerImage->FormatVersion();
    if (version == fvNone) RaiseGIFError(sGIFUnsupportedVersion);
    PreparePackedByte();
    static constexpr char kVersions[] = "87a89a";
    uint8_t head[kSignatureSize + kScreenDescriptorSize] = {'G', 'I', 'F'};
    for (size_t i = 0; i < 3; ++i) head[kVersionOffset + i] = static_cast<uint8_t>(kVersions[(version - 1) * 3 + i]);
    uint8_t* screen = head + kSignatureSize;
    Put16(screen + kOffScreenWidth, ScreenDescriptor.ScreenWidth);
    Put16(screen + kOffScreenHeight, ScreenDescriptor.ScreenHeight);
    screen[kOffScreenPacked] = ScreenDescriptor.PackedFields;
    screen[kOffBackgroundIndex] = ScreenDescriptor.BackgroundIndex;
    screen[kOffAspectRatio] = ScreenDescriptor.AspectRatio;
    stream.WriteBuffer(head, sizeof head);
    if (ScreenDescriptor.PackedFields & kColorTableFlag) GlobalColors->SaveToStream(stream);
}

void TGIFSubImage::SaveToStream(TStream& stream) {
    ExtensionItems->SaveToStream(stream);
    if (HasNoPixels()) return;
    // A frame with a local table is written non-interlaced, and its pixels in
    // plain row order: the encoder reads the interlace bit after this.
    if (LocalColors->EntryCount == 0) {
        Descriptor.PackedFields &= 0x58;
    } else {
        Descriptor.PackedFields =
            static_cast<uint8_t>(0x80 | (LocalColors->IsSorted ? 0x20 : 0) | ((LocalColors->BitsNeeded() - 1) & 0x07));
    }
    uint8_t block[kImageDescriptorSize];
    // A damaged file's frame may have been read after another byte; what we
    // write must be found again.
    block[kOffSeparator] = kImageSeparator;
    Put16(block + kOffImageLeft, Descriptor.Left);
    Put16(block + kOffImageTop, Descriptor.Top);
    Put16(block + kOffImageWidth, Descriptor.Width);
    Put16(block + kOffImageHeight, Descriptor.Height);
    block[kOffImagePacked] = Descriptor.PackedFields;
    stream.WriteBuffer(block, sizeof block);
    LocalColors->SaveToStream(stream);
    WritePixelData(*this, stream);
}

void WritePixelData(TGIFSubImage& frame, TStream& stream) {
    int bits;
    uint32_t colors;
    if (frame.LocalColors->EntryCount > 0) {
        colors = static_cast<uint32_t>(frame.LocalColors->EntryCount);
        bits = frame.LocalColors->BitsNeeded();
    } else {
        bits = frame.OwnerImage->IndexBits();
        colors = 1u << bits;
    }
    std::unique_ptr<TGIFEncoder> encoder;
    if (frame.OwnerImage->EncoderKind == ekRunLength)
        encoder = std::make_unique<TRLEEncoder>();
    else
        encoder = std::make_unique<TLZWEncoder>();
    encoder->EncodeFrame(stream, bits, frame.Width(), frame.Height(), frame.IsInterlaced(), frame.PixelData(), colors);
}

}  // namespace tsk
