// Internal to qvbase. What the log writer does differently in each build of
// the base library: the kit's libqvbase.so (logpolicy_kit.cpp) and the
// player's own build (PLATFORM/base). CMake compiles exactly one definition of
// GetLogPolicy into each build; the shared log code asks it, never an #ifdef.
// The hooks run under the log's locks, or at process exit: they must not log.
#pragma once

#include <cstdint>
#include <string>

#include "qvbase/logwrapper.h"

namespace qvbase {

// Names of the log settings in the configuration file.
struct LogKeys {
    const char* section;
    const char* enable;
    const char* singleFile;
    const char* fileSize;  // kilobytes
    const char* bufferLine;
    const char* moduleNameDisplay;
    const char* levelMax;
    const char* moduleMax;
    const char* levelAll;
    const char* levelFormat;  // printf format with one %u
    const char* moduleAll;
    const char* moduleFormat;  // printf format with one %u
};

struct LogPolicy {
    LogKeys keys;
    // Room for one buffered line: the size of the recorder buffers of the build.
    uint32_t lineBytes;
    // The kit writes a CR LF inside a message as a single LF; the player
    // writes messages as given.
    bool dropCrBeforeLf;
    // Reads an on/off key.
    int (*readFlag)(const char* section, const char* key, int defaultValue);
    // Full path of the single-file mode's log file; empty when there is no
    // folder to put it in (the stream then drops its lines).
    std::string (*singleFilePath)(const std::string& programName,
                                  const CLogWrapper::CLocalTime& now);
    // Optional hooks (null: nothing to do). onStart runs once per log object
    // after the settings are read, before the first file opens, even when
    // logging is off. onLeftOver runs when a new stream finds a file at its
    // path (a run that never closed it); onClosed after a stream closed the
    // file it had opened.
    void (*onStart)();
    void (*onLeftOver)(const std::string& path);
    void (*onClosed)(const std::string& path);
};

// The policy of the build this code is compiled into.
const LogPolicy& GetLogPolicy();

// The local time as the log reads it (the test clock when one is set). Safe to
// call at process exit.
CLogWrapper::CLocalTime LogLocalNow();

}  // namespace qvbase
