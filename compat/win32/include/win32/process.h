// Process list and termination of the win32 layer (Toolhelp32 snapshot, OpenProcess,
// TerminateProcess, CloseHandle, ExitProcess), read from /proc. Any thread; each handle is
// owned by the caller until CloseHandle. GetCurrentProcessId is in win32/messages.h.
//
// Only the calling user's processes exist for these functions: a process whose real uid is
// not the caller's is neither listed nor opened, so nothing here can signal it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "win32/types.h"

inline constexpr DWORD TH32CS_SNAPHEAPLIST = 0x00000001;
inline constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;
inline constexpr DWORD TH32CS_SNAPTHREAD = 0x00000004;
inline constexpr DWORD TH32CS_SNAPMODULE = 0x00000008;

inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;

inline constexpr DWORD ERROR_BAD_LENGTH = 24;

struct PROCESSENTRY32W {
    DWORD dwSize = sizeof(PROCESSENTRY32W);  // the caller sets it; checked by Process32FirstW
    DWORD cntUsage = 0;
    DWORD th32ProcessID = 0;
    ULONG_PTR th32DefaultHeapID = 0;
    DWORD th32ModuleID = 0;
    DWORD cntThreads = 0;
    DWORD th32ParentProcessID = 0;
    LONG pcPriClassBase = 0;
    DWORD dwFlags = 0;
    WCHAR szExeFile[MAX_PATH] = {};
};

// A snapshot of the user's own processes, in ascending id order, taken now; processId is
// ignored. Without TH32CS_SNAPPROCESS in flags the snapshot holds no process. /proc that
// cannot be read gives INVALID_HANDLE_VALUE with the last error.
//
// szExeFile is the file name of the process's program (the link /proc/<pid>/exe, without a
// " (deleted)" mark), or its /proc/<pid>/comm (cut to 15 bytes by the kernel) when the link
// cannot be read. As on Windows every program name ends in ".exe": the ending is added when
// the name does not already end in ".exe" (any case), so a program file called TrelixPlayer
// or TrelixPlayer.exe is listed as "TrelixPlayer.exe". Names longer than MAX_PATH - 1 units
// are cut; a name that is not UTF-8 is listed empty.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);

// The snapshot's first / next process. FALSE with ERROR_NO_MORE_FILES past the last one,
// ERROR_BAD_LENGTH when entry->dwSize is smaller than the structure, ERROR_INVALID_HANDLE
// for a handle that is not a snapshot, ERROR_INVALID_PARAMETER for a null entry.
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);

// A handle to the user's own process processId (access is accepted and not checked). Null
// with ERROR_ACCESS_DENIED for another user's process, ERROR_INVALID_PARAMETER for 0 or a
// process that does not exist. The handle holds a pidfd where the kernel offers one, so a
// later TerminateProcess cannot reach another process that reuses the id.
HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);

// Sends SIGKILL to the process (exitCode cannot be imposed on Linux: the process ends as
// killed by that signal). FALSE with ERROR_INVALID_HANDLE for a handle that is not a process
// handle, ERROR_ACCESS_DENIED when the process has gone or now runs as another user.
BOOL TerminateProcess(HANDLE process, UINT exitCode);

// Closes a snapshot or process handle, or one of a kind registered below. FALSE with
// ERROR_INVALID_HANDLE for any other value (null, INVALID_HANDLE_VALUE, closed handles).
BOOL CloseHandle(HANDLE handle);

// Ends the process at once with the exit code (low 8 bits on Linux): the exit hooks run (the
// program's log flushes there), stdio buffers are flushed, no destructor or atexit function
// runs, other threads are not asked. Any thread.
[[noreturn]] void ExitProcess(UINT exitCode);

namespace win32 {

// What EndProcessesByName did.
struct EndedProcesses {
    size_t matched = 0;  // processes of that name found (the caller excluded)
    size_t failed = 0;   // of those, ones that could not be signalled (another user's by now)
    size_t killed = 0;   // of those, ones still running after the grace: sent SIGKILL
};

// Ends every process of the calling user whose snapshot name (szExeFile) is exactly one of
// `exeNames`, the calling process excepted, the way a desktop ends programs: SIGTERM to all of them at once,
// one wait of at most `graceMs` for all of them together, then SIGKILL to those still running.
// Each target is pinned by a pidfd before it is signalled, so a reused id is never reached. The
// calling thread blocks for at most about `graceMs`. A /proc that cannot be read matches none.
EndedProcesses EndProcessesByName(const std::vector<std::wstring>& exeNames, DWORD graceMs);

// The same for those of them that `chosen` accepts: it is asked once for each process of one
// of those names (by id, after the process is pinned), and a process it refuses is neither
// counted nor signalled.
EndedProcesses EndProcessesByName(const std::vector<std::wstring>& exeNames, DWORD graceMs,
                                  const std::function<bool(DWORD processId)>& chosen);

// The environment the calling user's process processId was started with ("NAME=value" entries
// in their order, as its program received them; later changes of its own are not seen). False
// when it cannot be read: the process has gone, is another user's, or keeps it closed (a
// process that is not dumpable). Any thread.
bool ReadProcessStartEnvironment(DWORD processId, std::vector<std::string>* entries);

// Runs in ExitProcess before the process ends, in the order added. Start-up adds the log's
// flush here (this layer cannot reach the log). Any thread.
void AddExitProcessHook(std::function<void()> hook);

}  // namespace win32

namespace win32 {

// Lets another facility of the layer own handles that CloseHandle closes: CloseHandle asks
// each closer in registration order after its own handles; a closer returns TRUE when the
// handle was its own. Registering the same closer again is a no-op. Any thread.
using HandleCloser = BOOL (*)(HANDLE handle);
void RegisterHandleCloser(HandleCloser closer);

// Where the process functions look: the /proc folder and the uid that counts as the user.
// Replace only while no other thread uses them (tests, before they start threads).
struct ProcessSource {
    const char* procRoot;   // "/proc"
    uid_t (*currentUid)();  // getuid
};
const ProcessSource& DefaultProcessSource();
// Replaces the source for the whole process and returns the one it replaced.
ProcessSource SetProcessSourceForTesting(const ProcessSource& source);

}  // namespace win32
