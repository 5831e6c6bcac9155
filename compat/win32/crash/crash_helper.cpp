// Test-only program for crash_filter_test.cpp: installs the crash filter and crashes, so that
// the filter's real path runs (signal, report, execv of itself). Its settings come from the
// environment, because a restart receives only {program, "/AppCrash", report path}:
//   OXLA_CRASH_LOG      file that gets one line per start: "start" and the arguments,
//                       tab-separated; a real fault adds "fault <address>"
//   OXLA_CRASH_FOLDER   program folder given to the filter
//   OXLA_CRASH_MODE     segv (write to an inaccessible page), overflow (of the stack), abort,
//                       throw, or a signal number sent with raise
//   OXLA_CRASH_ELAPSED  seconds from the start to the crash on the fixed clock (default 0)
//   OXLA_CRASH_WINDOW   restart window in seconds (default 60)
//   OXLA_CRASH_MAX      starts that crash; later ones end with 0 (default 5, against loops)
// The clock is fixed: start n (counted from 0) starts at 2020-01-02 03:04:05 plus n seconds.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "win32/crash.h"
#include "win32/utf16.h"

namespace {

SYSTEMTIME g_crashTime;

void FixedClock(SYSTEMTIME* localTime) {
    *localTime = g_crashTime;
}

long EnvNumber(const char* name, long fallback) {
    const char* value = getenv(name);
    return value != nullptr && value[0] != '\0' ? strtol(value, nullptr, 10) : fallback;
}

int CountStarts(const std::string& log) {
    std::ifstream in(log);
    std::string line;
    int starts = 0;
    while (std::getline(in, line)) {
        starts += line.rfind("start", 0) == 0 ? 1 : 0;
    }
    return starts;
}

void AppendLine(const std::string& log, const std::string& line) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        exit(3);
    }
    const std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        exit(3);
    }
    close(fd);
}

// 2020-01-02 03:04:05 plus seconds (below one minute's worth of overflow into hours).
SYSTEMTIME TimeAfterBase(long seconds) {
    SYSTEMTIME time{};
    time.wYear = 2020;
    time.wMonth = 1;
    time.wDay = 2;
    const long total = 3 * 3600 + 4 * 60 + 5 + seconds;
    time.wHour = static_cast<WORD>(total / 3600);
    time.wMinute = static_cast<WORD>(total / 60 % 60);
    time.wSecond = static_cast<WORD>(total % 60);
    return time;
}

// Deep enough to overflow any stack; the depth comes from outside so that the compiler cannot
// see an endless recursion.
__attribute__((noinline)) long Recurse(long depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return depth == 0 ? 0 : Recurse(depth - 1) + frame[0];
}

}  // namespace

// Exported (the program is linked with its symbols exported) and kept out of line, so that the
// report's backtrace names it.
__attribute__((noinline)) void CrashHelperCrashNow(const std::string& mode,
                                                   const std::string& log) {
    if (mode == "segv") {
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) {
            exit(4);
        }
        char address[32];
        snprintf(address, sizeof(address), "fault %p", page);
        AppendLine(log, address);
        *static_cast<volatile int*>(page) = 1;
    } else if (mode == "overflow") {
        Recurse(EnvNumber("OXLA_CRASH_DEPTH", 1L << 40));
    } else if (mode == "abort") {
        abort();
    } else if (mode == "throw") {
        throw std::runtime_error("helper exception");
    } else {
        raise(atoi(mode.c_str()));
    }
}

int main(int argc, char** argv) {
    const char* log = getenv("OXLA_CRASH_LOG");
    const char* folder = getenv("OXLA_CRASH_FOLDER");
    const char* mode = getenv("OXLA_CRASH_MODE");
    if (log == nullptr || folder == nullptr || mode == nullptr) {
        return 2;
    }
    const int start = CountStarts(log);
    std::string line = "start";
    for (int i = 0; i < argc; ++i) {
        line += "\t";
        line += argv[i];
    }
    AppendLine(log, line);
    if (start >= EnvNumber("OXLA_CRASH_MAX", 5)) {
        return 0;
    }

    win32::CrashFilterOptions options;
    win32::Utf8ToUtf16(folder, options.programFolder);
    options.startedAfterCrash = win32::IsCrashRestart(argc, argv);
    options.startTime = TimeAfterBase(start);
    options.restartWindowSeconds = static_cast<DWORD>(EnvNumber("OXLA_CRASH_WINDOW", 60));
    options.localClock = FixedClock;
    g_crashTime = TimeAfterBase(start + EnvNumber("OXLA_CRASH_ELAPSED", 0));
    if (!win32::InstallCrashFilter(options)) {
        return 5;
    }
    CrashHelperCrashNow(mode, log);
    return 6;  // the signal did not end the program
}
