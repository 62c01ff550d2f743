// The PNG codec's failures: one class per kind, each carrying its fixed message.
#pragma once

#include <string>

#include "Exceptions.h"

namespace tsk {

// These fixed texts become the exception messages of the classes below, and they are what the user
// sees.
inline constexpr const char* SPngInvalidFileHeader =
    "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an "
    "invalid header. This file may be corruped, try obtaining it again.";
inline constexpr const char* SPngUnexpectedEnd =
    "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of "
    "the file.";
inline constexpr const char* SPngIHDRNotFirst =
    "This \"Portable Network Graphics\" image is not supported or it might be invalid.\r\n(IHDR chunk is "
    "not the first)";
inline constexpr const char* SPngUnknownCriticalChunk =
    "This \"Portable Network Graphics\" image contains an unknown critical part which could not be decoded.";
inline constexpr const char* SPngNoImageData = "This \"Portable Network Graphics\" image contains no data.";
inline constexpr const char* SPngInvalidCRC =
    "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc "
    "error)";
inline constexpr const char* SPngInvalidIHDR =
    "The \"Portable Network Graphics\" image could not be loaded because one of its main piece of data "
    "(ihdr) might be corrupted";
// The limit stated in this text is not checked here. TChunkIHDR::ReadBody compares against
// kMaxPngDimension.
inline constexpr const char* SPngSizeExceeds =
    "This \"Portable Network Graphics\" image is not supported because either it's width or height exceeds "
    "the maximum size, which is 65535 pixels length.";
inline constexpr const char* SPngUnknownCompression =
    "This \"Portable Network Graphics\" image is encoded with an unknown compression scheme which could not "
    "be decoded.";
inline constexpr const char* SPngUnknownInterlace =
    "This \"Portable Network Graphics\" image uses an unknown interlace scheme which could not be decoded.";
inline constexpr const char* SPngInvalidPalette =
    "The \"Portable Network Graphics\" image contains an invalid palette.";
inline constexpr const char* SPngMissingMultipleIDAT =
    "This \"Portable Network Graphics\" image is invalid because it has missing image parts.";
// Ends with a label so that ZlibErrorText's result can be appended straight after it.
inline constexpr const char* SPngZlibError =
    "Could not decompress the image because it contains invalid compressed data.\r\n Description: ";
// Thrown through EPngError when a palette index is at or past EntryCount, or when a palette image
// has no PLTE while drawing.
inline constexpr const char* SPngNoSuchPaletteEntry = "There is no such palette entry.";
// Thrown through EPngError when a chunk's CopyFrom is given a chunk of another type.
inline constexpr const char* SPngIncompatibleChunks = "The chunks must be compatible to be assigned.";
inline constexpr const char* SPngCannotResize =
    "The \"Portable Network Graphics\" image can not be resize by changing width and height properties. "
    "Try assigning the image from a bitmap.";
inline constexpr const char* SPngHeaderNotPresent =
    "This operation is not valid because the current image contains no valid header.";
// Also thrown for images over kMaxBitmapPixels and for drawing alpha onto a canvas with no bitmap
// target.
inline constexpr const char* SPngOutMemory =
    "Some operation could not be performed because the system is out of resources. Close some windows and "
    "try again.";

// Each generated class has only a default constructor that passes its fixed text, so the message
// is the same at every throw site.
#define TSK_PNG_ERROR(Name, Text)   \
    class Name : public Exception { \
    public:                         \
        Name() : Exception(Text) {} \
    }

TSK_PNG_ERROR(EPNGInvalidFileHeader, SPngInvalidFileHeader);
TSK_PNG_ERROR(EPngUnexpectedEnd, SPngUnexpectedEnd);
TSK_PNG_ERROR(EPNGIHDRNotFirst, SPngIHDRNotFirst);
TSK_PNG_ERROR(EPNGUnknownCriticalChunk, SPngUnknownCriticalChunk);
TSK_PNG_ERROR(EPNGNoImageData, SPngNoImageData);
TSK_PNG_ERROR(EPngInvalidCRC, SPngInvalidCRC);
TSK_PNG_ERROR(EPngInvalidIHDR, SPngInvalidIHDR);
TSK_PNG_ERROR(EPNGSizeExceeds, SPngSizeExceeds);
TSK_PNG_ERROR(EPNGUnknownCompression, SPngUnknownCompression);
TSK_PNG_ERROR(EPNGUnknownInterlace, SPngUnknownInterlace);
TSK_PNG_ERROR(EPNGInvalidPalette, SPngInvalidPalette);
TSK_PNG_ERROR(EPNGMissingMultipleIDAT, SPngMissingMultipleIDAT);
TSK_PNG_ERROR(EPNGHeaderNotPresent, SPngHeaderNotPresent);
TSK_PNG_ERROR(EPNGOutMemory, SPngOutMemory);

#undef TSK_PNG_ERROR

// Takes its message from the throw site, which is one of the S constants above in the code shown.
class EPngError : public Exception {
public:
    using Exception::Exception;
};

// zlib's result code as text, e.g. "data error (-3)".
std::string ZlibErrorText(int code);

class EPNGZLIBError : public Exception {
public:
    // The message is SPngZlibError followed by the code's text, for example ending in "data error
    // (-3)".
    explicit EPNGZLIBError(int zlibResult) : Exception(SPngZlibError + ZlibErrorText(zlibResult)) {}
};

}  // namespace tsk
