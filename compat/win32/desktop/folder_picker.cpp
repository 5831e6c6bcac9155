// SHBrowseForFolderW over a replaceable picker; the desktop picker runs a dialog program.
#include "win32/folder_picker.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pathsearch/program_path.h"
#include "win32/clean_spawn.h"
#include "win32/shell.h"
#include "win32/utf16.h"

// Passed to posix_spawnp, so the dialog inherits the current environment, including DISPLAY or
// WAYLAND_DISPLAY.
extern char** environ;

// Allocated with malloc so that CoTaskMemFree is a plain free.
struct ITEMIDLIST {
    // SHGetPathFromIDListW checks this field to refuse lists that NewItemList did not build.
    std::uint32_t magic;
    std::uint32_t length;  // units of path, without the terminator
    // This member already holds one unit, so NewItemList adds path.size() units to fit the whole
    // path plus its terminator.
    wchar_t path[1];
};

namespace {

constexpr std::uint32_t kItemListMagic = 0x4F584944;  // "OXID"

// The testing override wins over everything, and the desktop override wins over the built-in
// dialog picker. Both are atomics so they can be swapped without a lock. Callers keep ownership,
// and nothing here deletes them.
std::atomic<win32::FolderPicker*> g_picker{nullptr};
std::atomic<win32::FolderPicker*> g_desktopPicker{nullptr};

ITEMIDLIST* NewItemList(const std::wstring& path) {
    const size_t bytes = sizeof(ITEMIDLIST) + path.size() * sizeof(wchar_t);
    auto* list = static_cast<ITEMIDLIST*>(std::malloc(bytes));
    if (!list)
        return nullptr;
    list->magic = kItemListMagic;
    list->length = static_cast<std::uint32_t>(path.size());
    std::memcpy(list->path, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    return list;
}

// Trailing slashes are trimmed except for a lone "/", and the last component is returned. For
// example, "/home/a/files/" gives "files", "///" gives "/", and "abc" stays "abc".
std::wstring DisplayNameOf(const std::wstring& path) {
    std::wstring trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == L'/')
        trimmed.pop_back();
    const size_t slash = trimmed.rfind(L'/');
    if (slash == std::wstring::npos || trimmed.size() == 1)
        return trimmed;
    return trimmed.substr(slash + 1);
}

// Both variables must be checked, because either one alone marks a graphical session. With both
// unset or empty, the picker gives up without starting the program.
bool DisplayPresent() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

bool ProgramFound(const std::string& program) {
    if (program.empty())
        return false;
    // A name containing a slash must be an executable file as written; otherwise it is looked up
    // on PATH.
    if (program.find('/') != std::string::npos)
        return access(program.c_str(), X_OK) == 0;
    return !pathsearch::FindProgramInPath(program).empty();
}

// Runs the program with its standard output on a pipe; the output, or nothing when it could not
// run, exited with a status other than 0, or still ran boundMs after its start (then it is
// killed).
std::optional<std::string> RunForOutput(const std::vector<std::string>& args, int boundMs) {
    int fds[2];
    // Both ends are close-on-exec. The dup2 onto standard output clears that flag only on the
    // copy, so the child keeps just its stdout.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // Only the standard streams: a library's descriptor without close-on-exec stays here.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const win32::CleanSpawnAttributes attributes;
    // If the spawn attributes could not be set up, the spawn is skipped and treated as ENOMEM.
    const int err = attributes.Get() == nullptr
                        ? ENOMEM
                        : posix_spawnp(&pid, argv[0], &actions, attributes.Get(), argv.data(),
                                       environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the write end so that read returns 0 once every holder of the child's
    // stdout has closed it.
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        return std::nullopt;
    }
    // The deadline counts from the spawn, and each poll waits only for the time still left. An
    // interrupted poll is retried with the recomputed remainder.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    std::string output;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{fds[0], POLLIN, 0};
        const int ready = left.count() > 0 ? poll(&readable, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;  // the bound passed (or poll failed): the dialog is ended below
        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            output.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // EndChildWithin gets whatever time is left, never less than 0. Output printed before a
    // non-zero exit or a signal is discarded, so it counts as a cancel.
    const int status = win32::EndChildWithin(pid, std::max<int>(0, static_cast<int>(left.count())));
    if (status == win32::kStillRunning || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

}  // namespace

namespace win32 {

std::vector<std::string> DialogProgramArguments(const std::string& program,
                                                const FolderPickRequest& request) {
    // The program is argv[0]. A title is added only when one was given, converted to UTF-8 without
    // failing on bad units.
    std::vector<std::string> args{program, "--file-selection", "--directory"};
    if (!request.title.empty())
        args.push_back("--title=" + Utf16ToUtf8Lenient(request.title));
    return args;
}

// Only the first line of output counts, with a trailing CR dropped. It must be absolute, so
// "/home/a/\n" gives "/home/a/", while "tmp" or an empty line counts as a cancel.
std::optional<std::wstring> DialogFolderPicker::Pick(const FolderPickRequest& request) {
    if (!DisplayPresent() || !ProgramFound(m_program))
        return std::nullopt;
    std::optional<std::string> output = RunForOutput(DialogProgramArguments(m_program, request), m_boundMs);
    if (!output)
        return std::nullopt;
    std::string line = output->substr(0, output->find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty() || line.front() != '/')
        return std::nullopt;
    return Utf8ToUtf16Lenient(line);
}

FolderPicker& DesktopFolderPicker() {
    // Built on the first call; an installed desktop picker takes its place without destroying it.
    static DialogFolderPicker picker;
    FolderPicker* installed = g_desktopPicker.load();
    return installed ? *installed : picker;
}

// Returns the previous picker so the caller can put it back.
FolderPicker* SetDesktopFolderPicker(FolderPicker* picker) {
    return g_desktopPicker.exchange(picker);
}

FolderPicker& CurrentFolderPicker() {
    FolderPicker* picker = g_picker.load();
    return picker ? *picker : DesktopFolderPicker();
}

FolderPicker* SetFolderPickerForTesting(FolderPicker* picker) {
    return g_picker.exchange(picker);
}

}  // namespace win32

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info) {
    if (!info)
        return nullptr;
    win32::FolderPickRequest request;
    request.owner = info->hwndOwner;
    // Null title and start folder become empty strings. request.owner, title and flags are passed
    // through unchanged.
    request.title = info->lpszTitle ? info->lpszTitle : L"";
    request.flags = info->ulFlags;
    request.startFolder = info->pszStartFolder ? info->pszStartFolder : L"";
    std::optional<std::wstring> path = win32::CurrentFolderPicker().Pick(request);
    // An empty answer counts as a cancel, and pszDisplayName is left untouched.
    if (!path || path->empty())
        return nullptr;
    if (info->pszDisplayName) {
        // The name is cut to MAX_PATH - 1 units, so with its terminator it always fits a MAX_PATH
        // buffer.
        const std::wstring name = DisplayNameOf(*path).substr(0, MAX_PATH - 1);
        std::memcpy(info->pszDisplayName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    }
    // The caller frees the list with CoTaskMemFree. If malloc fails, null is returned after the
    // display name was already written.
    return NewItemList(*path);
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path) {
    if (!path)
        return FALSE;
    // The buffer is cleared first, so every failure leaves an empty string behind.
    path[0] = L'\0';
    // Lengths of MAX_PATH or more are refused rather than cut. A 261-unit path is refused, while a
    // 259-unit path plus its terminator fills 260 units.
    if (!list || list->magic != kItemListMagic || list->length >= MAX_PATH)
        return FALSE;
    std::memcpy(path, list->path, (list->length + 1) * sizeof(wchar_t));
    return TRUE;
}

void CoTaskMemFree(void* memory) {
    // free(nullptr) does nothing, so freeing a null list is allowed.
    std::free(memory);
}
