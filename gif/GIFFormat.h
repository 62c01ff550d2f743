// The GIF file's wire layout (GIF87a/GIF89a, little-endian): block
// introducers, the header with its logical screen descriptor, the image
// descriptor and their packed fields. Shared by the reader and the writer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsk::giffmt {

// The first byte of each kind of block.
inline constexpr uint8_t kExtensionIntroducer = 0x21;
inline constexpr uint8_t kImageSeparator = 0x2C;
inline constexpr uint8_t kTrailer = 0x3B;

// Header: "GIF" and a three-byte version.
inline constexpr size_t kSignatureSize = 6;
inline constexpr size_t kVersionOffset = 3;
// A GIF may follow this many bytes of something else.
inline constexpr size_t kSignaturePrefix = 4;

// Logical screen descriptor, right after the header.
inline constexpr size_t kScreenDescriptorSize = 7;
inline constexpr size_t kOffScreenWidth = 0;
inline constexpr size_t kOffScreenHeight = 2;
inline constexpr size_t kOffScreenPacked = 4;
inline constexpr size_t kOffBackgroundIndex = 5;
inline constexpr size_t kOffAspectRatio = 6;

// Image descriptor, from its separator on.
inline constexpr size_t kImageDescriptorSize = 10;
inline constexpr size_t kOffSeparator = 0;
inline constexpr size_t kOffImageLeft = 1;
inline constexpr size_t kOffImageTop = 3;
inline constexpr size_t kOffImageWidth = 5;
inline constexpr size_t kOffImageHeight = 7;
inline constexpr size_t kOffImagePacked = 9;

// Packed fields. Both descriptors hold a colour-table flag and a table size n
// (2^(n+1) entries); the screen's also the colour resolution and sort flag,
// the image's the interlace and sort flags.
inline constexpr uint8_t kColorTableFlag = 0x80;
inline constexpr uint8_t kColorTableSizeMask = 0x07;
inline constexpr uint8_t kScreenSortedFlag = 0x08;
inline constexpr int kScreenResolutionShift = 4;
inline constexpr uint8_t kImageInterlacedFlag = 0x40;
inline constexpr uint8_t kImageSortedFlag = 0x20;

}  // namespace tsk::giffmt
