/*
 * Builds printf-style messages and the abort and OS-error exceptions.
 */
#include "Exceptions.h"

#include <cstdio>
#include <vector>

namespace tsk {

std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list copy;
    // The sizing pass uses a copy because vsnprintf consumes a va_list, and the second pass still
    // needs one.
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out;
    // An empty result or a formatting error (negative n) yields an empty string.
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, args);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

void Abort() { throw EAbort(); }

EOSError::EOSError(int code, const std::string& text)
    : Exception(code == 0 ? std::string(SUnkOSError) : Format(SOSError, code, text.c_str())), ErrorCode(code) {}

}  // namespace tsk
