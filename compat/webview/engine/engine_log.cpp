/*
 * Formats a printf-style message into a 512-byte buffer and writes it to stderr with a prefix.
 */
#include "engine_log.h"

#include <cstdarg>
#include <cstdio>

namespace oxla_wke {

void Log(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts text past 511 bytes and always terminates the buffer.
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    std::fprintf(stderr, "webview: %s\n", line);
}

}  // namespace oxla_wke
