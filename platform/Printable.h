// Names that come from outside (file names, member names, paths) as they may
// be shown in a message, a warning or a JSON string: never as terminal
// controls, never as bytes that are not UTF-8.
#pragma once

#include <string>

namespace tsk {

// name as valid UTF-8: kept when it is valid by the full rules (no overlong
// forms, no surrogates, nothing past U+10FFFF), else every byte read as
// Latin-1, as names in a single-byte code page are. Control characters (C0,
// DEL and C1) become \u00XX. With quotes, '"' and '\' are preceded by '\'
// as well, so that the result can stand between quotes in JSON.
std::string PrintableName(const std::string& name, bool quotes = true);

// Whether text is UTF-8 by the full rules.
bool IsValidUtf8(const std::string& text);

}  // namespace tsk
