// Message texts of the cabinet reader.
#pragma once

namespace tsk {

// The library's error codes 0 to 11, in order.
inline constexpr const char* SFDIErrorTexts[] = {
    "No error",
    "Cabinet not found",
    "Cabinet file does not have the correct format",
    "Cabinet file has an unknown version number",
    "Cabinet file is corrupt",
    "Could not allocate enough memory",
    "Unknown compression type in a cabinet folder",
    "Failure decompressing data from a cabinet file",
    "Failure writing to target file",
    "Cabinets in a set do not have the same RESERVE sizes",
    "Cabinet returned on fdintNEXT_CABINET is incorrect",
    "FDI aborted",
};
inline constexpr const char* SFDIError = "FDI error";
// ESTCabinet: the code's text and code, then the OS text and code.
inline constexpr const char* SCabErrorFormat = "%s [0x%.4X]";
inline constexpr const char* SCabOSErrorFormat = ".\r\n%s [0x%.4X].";
// An OnNextCabinet handler gave a folder the library's buffer cannot hold.
inline constexpr const char* SCabPathTooLong = "Cabinet path is longer than %d characters: %s";
// A package or successor that is not a regular file.
inline constexpr const char* SCabNotRegularFile = "%s is not a regular file";
// A member beyond the unpacking budgets (Limits.h).
inline constexpr const char* SCabMemberTooLarge =
    "Member \"%s\" is larger than the %lld bytes one member may unpack to";
inline constexpr const char* SCabPackageTooLarge =
    "Member \"%s\" would take the package past the %lld bytes it may unpack to";

}  // namespace tsk
