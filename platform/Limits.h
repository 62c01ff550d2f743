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

// tsktool: pixels `tsktool preview` decodes for a package's two pictures together,
// every frame of a GIF counted (32 M: a theme picture has 76,800, a 4000 x
// 3000 photograph 12 M). File managers run the preview unasked on every
// package downloaded; what it holds per decoded pixel (the picture, the
// holder's copy, the frame drawn) keeps its peak memory below 512 MB. Larger
// claims, read from the headers before anything is decoded, are refused.
inline constexpr uint64_t kMaxPreviewPixels = 32ULL * 1024 * 1024;
