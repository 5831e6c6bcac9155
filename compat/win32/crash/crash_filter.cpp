// The crash filter: fatal-signal handlers on an alternate stack and a terminate handler. All
// text the handler needs is prepared at installation in static buffers; the handler itself only
// formats into them and calls async-signal-safe functions (mkdir, open, write, _Fork, execv).
#include <cxxabi.h>
#include <errno.h>
#include <execinfo.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <string>
#include <typeinfo>

#include "crash_internal.h"
#include "win32/crash.h"
#include "win32/file_time.h"
#include "win32/module_path.h"
#include "win32/utf16.h"

namespace {

using win32::crash_internal::FixedText;

constexpr size_t kPathCapacity = 4096;  // PATH_MAX
// "yyyymmdd_hhmmss.dmp" with room for a five-digit year and the NUL.
constexpr size_t kDumpNameRoom = 24;
constexpr size_t kExceptionCapacity = 1024;
constexpr size_t kNotesCapacity = kExceptionCapacity + 2 * kPathCapacity + 256;
// backtrace() and the report's formatting need far more than MINSIGSTKSZ, more still with
// sanitizer instrumentation.
constexpr size_t kAltStackSize = 256 * 1024;
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr long long kTicksPerSecond = 10000000;  // file-time ticks are 100 ns
constexpr long long kSecondsFrom1601To1970 = 11644473600LL;

// Written by InstallCrashFilter before any handler is installed, then only read, except
// dumpPath and notes (the one crashing thread) and exceptionText (the terminate handler, before
// it aborts).
struct CrashState {
    char programPath[kPathCapacity];
    char dumpFolder[kPathCapacity];  // ends with "/"
    size_t dumpFolderLength;
    char dumpPath[kPathCapacity];
    char restartSwitch[sizeof(win32::kCrashRestartSwitch)];
    char* restartArgv[4];  // program, "/AppCrash", dumpPath, null
    bool startedAfterCrash;
    long long startTicks;  // local time as file-time ticks
    long long windowTicks;
    win32::CrashClock clock;
    long utcOffsetSeconds;  // of the system clock, at installation
    std::terminate_handler previousTerminate;
    char exceptionText[kExceptionCapacity];
    std::atomic<bool> hasException;
    char notes[kNotesCapacity];
};

CrashState g_state;
alignas(16) char g_altStack[kAltStackSize];
std::atomic<bool> g_installed{false};
// The thread writing the report; 0 while none is.
std::atomic<pid_t> g_crashingThread{0};

void SystemLocalClock(SYSTEMTIME* localTime) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long seconds = now.tv_sec + g_state.utcOffsetSeconds + kSecondsFrom1601To1970;
    const auto ticks =
        static_cast<unsigned long long>(seconds * kTicksPerSecond + now.tv_nsec / 100);
    FILETIME fileTime;
    fileTime.dwLowDateTime = static_cast<DWORD>(ticks);
    fileTime.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    FileTimeToSystemTime(&fileTime, localTime);
}

bool TicksOf(const SYSTEMTIME& time, long long* ticks) {
    FILETIME fileTime;
    if (!SystemTimeToFileTime(&time, &fileTime)) {
        return false;
    }
    *ticks = static_cast<long long>(
        (static_cast<unsigned long long>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime);
    return true;
}

// mkdir of every folder on the way to the report; existing ones fail with EEXIST, and any
// other failure shows when the report is opened.
void MakeDumpFolder(char* path, size_t folderLength) {
    for (size_t i = 1; i < folderLength; ++i) {
        if (path[i] == '/') {
            path[i] = '\0';
            ::mkdir(path, 0700);
            path[i] = '/';
        }
    }
}

// Starts the program again as {program, "/AppCrash", report path}. _Fork rather than fork: it
// runs no atfork handlers and takes no allocator locks, which the crashed thread may hold.
bool RestartSelf() {
    const pid_t pid = ::_Fork();
    if (pid == 0) {
        // The handler's blocked signals would otherwise be inherited through execv, and the new
        // process could not handle its own crashes. Nothing else of ours is inherited either.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::close_range(3, ~0U, 0);
        ::execv(g_state.programPath, g_state.restartArgv);
        ::_exit(127);
    }
    return pid > 0;
}

void HandleCrash(int signalNumber, const siginfo_t* info) {
    SYSTEMTIME now{};
    g_state.clock(&now);

    FixedText path(g_state.dumpPath, sizeof(g_state.dumpPath));
    path.Append(g_state.dumpFolder, g_state.dumpFolderLength);
    char name[kDumpNameRoom];
    path.Append(name, win32::FormatCrashDumpName(now, name, sizeof(name)));
    MakeDumpFolder(g_state.dumpPath, g_state.dumpFolderLength);

    // A restarted process that crashes again soon is in a crash loop: stop it here.
    bool restart = true;
    long long elapsedTicks = 0;
    const bool knownTime = TicksOf(now, &elapsedTicks) && g_state.startTicks >= 0;
    elapsedTicks -= g_state.startTicks;
    if (g_state.startedAfterCrash) {
        restart = knownTime && elapsedTicks >= g_state.windowTicks;
    }

    FixedText notes(g_state.notes, sizeof(g_state.notes));
    if (g_state.hasException.load()) {
        notes.Append(g_state.exceptionText);
        notes.Append("\n");
    }
    if (restart) {
        notes.Append("restart: ");
        notes.Append(g_state.programPath);
        notes.Append(" ");
        notes.Append(win32::kCrashRestartSwitch);
        notes.Append(" ");
        notes.Append(g_state.dumpPath);
    } else if (knownTime) {
        notes.Append("restart: none, started after a crash ");
        notes.AppendDecimal(elapsedTicks / kTicksPerSecond);
        notes.Append(" s before this one (window ");
        notes.AppendDecimal(g_state.windowTicks / kTicksPerSecond);
        notes.Append(" s)");
    } else {
        notes.Append("restart: none, started after a crash at an unknown time");
    }
    notes.Append("\n");

    win32::CrashDumpInfo dump;
    dump.signalNumber = signalNumber;
    dump.localTime = now;
    dump.notes = g_state.notes;
    if (info != nullptr) {
        dump.signalCode = info->si_code;
        // si_addr is meaningful only for faults the kernel raised; for kill, raise and abort
        // the same union holds the sender.
        if (info->si_code > 0) {
            dump.hasFaultAddress = true;
            dump.faultAddress = info->si_addr;
        } else {
            dump.senderPid = info->si_pid;
        }
    }
    // A report that cannot be written does not keep the program from starting again.
    win32::WriteCrashDump(g_state.dumpPath, dump);
    if (restart) {
        RestartSelf();
    }
}

void OnCrashSignal(int signalNumber, siginfo_t* info, void*) {
    const int savedErrno = errno;
    pid_t expected = 0;
    if (!g_crashingThread.compare_exchange_strong(expected, ::gettid())) {
        // Another thread is writing its report and will end the process; a second report or
        // restart would only race with it. (The crashing thread itself cannot come here: the
        // crash signals are blocked while it handles one.)
        for (;;) {
            ::pause();
        }
    }
    HandleCrash(signalNumber, info);

    // End with the default action: the signal stays blocked until this handler returns, and is
    // then delivered under SIG_DFL (a fault would also recur on return).
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signalNumber, &fallback, nullptr);
    ::raise(signalNumber);
    errno = savedErrno;
}

// The readable name of the exception being handled.
std::string CurrentExceptionType() {
    const std::type_info* info = abi::__cxa_current_exception_type();
    if (info == nullptr) {
        return "unknown";
    }
    int status = 0;
    char* demangled = abi::__cxa_demangle(info->name(), nullptr, nullptr, &status);
    std::string type = demangled != nullptr ? demangled : info->name();
    free(demangled);
    return type;
}

// Runs outside any signal handler, so it may allocate: it keeps the exception's description
// for the report that the coming SIGABRT writes.
void OnTerminate() {
    std::string text = "terminate without an active exception";
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            text = "uncaught exception: " + CurrentExceptionType() + ": " + error.what();
        } catch (...) {
            text = "uncaught exception: " + CurrentExceptionType();
        }
    }
    FixedText kept(g_state.exceptionText, sizeof(g_state.exceptionText));
    kept.Append(text.c_str(), text.size());
    g_state.hasException.store(true);
    // The previous handler prints the exception, as without us, and aborts.
    if (g_state.previousTerminate != nullptr) {
        g_state.previousTerminate();
    }
    abort();
}

bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

// Copies text with its NUL into a fixed buffer; false when it does not fit.
bool CopyPath(const std::string& text, char* out, size_t capacity) {
    if (text.size() >= capacity) {
        return false;
    }
    memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

namespace win32 {
namespace {

// The program's own path, for execv.
bool ReadProgramPath(std::string* programPath) {
    std::wstring widePath(kPathCapacity, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, widePath.data(), kPathCapacity);
    if (length == 0) {
        return false;  // GetModuleFileNameW set the error
    }
    if (length >= kPathCapacity) {
        return Fail(ERROR_FILENAME_EXCED_RANGE);
    }
    widePath.resize(length);
    if (!Utf16ToUtf8(widePath, *programPath)) {
        return Fail(ERROR_INVALID_NAME);
    }
    return true;
}

// The report folder: "dump/" under the program folder.
bool ReportFolder(const CrashFilterOptions& options, const std::string& programPath,
                  std::string* out) {
    std::string& folder = *out;
    if (options.programFolder.empty()) {
        folder = programPath.substr(0, programPath.rfind('/') + 1);
    } else {
        std::wstring wideFolder = options.programFolder;
        for (wchar_t& unit : wideFolder) {
            if (unit == L'\\') {
                unit = L'/';
            }
        }
        if (!Utf16ToUtf8(wideFolder, folder)) {
            return Fail(ERROR_INVALID_NAME);
        }
        if (folder.back() != '/') {
            folder += '/';
        }
    }
    folder += "dump/";
    return true;
}

// The state the handler reads: the paths, the restart's argv and the times (the clock, and the
// start against which the restart window counts).
bool FillState(const CrashFilterOptions& options, const std::string& programPath,
               const std::string& folder) {
    long utcOffsetSeconds = 0;
    {
        const time_t now = ::time(nullptr);
        tm local{};
        if (::localtime_r(&now, &local) != nullptr) {
            utcOffsetSeconds = local.tm_gmtoff;
        }
    }
    const CrashClock clock = options.localClock != nullptr ? options.localClock : SystemLocalClock;
    long long startTicks = 0;
    if (options.startTime.has_value()) {
        if (!TicksOf(*options.startTime, &startTicks)) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
    }

    if (!CopyPath(programPath, g_state.programPath, sizeof(g_state.programPath)) ||
        folder.size() + kDumpNameRoom > sizeof(g_state.dumpPath) ||
        !CopyPath(folder, g_state.dumpFolder, sizeof(g_state.dumpFolder))) {
        return Fail(ERROR_FILENAME_EXCED_RANGE);
    }
    g_state.dumpFolderLength = folder.size();
    memcpy(g_state.restartSwitch, kCrashRestartSwitch, sizeof(kCrashRestartSwitch));
    g_state.restartArgv[0] = g_state.programPath;
    g_state.restartArgv[1] = g_state.restartSwitch;
    g_state.restartArgv[2] = g_state.dumpPath;
    g_state.restartArgv[3] = nullptr;
    g_state.startedAfterCrash = options.startedAfterCrash;
    g_state.windowTicks = static_cast<long long>(options.restartWindowSeconds) * kTicksPerSecond;
    g_state.utcOffsetSeconds = utcOffsetSeconds;
    g_state.clock = clock;
    if (options.startTime.has_value()) {
        g_state.startTicks = startTicks;
    } else {
        SYSTEMTIME start{};
        clock(&start);
        // An unreadable start makes a restarted process's crash stop the loop (-1).
        g_state.startTicks = TicksOf(start, &startTicks) ? startTicks : -1;
    }
    return true;
}

// The handlers of the crash signals and of std::terminate, on an alternate stack.
bool InstallHandlers() {
    // backtrace() loads the unwinder on its first call, which allocates: do it now.
    void* frames[4];
    ::backtrace(frames, 4);

    // The alternate stack: a stack overflow leaves no room for the handler on the stack
    // itself.
    stack_t altStack{};
    altStack.ss_sp = g_altStack;
    altStack.ss_size = sizeof(g_altStack);
    if (::sigaltstack(&altStack, nullptr) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }

    struct sigaction action {};
    action.sa_sigaction = OnCrashSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // A second crash signal while the report is written waits (asynchronous ones) or ends the
    // process at once (a fault in the handler itself): never a handler inside the handler.
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : kCrashSignals) {
        sigaddset(&action.sa_mask, signalNumber);
    }
    for (const int signalNumber : kCrashSignals) {
        if (::sigaction(signalNumber, &action, nullptr) != 0) {
            SetLastErrorFromErrno(errno);
            return false;
        }
    }
    g_state.previousTerminate = std::set_terminate(OnTerminate);
    return true;
}

}  // namespace

bool InstallCrashFilter(const CrashFilterOptions& options) {
    if (g_installed.load()) {
        return Fail(ERROR_ALREADY_EXISTS);
    }
    std::string programPath;
    std::string folder;
    if (!ReadProgramPath(&programPath) || !ReportFolder(options, programPath, &folder) ||
        !FillState(options, programPath, folder) || !InstallHandlers()) {
        return false;  // the step set the error
    }
    g_installed.store(true);
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool IsCrashRestart(int argc, const char* const* argv) {
    return argc == 3 && argv != nullptr && argv[1] != nullptr &&
           strcmp(argv[1], kCrashRestartSwitch) == 0;
}

}  // namespace win32
