// The SDK's diagnostic lines: one write per line so lines of several threads do not mix.
#include "log.h"

#include <stdarg.h>
#include <stdio.h>

namespace imsdk::internal {

void Log(const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    fprintf(stderr, "imsdk: %s\n", line);
}

}  // namespace imsdk::internal
