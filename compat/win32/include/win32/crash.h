// The client's crash filter: a fatal signal or an uncaught C++ exception writes a text crash
// report into "dump/" under the program folder and starts the program again with
// "/AppCrash <report path>". Install once, on the main thread, early in start-up; the handlers
// then run on whichever thread crashes. Owns the process's fatal-signal dispositions, its
// terminate handler and the installing thread's alternate signal stack.
#pragma once

#include <stddef.h>

#include <optional>
#include <string>

#include "win32/last_error.h"
#include "win32/types.h"

namespace win32 {

// The switch of a program started again after a crash: its argv is exactly
// {program, "/AppCrash", report path}.
inline constexpr char kCrashRestartSwitch[] = "/AppCrash";

// Local time, like GetLocalTime. It runs inside the signal handler, so it must be
// async-signal-safe: no locks, no allocation.
using CrashClock = void (*)(SYSTEMTIME* localTime);

struct CrashFilterOptions {
    // Folder that holds "dump/"; "\" or "/" separators, the trailing one optional. Empty: the
    // folder of the running program.
    std::wstring programFolder;
    // This process is itself a restart after a crash (IsCrashRestart of its arguments).
    bool startedAfterCrash = false;
    // Local time at which this process started. Unset: the clock's reading at installation.
    std::optional<SYSTEMTIME> startTime;
    // A restarted process that crashes less than this many seconds after its start is not
    // started again, so that a crash during start-up cannot loop. 0 always restarts.
    DWORD restartWindowSeconds = 60;
    // Time for the report's name and for the window above. Null: the system clock in the local
    // time zone, with the offset from UTC taken at installation (the time-zone rules cannot be
    // read safely inside a signal handler).
    CrashClock localClock = nullptr;
};

// Handles SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT on an alternate stack of the calling
// thread (stack overflows of other threads are not caught), and std::terminate. Every path and
// buffer the handler needs is prepared here. On a crash: writes the report, starts the program
// again unless the window above forbids it (execv of the program itself, no shell), then ends
// the process with the signal's default action.
// Call from the main thread before other threads start. Returns false with the last error:
// ERROR_ALREADY_EXISTS when already installed (nothing changes), ERROR_FILENAME_EXCED_RANGE
// when a path does not fit the handler's buffers, ERROR_INVALID_PARAMETER for a start time that
// is not a valid date, or the error of reading the program's path.
bool InstallCrashFilter(const CrashFilterOptions& options);

// True when the arguments are those of a restart after a crash ({program, "/AppCrash", path}).
// Any thread.
bool IsCrashRestart(int argc, const char* const* argv);

// Writes the report's file name "%04d%02d%02d_%02d%02d%02d.dmp" of the time's year, month, day,
// hour, minute and second into out with a NUL. Returns its length, or 0 when it does not fit
// (out then holds an empty text). Async-signal-safe.
size_t FormatCrashDumpName(const SYSTEMTIME& localTime, char* out, size_t size);

// What a crash report states besides the backtrace.
struct CrashDumpInfo {
    int signalNumber = 0;
    int signalCode = 0;            // si_code
    bool hasFaultAddress = false;  // the kernel raised it at an address (si_code > 0)
    const void* faultAddress = nullptr;
    int senderPid = 0;  // raised by a process (kill, raise, abort) otherwise
    SYSTEMTIME localTime{};
    const char* notes = nullptr;  // further lines written as they are; may be null
};

// The dump writer: creates or truncates the file at path (UTF-8) with mode 0600 and writes a
// text report with the calling thread's backtrace. Async-signal-safe (open, write, close and
// backtrace, which InstallCrashFilter loads beforehand). Returns false with the last error when
// the file cannot be created or written.
bool WriteCrashDump(const char* path, const CrashDumpInfo& info);

}  // namespace win32
