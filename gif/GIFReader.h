// Small stream operations shared by the GIF reader and writer, and the lookup
// of the class that reads an extension.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Streams.h"

namespace tsk {

class TGIFExtensionClass;

// Reads exactly count bytes; GIFException "Premature end of data" when short.
void ReadExact(TStream& stream, void* buffer, size_t count);
// The next byte, or -1 at the end of the stream.
int ReadOneByte(TStream& stream);
void WriteOneByte(TStream& stream, uint8_t value);
// Moves count bytes on, stopping at the end of the stream.
void SkipBytes(TStream& stream, int64_t count);
// One line per data sub-block, each ending at its first zero byte.
void ReadTextLines(TStream& stream, std::vector<std::string>& lines);
// Each line in sub-blocks of at most 255 bytes, then the terminator.
void WriteTextLines(TStream& stream, const std::vector<std::string>& lines);

// With the stream just after an extension introducer: the class that will read
// the extension, or none; the stream position is unchanged afterwards.
const TGIFExtensionClass* LookupExtensionClass(TStream& stream);

}  // namespace tsk
