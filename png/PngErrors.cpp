/*
 * Turns a zlib result code into the text that EPNGZLIBError appends to its message.
 */
#include "PngErrors.h"

namespace tsk {

// Codes -6 to 2 index the table; for example, -3 is index 3, "data error (-3)". Any other code
// becomes just its number in parentheses, such as "(-7)".
std::string ZlibErrorText(int code) {
    static const char* const kTexts[] = {
        "incompatible version (-6)",
        "buffer error (-5)",
        "insufficient memory (-4)",
        "data error (-3)",
        "stream error (-2)",
        "file error (-1)",
        "(0)",
        "stream end (1)",
        "need dictionary (2)",
    };
    constexpr int kLowest = -6;
    const int index = code - kLowest;
    if (index >= 0 && index < int(std::size(kTexts))) return kTexts[index];
    std::string text(1, '(');
    text += std::to_string(code);
    text += ')';
    return text;
}

}  // namespace tsk
