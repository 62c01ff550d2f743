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

}  // namespace tsk
