// ShellExecuteW on Linux: programs start by posix_spawn with an argument vector split by the
// Windows command-line rules, URLs and documents go to the desktop's opener; never a shell.
// Any thread. The launcher in use is borrowed (process-wide); children are reaped by the layer.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "win32/types.h"
#include "win32/window.h"  // SW_ show commands

// ShellExecuteW's failure results (<= 32), with the values Windows gives them.
inline constexpr int SE_ERR_FNF = 2;  // file not found (also ERROR_FILE_NOT_FOUND)
inline constexpr int SE_ERR_PNF = 3;  // path not found (also ERROR_PATH_NOT_FOUND)
inline constexpr int SE_ERR_ACCESSDENIED = 5;
inline constexpr int SE_ERR_OOM = 8;
inline constexpr DWORD ERROR_BAD_FORMAT = 11;  // not a runnable program
inline constexpr int SE_ERR_SHARE = 26;
inline constexpr int SE_ERR_ASSOCINCOMPLETE = 27;
inline constexpr int SE_ERR_DDETIMEOUT = 28;
inline constexpr int SE_ERR_DDEFAIL = 29;
inline constexpr int SE_ERR_DDEBUSY = 30;
inline constexpr int SE_ERR_NOASSOC = 31;
inline constexpr int SE_ERR_DLLNOTFOUND = 32;
inline constexpr DWORD ERROR_NO_ASSOCIATION = 1155;  // last error with SE_ERR_NOASSOC

// Opens `file` and returns a value above 32 on success, or one of the codes above (as the
// HINSTANCE's integer value) with the last error set. hwnd and showCmd are accepted and
// ignored: the desktop places the new program's windows.
//  - operation null or "open" (any case); another verb gives SE_ERR_NOASSOC.
//  - file with a URL scheme of two or more characters ("https:", "mailto:", "file:") is handed
//    to the desktop's opener "xdg-open" as its one argument; parameters are ignored.
//  - otherwise file is a path ("\" or "/"; relative to directory when given, else to the
//    current folder). A name ending in ".exe" that does not exist names the file without that
//    ending when that one exists, so "TrelixPlayer.exe" starts a program called TrelixPlayer.
//    An executable regular file is started directly with argv = { its absolute path, the
//    arguments of `parameters` split by SplitCommandLineArguments }; a folder or any other
//    file is a document handed to "xdg-open"; a missing file gives SE_ERR_FNF, a missing
//    parent folder SE_ERR_PNF.
//  - directory (optional) is the child's working folder; a missing one gives SE_ERR_PNF.
//  - null, empty or ill-formed file gives SE_ERR_FNF; ill-formed UTF-16 in parameters or directory
//  gives
//    ERROR_BAD_FORMAT; a missing "xdg-open" SE_ERR_NOASSOC; a failed spawn maps its errno
//    (ENOENT 2, ENOTDIR 3, EACCES/EPERM 5, ENOMEM/EAGAIN 8, ENOEXEC 11, others 0).
// The child inherits the environment and the standard streams, no other descriptor, and
// default signal dispositions with an empty signal mask.
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR directory, int showCmd);

namespace win32 {

// Splits a parameter text by the rules of CommandLineToArgvW for arguments after the first:
// blanks and tabs separate arguments outside double quotes; 2n backslashes before a quote
// give n backslashes and the quote opens or closes a quoted part; 2n+1 backslashes before a
// quote give n backslashes and a literal quote; other backslashes are literal. A quote
// outside a quoted part opens one; inside, a run of k quotes gives n quotes and stays quoted
// for k = 3n, n quotes and closes for k = 3n + 1, n + 1 quotes and closes for k = 3n + 2 (so
// "a""b c" is the two arguments a"b and c). "" alone is an empty argument. Stateless; any
// thread.
std::vector<std::wstring> SplitCommandLineArguments(std::wstring_view parameters);

// One start request as ShellExecuteW hands it to the launcher: all texts UTF-8.
struct LaunchCommand {
    std::string program;            // absolute path, or a bare name when searchPath is set
    std::vector<std::string> argv;  // argv[0] is the program as given
    std::string folder;             // working folder; empty: the caller's
    bool searchPath = false;        // look program up in PATH (only the desktop opener)
    // "NAME=value" entries that replace (or add to) the caller's environment for the child;
    // the rest is inherited.
    std::vector<std::string> environment;
    // Told once, on the child's reaper thread, how the child fared within endBoundMs of its
    // start: its wait status (waitpid's) when it ended within the bound, kStillRunning when it
    // still ran at the bound. Empty: nothing is told. Never told when the start failed, nor
    // when no thread could be had to watch the child.
    std::function<void(int waitStatus)> ended;
    int endBoundMs = 0;
};

// LaunchCommand::ended's status for a child that still ran when its bound passed.
inline constexpr int kStillRunning = -1;

// The wait status of the child `pid` (one of the caller's, which nobody else waits for) when it
// ends within boundMs, kStillRunning otherwise; the child is left unreaped (WNOWAIT) either way.
// A pidfd lets the wait sleep in poll; without one (an old kernel) the child is looked at every
// 20 ms. Any thread.
int AwaitChildWithin(pid_t pid, int boundMs);

// Waits up to boundMs for the caller's child `pid` to end and reaps it: its wait status, or
// kStillRunning when it still ran at the bound, in which case it was killed (SIGKILL) and reaped.
// Any thread.
int EndChildWithin(pid_t pid, int boundMs);

// Starts processes for ShellExecuteW. The real one uses posix_spawn (never a shell) and reaps
// its children; tests install a recording fake (compat_win32_shell_fake). Implementations
// are called from any thread.
class Launcher {
public:
    virtual ~Launcher() = default;
    // 0 when the process was started, else an errno value; the new process's id in *pid when
    // pid is not null (0 where no process was made, as in a test's fake).
    virtual int Launch(const LaunchCommand& command, pid_t* pid) = 0;
};

// The posix_spawn launcher (process-wide, never destroyed). Each child it starts is waited
// for by a reaper thread of its own, blocked in waitpid on that pid alone, so no zombie stays
// and children started by other code are left to it; SIGCHLD is never touched.
Launcher& PosixSpawnLauncher();

// The launcher ShellExecuteW uses: PosixSpawnLauncher() unless a test replaced it.
Launcher& CurrentLauncher();

// Replaces the launcher for the whole process (null restores the real one) and returns the
// one it replaced (null when that was the real one). The launcher is borrowed and must
// outlive its use. Tests only, before they start threads.
Launcher* SetLauncherForTesting(Launcher* launcher);

// Told of every program ShellExecuteW starts, and of the desktop's opener that
// OpenWithDesktopOpener starts, with its process id and how long the person may wait on it
// (boundMs; 0 for a program: the display's own bound for a first window), on the thread that
// started it: the display shows the starting pointer until a window of the process or of one it
// started appears, the process ends, or the bound passes. Null removes it. Any thread.
void SetProgramStartObserver(std::function<void(pid_t pid, int boundMs)> observer);

// What became of a document or address handed to the desktop's opener.
enum class OpenerOutcome {
    kOpened,    // it ended well; or it still ran at its bound with a program of its own under
                // it (an opener that waits on the viewer it started)
    kFailed,    // it ended unsuccessfully (a non-zero exit or a signal) within its bound
    kNoAnswer,  // it still ran at its bound with nothing under it: neither opened nor failed
};

// Hands `target` (an address with a scheme, or an absolute path of a file or folder, UTF-8) to
// the desktop's opener, as ShellExecuteW does for a document, and tells `told` once, on another
// thread, the opener's outcome (above) within boundMs of its start. An opener that does not
// answer is left running (it is reaped whenever it ends). Returns 0, or the errno value when the
// opener could not be started (ENOENT: there is none); `told` is not told then. Any thread.
//  - A path (beginning with "/") is opened by the program the desktop has for its type or
//    nothing: the opener is given an empty browser list (BROWSER=":"), so that without such a
//    program it fails at once instead of trying every web browser it knows on the file (each
//    started only to refuse it, seconds apiece on a busy machine).
//  - The program-start observer is told of the opener with boundMs (the display shows the
//    starting pointer until the opener has ended or its program shows a window, or for its
//    bound).
int OpenWithDesktopOpener(const std::string& target, int boundMs,
                          std::function<void(OpenerOutcome outcome)> told);
// The same, told only whether it opened (kOpened); a failure and no answer are both false.
int OpenWithDesktopOpener(const std::string& target, int boundMs,
                          std::function<void(bool opened)> opened);

// Blocks until every child that PosixSpawnLauncher() started so far has ended and been
// reaped. Tests only: it waits without a time-out.
void WaitForLaunchedChildrenForTesting();

}  // namespace win32
