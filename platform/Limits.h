// Resource limits on what an input file may make us allocate, write or spend.
// Each is far above any real theme picture or package, and exists so that a
// hostile file costs bounded memory, disk and time. Every limit names the
// error a caller sees when it is reached.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsk {

// Pixels of one bitmap (256 M, 1 GiB at 32 bits per pixel). Larger requests
// are refused before any allocation, as EOutOfResources "Out of system
// resources" where a caller asks for them.
inline constexpr int64_t kMaxBitmapPixels = 256LL * 1024 * 1024;

// ---------------------------------------------------------------------------
// Pictures read from files (JPEG, BMP, GIF)

// Pixels one JPEG or BMP file may claim (64 M, an 8192 x 8192 picture; a theme
// picture has 240 x 320). Both formats can claim a huge picture in a few
// bytes: a 634-byte JPEG or a 1 KB run-length BMP naming 16384 x 16384 would
// otherwise take gigabytes. Refused when the header is read, before the
// pixels are allocated: JPEG as EJPEG "JPEG error #41" (libjpeg-turbo's code
// for a too large picture), BMP as EInvalidGraphic "Bitmap image is not
// valid", the errors each format gives for any picture it cannot take.
inline constexpr int64_t kMaxPicturePixels = 64LL * 1024 * 1024;

// Working memory libjpeg-turbo may take besides the decoded picture (128 MiB):
// a progressive JPEG keeps every coefficient of the picture, up to 8 bytes
// per pixel. A decode that needs more fails with EJPEG "JPEG error #49"
// (libjpeg-turbo would need a backing store, which it does not have here).
inline constexpr int64_t kMaxJPEGWorkBytes = 128LL * 1024 * 1024;

// Pixels of one GIF frame (128 M: a frame stores one byte per pixel, and
// every accepted frame can still become a bitmap). A 30-byte file can claim
// 65535 x 65535; larger frames are refused before their pixels are allocated,
// as GIFException "Image dimensions too large".
inline constexpr int64_t kMaxFramePixels = int64_t{1} << 27;

// Pixels of all frames of one GIF together (128 M, as for one frame). Frames
// cost memory when they are copied and rendered even when their data is
// empty: 100 frames of 4000 x 4000 in 2 KB took 3 GB to preview. The frame
// that passes it ends the load with GIFException "Image frames too large in
// total".
inline constexpr int64_t kMaxGIFPixels = kMaxFramePixels;

// Frames and extensions of one GIF together (65536; an animation in a theme
// has a few hundred frames). Each is an object of its own: a 2 MB file can
// hold 200,000 extensions. The item past it ends the load with GIFException
// "Too many frames and extensions".
inline constexpr int64_t kMaxGIFItems = 65536;

// ---------------------------------------------------------------------------
// Unpacking packages

// Bytes of one member a package may unpack to (64 MiB; a theme picture takes
// well under 1 MiB). A member declaring more is refused before its file is
// created, with ESTCabinet "FDI aborted [0x000B].\r\nMember "NAME" is larger
// than the 67108864 bytes one member may unpack to [0x001B]."; the members
// before it stay.
inline constexpr int64_t kMaxUnpackMemberBytes = 64LL * 1024 * 1024;

// Bytes all members of a package (with the cabinets chained to it) may unpack
// to together (256 MiB). A few kilobytes of compressed zeros can declare
// gigabytes. The member that would pass it is refused before its file is
// created, with ESTCabinet "FDI aborted [0x000B].\r\nMember "NAME" would
// take the package past the 268435456 bytes it may unpack to [0x001B]."; the
// members before it stay. `tsktool preview` applies it, from the header, to
// what it must decode to reach its two pictures, the members before them in
// their folders included: 3.6 MB of compressed zeros put them 2 GiB in, ten
// seconds of inflating. It refuses with "Too large to preview: N bytes to
// unpack to reach the pictures, a preview unpacks at most 268435456".
inline constexpr int64_t kMaxUnpackTotalBytes = 256LL * 1024 * 1024;

// ---------------------------------------------------------------------------
// tsktool

// Pixels `tsktool preview` decodes for a package's two pictures together,
// every frame of a GIF counted (32 M: a theme picture has 76,800, a 4000 x
// 3000 photograph 12 M). File managers run the preview unasked on every
// package downloaded; a preview holds up to about 6 bytes per pixel (the
// picture, the holder's copy, the frame drawn: measured 200 MB for a PNG at
// the limit), well below 512 MB. Larger claims, read from the headers before
// anything is decoded, are refused with "Too large to preview".
inline constexpr uint64_t kMaxPreviewPixels = 32ULL * 1024 * 1024;

// ---------------------------------------------------------------------------
// PNG

// Chunks one PNG picture keeps in its chunk list (a real picture has a few
// dozen; the IDAT chunks after the first are read by the image decoder and
// not kept). Each kept chunk costs about ten times its 12 bytes of file, so a
// file of empty chunks would otherwise turn megabytes into gigabytes. Past it
// the load fails with EPNGOutMemory ("Some operation could not be performed
// because the system is out of resources. Close some windows and try again.").
inline constexpr int kMaxPngChunks = 4096;

// Width and height of a PNG picture (65535, the most its error message names;
// the format allows 2^31 - 1). A header past it is refused with EPNGSizeExceeds
// before anything is allocated. Within it, the picture's pixels are bounded by
// kMaxBitmapPixels, refused as EPNGOutMemory.
inline constexpr uint32_t kMaxPngDimension = 65535;

// Bytes one compressed text (zTXt) may inflate to (1 MiB), and all inflated
// texts of one picture together (8 MiB): a few bytes of compressed text can
// claim gigabytes. A text past either counts as undecodable and is dropped,
// as any other broken text is; the picture still loads.
inline constexpr size_t kMaxPngTextBytes = size_t{1} << 20;
inline constexpr size_t kMaxPngPictureTextBytes = size_t{8} << 20;

}  // namespace tsk
