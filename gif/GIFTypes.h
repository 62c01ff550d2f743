// Types shared by every part of the GIF unit: the exception, the option set,
// the enumerations of the model, the warning event, the unit's fixed defaults,
// the message texts (the limits that guard allocations are in Limits.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Exceptions.h"
#include "Graphics.h"
#include "Limits.h"
#include "SmallSet.h"
#include "Threads.h"

namespace tsk {

// Every error raised by the GIF code.
class GIFException : public EInvalidGraphic {
public:
    using EInvalidGraphic::EInvalidGraphic;
};

[[noreturn]] void RaiseGIFError(const std::string& message);

enum TGIFFormatVersion : uint8_t { fvNone = 0, fv87a = 1, fv89a = 2 };

// The disposal field holds 3 bits; values 4 to 7 have no name and are kept as read.
enum TGIFDisposal : uint8_t { dpUnspecified = 0, dpLeave = 1, dpToBackground = 2, dpToPrevious = 3 };

// Bit numbers of TGIFPaintOptions.
enum TGIFPaintOption : uint8_t {
    poThreaded = 0,
    poUseMask = 1,
    poPlayFrames = 2,
    poRepeat = 3,
    poRepeatForever = 4,
    poCheckTargetDC = 5,
    poPaintOnTarget = 6,
    poEraseOnRestart = 7,
    poTileFill = 8,
    poDitherOnPalette = 9,
    poDitherOnlyIf8Bit = 10,
};

// A 16-bit set of TGIFPaintOption.
using TGIFPaintOptions = TSmallSet<TGIFPaintOption, uint16_t>;

// Colour reduction methods, dither kinds and encoders; the values are stored
// in the picture and chosen by conversion and writing.
enum TReductionMethod : uint8_t {
    rdTrueColor = 0,
    rdSystem20 = 1,
    rdHalftone256 = 2,
    rdSystemGray4 = 3,
    rdBlackWhite = 4,
    rdGray256 = 5,
    rdWebSafe216 = 6,
    rdOctree = 7,
    rdOctreeSystem = 8,
    rdCallerPalette = 9,
};

enum TDitherKind : uint8_t {
    dkNone = 0,
    dkFloydSteinberg = 1,
    dkStucki = 2,
    dkSierra = 3,
    dkJarvisJudiceNinke = 4,
    dkStevensonArce = 5,
    dkBurkes = 6,
};

enum TGIFEncoderKind : uint8_t { ekLZW = 0, ekRunLength = 1 };

// Anything that sends warnings and progress: the picture, its items, lists and
// colour tables.
using TGIFObject = TObject;

using TGIFWarning = std::function<void(TGIFObject* Sender, uint8_t Severity, const std::string& Message)>;

// Every warning of the GIF code has this severity.
inline constexpr uint8_t kGIFWarningSeverity = 1;

// The unit's defaults; every new picture takes them and nothing changes them.
inline constexpr TGIFPaintOptions GIFDefaultPaintOptions{poThreaded, poUseMask,         poPlayFrames,
                                                         poRepeat,   poDitherOnPalette, poDitherOnlyIf8Bit};
static_assert(GIFDefaultPaintOptions.Bits() == 0x060F);
inline constexpr TReductionMethod GIFDefaultReductionMethod = rdWebSafe216;
inline constexpr int GIFDefaultReductionBitDepth = 8;
inline constexpr TDitherKind GIFDefaultDitherKind = dkNone;
inline constexpr TGIFEncoderKind GIFDefaultEncoderKind = ekLZW;
inline constexpr TThreadPriority GIFDefaultPainterPriority = TThreadPriority::tpNormal;
inline constexpr int GIFDefaultPlaybackSpeed = 100;
inline constexpr TColor GIFDefaultPaintBackgroundColor = clNone;

// Message texts.
inline constexpr const char* sGIFInvalidColorIndex = "Invalid color index";
inline constexpr const char* sGIFColorTableEmpty = "Color table is empty";
inline constexpr const char* sGIFColorTableOverflow = "Color table overflow";
inline constexpr const char* sGIFImageWidthTooSmall = "Image width too small for contained frames";
inline constexpr const char* sGIFImageHeightTooSmall = "Image height too small for contained frames";
inline constexpr const char* sGIFExceedsScreen = "Image exceeds Logical Screen size";
inline constexpr const char* sGIFImageEmpty = "Image is empty";
inline constexpr const char* sGIFInvalidPixelCoordinates = "Invalid pixel coordinates";
inline constexpr const char* sGIFNoColorTable = "No global or local color table defined";
inline constexpr const char* sGIFUnsupportedObject = "Object type not supported for operation";
inline constexpr const char* sGIFUnsupportedClipboardFormat = "Unsupported clipboard format";
inline constexpr const char* sGIFClipboardStoreFailed = "Failed to store GIF on clipboard";
inline constexpr const char* sGIFPrematureEnd = "Premature end of data";
inline constexpr const char* sGIFInvalidSignature = "Invalid GIF signature";
inline constexpr const char* sGIFUnknownBlockType = "Unknown GIF block type";
inline constexpr const char* sGIFInvalidExtensionIntroducer = "Invalid extension introducer";
inline constexpr const char* sGIFUnknownExtension = "Unknown extension type";
inline constexpr const char* sGIFExtensionLabelMismatch =
    "Internal error: Extension Instance does not match Extension Label";
inline constexpr const char* sGIFUnsupportedAppBlockSize = "Unsupported Application Extension block size";
inline constexpr const char* sGIFInvalidData = "Invalid GIF data";
inline constexpr const char* sGIFBitBufferUnderrun = "Decoder bit buffer under-run";
inline constexpr const char* sGIFCircularTableEntry = "Circular decoder table entry";
inline constexpr const char* sGIFInvalidTrailer = "Invalid Image trailer";
inline constexpr const char* sGIFUnsupportedPixelFormat = "Unsupported PixelFormat";
inline constexpr const char* sGIFInvalidDimensions = "Invalid image dimensions";
inline constexpr const char* sGIFNoDIB = "Image has no DIB";
inline constexpr const char* sGIFDIBAllocFailed = "Failed to allocate memory for GIF DIB";
// Our own refusals of what the format cannot mean or we will not allocate.
inline constexpr const char* sGIFInvalidCodeSize = "Invalid LZW minimum code size";
inline constexpr const char* sGIFFrameTooLarge = "Image dimensions too large";        // kMaxFramePixels
inline constexpr const char* sGIFFramesTooLarge = "Image frames too large in total";  // kMaxGIFPixels
inline constexpr const char* sGIFTooManyItems = "Too many frames and extensions";     // kMaxGIFItems

inline constexpr const char* sGIFLoading = "Loading...";
inline constexpr const char* sGIFSaving = "Saving...";
inline constexpr const char* sGIFConverting = "Converting...";
inline constexpr const char* sGIFRendering = "Rendering...";
inline constexpr const char* sGIFCopying = "Copying...";
inline constexpr const char* sGIFOptimizing = "Optimizing...";

inline constexpr const char* sGIFClipboardFormatName = "GIF Image";

// The toolkit's MulDiv: a * b / c rounded to the nearest integer (halves away
// from zero) through a 64-bit product; -1 when c is 0 or the result overflows.
int MulDiv(int a, int b, int c);

}  // namespace tsk
