// ShellExecuteW: decides between starting a program and handing a URL or document to the
// desktop's opener, then asks the launcher in use.
#include "win32/shell.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "shell_path.h"
#include "win32/last_error.h"
#include "win32/utf16.h"

namespace {

using win32::shell_internal::ToNativePath;

constexpr intptr_t kSuccess = 42;  // any value above 32; Windows gives 42 too
constexpr char kDesktopOpener[] = "xdg-open";

std::atomic<win32::Launcher*> g_testLauncher{nullptr};

std::mutex g_observerMutex;  // guards g_programStarted
std::function<void(pid_t, int)> g_programStarted;

HINSTANCE Result(intptr_t code) {
    return reinterpret_cast<HINSTANCE>(code);
}

HINSTANCE Fail(int code, DWORD error) {
    SetLastError(error);
    return Result(code);
}

bool EqualsIgnoreAsciiCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        wchar_t x = a[i];
        wchar_t y = b[i];
        if (x >= L'A' && x <= L'Z') {
            x += L'a' - L'A';
        }
        if (y >= L'A' && y <= L'Z') {
            y += L'a' - L'A';
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

bool EndsWithExe(const std::string& path) {
    if (path.size() < 5) {  // at least one character before ".exe"
        return false;
    }
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) {
        if (c >= 'A' && c <= 'Z') {
            c += 'a' - 'A';
        }
    }
    return tail == ".exe" && path[path.size() - 5] != '/';
}

// "scheme:" with a scheme of two or more characters; one letter is a drive ("C:").
bool HasUrlScheme(std::wstring_view text) {
    const size_t colon = text.find(L':');
    if (colon == std::wstring_view::npos || colon < 2) {
        return false;
    }
    for (size_t i = 0; i < colon; ++i) {
        const wchar_t c = text[i];
        const bool alpha = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
        const bool other = (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.';
        if (!alpha && !(i > 0 && other)) {
            return false;
        }
    }
    return true;
}

std::string MakeAbsolute(const std::string& path, const std::string& base) {
    if (!path.empty() && path.front() == '/') {
        return path;
    }
    return base.back() == '/' ? base + path : base + "/" + path;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int SpawnErrorResult(int err, bool opener) {
    switch (err) {
        case ENOENT:
            return opener ? SE_ERR_NOASSOC : SE_ERR_FNF;
        case ENOTDIR:
            return SE_ERR_PNF;
        case EACCES:
        case EPERM:
            return SE_ERR_ACCESSDENIED;
        case ENOMEM:
        case EAGAIN:
            return SE_ERR_OOM;
        case ENOEXEC:
            return static_cast<int>(ERROR_BAD_FORMAT);
        default:
            return 0;  // "out of memory or resources": what Windows gives for the rest
    }
}

void TellProgramStarted(pid_t pid, int boundMs) {
    if (pid <= 0) {
        return;
    }
    std::function<void(pid_t, int)> observer;
    {
        std::lock_guard<std::mutex> lock(g_observerMutex);
        observer = g_programStarted;
    }
    if (observer) {
        observer(pid, boundMs);
    }
}

// Whether a process whose parent is `pid` runs: what an opener still running has started (the
// viewer a desktop without a launcher of its own waits on). A /proc that cannot be read shows
// none.
bool HasChildProcess(pid_t pid) {
    if (pid <= 0) {
        return false;
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
        std::ifstream in(it->path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        long parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) == 2 &&
            parent == pid && state != 'Z') {
            return true;
        }
    }
    return false;
}

HINSTANCE Launch(const win32::LaunchCommand& command) {
    pid_t pid = 0;
    const int err = win32::CurrentLauncher().Launch(command, &pid);
    if (err != 0) {
        const DWORD error = (err == ENOENT && command.searchPath) ? ERROR_NO_ASSOCIATION
                                                                  : win32::ErrorFromErrno(err);
        return Fail(SpawnErrorResult(err, command.searchPath), error);
    }
    if (!command.searchPath) {  // a program, not the desktop's opener
        TellProgramStarted(pid, 0);
    }
    SetLastError(ERROR_SUCCESS);
    return Result(kSuccess);
}

win32::LaunchCommand OpenerCommand(const std::string& target, const std::string& folder) {
    win32::LaunchCommand command;
    command.program = kDesktopOpener;
    command.argv = {kDesktopOpener, target};
    command.folder = folder;
    command.searchPath = true;
    return command;
}

}  // namespace

HINSTANCE ShellExecuteW(HWND /*hwnd*/, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters,
                        LPCWSTR directory, int /*showCmd*/) {
    if (operation != nullptr && operation[0] != L'\0' &&
        !EqualsIgnoreAsciiCase(operation, L"open")) {
        return Fail(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    }
    if (file == nullptr || file[0] == L'\0') {
        return Fail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    }

    std::error_code ec;
    std::string base = std::filesystem::current_path(ec).string();
    if (ec) {
        return Fail(SE_ERR_PNF, ERROR_PATH_NOT_FOUND);
    }
    std::string folder;
    if (directory != nullptr && directory[0] != L'\0') {
        if (!ToNativePath(directory, folder)) {
            return Fail(static_cast<int>(ERROR_BAD_FORMAT), ERROR_INVALID_PARAMETER);
        }
        folder = MakeAbsolute(folder, base);
        if (!IsFolder(folder)) {
            return Fail(SE_ERR_PNF, ERROR_PATH_NOT_FOUND);
        }
        base = folder;
    }

    const std::wstring_view wideFile(file);
    if (HasUrlScheme(wideFile)) {
        std::string url;
        if (!win32::Utf16ToUtf8(wideFile, url)) {
            return Fail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
        }
        return Launch(OpenerCommand(url, folder));
    }

    std::string path;
    if (!ToNativePath(wideFile, path)) {
        return Fail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    }
    path = MakeAbsolute(path, base);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        // Programs carry no ".exe" here; the client still names them the Windows way.
        const std::string bare = EndsWithExe(path) ? path.substr(0, path.size() - 4) : "";
        if (bare.empty() || ::stat(bare.c_str(), &st) != 0) {
            const std::string parent = path.substr(0, path.find_last_of('/') + 1);
            return IsFolder(parent) ? Fail(SE_ERR_FNF, ERROR_FILE_NOT_FOUND)
                                    : Fail(SE_ERR_PNF, ERROR_PATH_NOT_FOUND);
        }
        path = bare;
    }

    if (!S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
        return Launch(OpenerCommand(path, folder));  // a folder or a document
    }

    win32::LaunchCommand command;
    command.program = path;
    command.argv.push_back(path);
    command.folder = folder;
    if (parameters != nullptr) {
        for (const std::wstring& arg : win32::SplitCommandLineArguments(parameters)) {
            std::string utf8;
            if (!win32::Utf16ToUtf8(arg, utf8)) {
                return Fail(static_cast<int>(ERROR_BAD_FORMAT), ERROR_INVALID_PARAMETER);
            }
            command.argv.push_back(std::move(utf8));
        }
    }
    return Launch(command);
}

namespace win32 {

int OpenWithDesktopOpener(const std::string& target, int boundMs,
                          std::function<void(OpenerOutcome outcome)> told) {
    LaunchCommand command = OpenerCommand(target, "");
    command.endBoundMs = boundMs;
    if (!target.empty() && target.front() == '/') {
        // xdg-open without a desktop of its own falls back to every web browser it knows, each
        // handed the file: an empty list (":", not "", which means "the well-known ones") lets
        // it end as soon as the type's own program was not found.
        command.environment.push_back("BROWSER=:");
    }
    // The opener's id, for its bound (long after the start has set it).
    auto opener = std::make_shared<std::atomic<pid_t>>(0);
    if (told) {
        command.ended = [told = std::move(told), opener](int status) {
            if (status == kStillRunning) {
                told(HasChildProcess(opener->load()) ? OpenerOutcome::kOpened
                                                     : OpenerOutcome::kNoAnswer);
            } else {
                told(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? OpenerOutcome::kOpened
                                                                   : OpenerOutcome::kFailed);
            }
        };
    }
    pid_t pid = 0;
    const int err = CurrentLauncher().Launch(command, &pid);
    if (err == 0) {
        opener->store(pid);
        TellProgramStarted(pid, boundMs);  // the person waits on the opener as on a program
    }
    return err;
}

int OpenWithDesktopOpener(const std::string& target, int boundMs,
                          std::function<void(bool opened)> opened) {
    std::function<void(OpenerOutcome)> told;
    if (opened) {
        told = [opened = std::move(opened)](OpenerOutcome outcome) {
            opened(outcome == OpenerOutcome::kOpened);
        };
    }
    return OpenWithDesktopOpener(target, boundMs, std::move(told));
}

Launcher& CurrentLauncher() {
    Launcher* launcher = g_testLauncher.load(std::memory_order_acquire);
    return launcher != nullptr ? *launcher : PosixSpawnLauncher();
}

void SetProgramStartObserver(std::function<void(pid_t pid, int boundMs)> observer) {
    std::lock_guard<std::mutex> lock(g_observerMutex);
    g_programStarted = std::move(observer);
}

Launcher* SetLauncherForTesting(Launcher* launcher) {
    return g_testLauncher.exchange(launcher, std::memory_order_acq_rel);
}

}  // namespace win32
