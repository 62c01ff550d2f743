// Resource limits on what an input file may make us allocate, write or spend.
// Each is far above any real theme picture or package, and exists so that a
// hostile file costs bounded memory, disk and time. Every limit names the
// error a caller sees when it is reached.
#pragma once

#include <cstdint>

namespace tsk {

// Pixels of one bitmap (256 M, 1 GiB at 32 bits per pixel). Larger claims are
// refused before any allocation: as an invalid picture where a file claims
// them, as EOutOfResources where a caller asks for them.
inline constexpr int64_t kMaxBitmapPixels = 256LL * 1024 * 1024;

// PNG

// Chunks one PNG picture keeps in its chunk list (a real picture has a few
// dozen; the IDAT chunks after the first are read by the image decoder and
// not kept). Each kept chunk costs about ten times its 12 bytes of file, so a
// file of empty chunks would otherwise turn megabytes into gigabytes. Past it
// the load fails with EPNGOutMemory ("Some operation could not be performed
// because the system is out of resources. Close some windows and try again.").
inline constexpr int kMaxPngChunks = 4096;

}  // namespace tsk
