// Toolhelp32 process snapshots, OpenProcess, TerminateProcess and CloseHandle over /proc.
#include "win32/process.h"


#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "win32/last_error.h"
#include "win32/utf16.h"

namespace win32 {
namespace {

uid_t RealUid() {
    return ::getuid();
}

ProcessSource g_source = {"/proc", &RealUid};

struct Snapshot {
    std::vector<PROCESSENTRY32W> entries;
    size_t next = 0;
};

struct ProcessHandle {
    pid_t pid = 0;
    int pidfd = -1;  // -1 when the kernel offers no pidfd: signals then go by pid
    ~ProcessHandle() {
        if (pidfd >= 0) {
            ::close(pidfd);
        }
    }
};

// The handles this file gives out (a HANDLE is the address of its object) and the closers
// of other kinds. Built on first use; never destroyed, as other threads may still close
// handles while the process exits.
struct Handles {
    std::mutex mutex;  // guards snapshots and processes, and the objects in them
    std::unordered_map<HANDLE, std::unique_ptr<Snapshot>> snapshots;
    std::unordered_map<HANDLE, std::unique_ptr<ProcessHandle>> processes;
    std::mutex closersMutex;  // guards closers
    std::vector<HandleCloser> closers;
};

Handles& TheHandles() {
    static Handles* handles = new Handles;
    return *handles;
}

std::string ProcPath(pid_t pid, const char* leaf) {
    return std::string(g_source.procRoot) + "/" + std::to_string(pid) + "/" + leaf;
}

struct Status {
    uid_t uid = 0;  // real uid
    DWORD parent = 0;
    DWORD threads = 0;
};

// False when the process does not exist (any more) or its status cannot be read.
bool ReadStatus(pid_t pid, Status& status) {
    std::ifstream in(ProcPath(pid, "status"));
    if (!in) {
        return false;
    }
    bool haveUid = false;
    std::string line;
    while (std::getline(in, line)) {
        unsigned long value = 0;
        if (std::sscanf(line.c_str(), "Uid: %lu", &value) == 1) {
            status.uid = static_cast<uid_t>(value);
            haveUid = true;
        } else if (std::sscanf(line.c_str(), "PPid: %lu", &value) == 1) {
            status.parent = static_cast<DWORD>(value);
        } else if (std::sscanf(line.c_str(), "Threads: %lu", &value) == 1) {
            status.threads = static_cast<DWORD>(value);
        }
    }
    return haveUid;
}

bool IsOwnProcess(pid_t pid) {
    Status status;
    return ReadStatus(pid, status) && status.uid == g_source.currentUid();
}

bool EndsWithExeIgnoringCase(const std::string& name) {
    if (name.size() < 4) {
        return false;
    }
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) {
        if (c >= 'A' && c <= 'Z') {
            c += 'a' - 'A';
        }
    }
    return tail == ".exe";
}

// The file name of the process's program, the Windows way (see process.h).
std::string ProgramName(pid_t pid) {
    std::string name;
    char target[4096];
    const ssize_t length = ::readlink(ProcPath(pid, "exe").c_str(), target, sizeof(target));
    if (length > 0 && static_cast<size_t>(length) < sizeof(target)) {
        name.assign(target, static_cast<size_t>(length));
        // The kernel marks a program file replaced or removed while it runs (an update).
        constexpr std::string_view kDeleted = " (deleted)";
        if (name.size() > kDeleted.size() && name.ends_with(kDeleted)) {
            name.resize(name.size() - kDeleted.size());
        }
        name = name.substr(name.find_last_of('/') + 1);
    } else {
        std::ifstream comm(ProcPath(pid, "comm"));
        std::getline(comm, name);
    }
    if (name.empty()) {
        return name;
    }
    if (!EndsWithExeIgnoringCase(name)) {
        name += ".exe";
    }
    return name;
}

bool ParsePid(const char* text, pid_t& pid) {
    if (*text == '\0') {
        return false;
    }
    long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || value > 0x3FFFFFFF) {
            return false;
        }
        value = value * 10 + (*p - '0');
    }
    pid = static_cast<pid_t>(value);
    return value > 0;
}

bool ListOwnProcesses(std::vector<PROCESSENTRY32W>& entries) {
    DIR* dir = ::opendir(g_source.procRoot);
    if (dir == nullptr) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    const uid_t uid = g_source.currentUid();
    while (const dirent* item = ::readdir(dir)) {
        pid_t pid = 0;
        Status status;
        if (!ParsePid(item->d_name, pid) || !ReadStatus(pid, status) || status.uid != uid) {
            continue;
        }
        PROCESSENTRY32W entry;
        entry.cntUsage = 1;
        entry.th32ProcessID = static_cast<DWORD>(pid);
        entry.cntThreads = status.threads;
        entry.th32ParentProcessID = status.parent;
        entry.pcPriClassBase = 8;  // normal priority
        std::wstring name;
        if (!Utf8ToUtf16(ProgramName(pid), name)) {
            name.clear();
        }
        const size_t units = std::min<size_t>(name.size(), MAX_PATH - 1);
        name.copy(entry.szExeFile, units);
        entry.szExeFile[units] = L'\0';
        entries.push_back(entry);
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const PROCESSENTRY32W& a, const PROCESSENTRY32W& b) {
                  return a.th32ProcessID < b.th32ProcessID;
              });
    return true;
}

BOOL NextEntry(HANDLE snapshot, PROCESSENTRY32W* entry, bool first) {
    if (entry == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Handles& handles = TheHandles();
    std::lock_guard<std::mutex> lock(handles.mutex);
    auto it = handles.snapshots.find(snapshot);
    if (it == handles.snapshots.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (entry->dwSize < sizeof(PROCESSENTRY32W)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    Snapshot& snap = *it->second;
    if (first) {
        snap.next = 0;
    }
    if (snap.next >= snap.entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *entry = snap.entries[snap.next++];
    return TRUE;
}

int PidfdOpen(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int PidfdSendSignal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

}  // namespace

const ProcessSource& DefaultProcessSource() {
    static const ProcessSource source = {"/proc", &RealUid};
    return source;
}

ProcessSource SetProcessSourceForTesting(const ProcessSource& source) {
    const ProcessSource previous = g_source;
    g_source = source;
    return previous;
}

void RegisterHandleCloser(HandleCloser closer) {
    Handles& handles = TheHandles();
    std::lock_guard<std::mutex> lock(handles.closersMutex);
    if (closer != nullptr && std::find(handles.closers.begin(), handles.closers.end(), closer) ==
                                 handles.closers.end()) {
        handles.closers.push_back(closer);
    }
}

}  // namespace win32

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD /*processId*/) {
    auto snapshot = std::make_unique<win32::Snapshot>();
    if ((flags & TH32CS_SNAPPROCESS) != 0 && !win32::ListOwnProcesses(snapshot->entries)) {
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = snapshot.get();
    win32::Handles& handles = win32::TheHandles();
    std::lock_guard<std::mutex> lock(handles.mutex);
    handles.snapshots.emplace(handle, std::move(snapshot));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) {
    return win32::NextEntry(snapshot, entry, true);
}

BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) {
    return win32::NextEntry(snapshot, entry, false);
}

HANDLE OpenProcess(DWORD /*access*/, BOOL /*inheritHandle*/, DWORD processId) {
    const pid_t pid = static_cast<pid_t>(processId);
    if (pid <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto process = std::make_unique<win32::ProcessHandle>();
    process->pid = pid;
    // Pin the process first, then check its owner: what was checked is what gets signalled.
    process->pidfd = win32::PidfdOpen(pid);
    if (process->pidfd < 0 && errno == ESRCH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    win32::Status status;
    if (!win32::ReadStatus(pid, status)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (status.uid != win32::g_source.currentUid()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    HANDLE handle = process.get();
    win32::Handles& handles = win32::TheHandles();
    std::lock_guard<std::mutex> lock(handles.mutex);
    handles.processes.emplace(handle, std::move(process));
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL TerminateProcess(HANDLE process, UINT /*exitCode*/) {
    win32::Handles& handles = win32::TheHandles();
    std::lock_guard<std::mutex> lock(handles.mutex);
    auto it = handles.processes.find(process);
    if (it == handles.processes.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const win32::ProcessHandle& target = *it->second;
    // Checked again: the program may have changed its user since OpenProcess.
    if (!win32::IsOwnProcess(target.pid)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const int rc = target.pidfd >= 0 ? win32::PidfdSendSignal(target.pidfd, SIGKILL)
                                     : ::kill(target.pid, SIGKILL);
    if (rc != 0) {
        SetLastError(ERROR_ACCESS_DENIED);  // gone (ESRCH) or not ours (EPERM)
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    win32::Handles& handles = win32::TheHandles();
    {
        std::unique_ptr<win32::Snapshot> snapshot;
        std::unique_ptr<win32::ProcessHandle> process;
        std::lock_guard<std::mutex> lock(handles.mutex);
        if (auto it = handles.snapshots.find(handle); it != handles.snapshots.end()) {
            snapshot = std::move(it->second);
            handles.snapshots.erase(it);
        } else if (auto pit = handles.processes.find(handle); pit != handles.processes.end()) {
            process = std::move(pit->second);
            handles.processes.erase(pit);
        }
        if (snapshot || process) {
            return TRUE;
        }
    }
    std::vector<win32::HandleCloser> closers;
    {
        std::lock_guard<std::mutex> lock(handles.closersMutex);
        closers = handles.closers;
    }
    for (win32::HandleCloser closer : closers) {
        if (closer(handle)) {
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

namespace win32 {

namespace {

// One process being ended: pinned by its pidfd (-1 where the kernel has none: then by pid).
struct Ending {
    pid_t pid = 0;
    int pidfd = -1;
    bool gone = false;
};

// Sends `signal` to the target when it still runs as this user; false when it could not be
// sent for another reason than that it has gone (then `gone` is set).
bool SignalOwn(Ending& target, int signal) {
    if (!IsOwnProcess(target.pid)) {
        target.gone = ::kill(target.pid, 0) != 0 && errno == ESRCH;
        return target.gone;
    }
    const int rc = target.pidfd >= 0 ? PidfdSendSignal(target.pidfd, signal)
                                     : ::kill(target.pid, signal);
    if (rc == 0) {
        return true;
    }
    target.gone = errno == ESRCH;
    return target.gone;
}

// Waits until every target with a pidfd has ended (its pidfd turns readable, for a child and a
// stranger alike) or `grace` has passed; marks those that ended. Targets without a pidfd cannot
// be watched: they are given the whole grace.
void AwaitEndings(std::vector<Ending>& targets, std::chrono::milliseconds grace) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        std::vector<pollfd> watched;
        std::vector<Ending*> owners;
        bool blind = false;
        for (Ending& target : targets) {
            if (target.gone) {
                continue;
            }
            if (target.pidfd < 0) {
                blind = true;
                continue;
            }
            watched.push_back(pollfd{target.pidfd, POLLIN, 0});
            owners.push_back(&target);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if ((watched.empty() && !blind) || left.count() <= 0) {
            return;
        }
        if (watched.empty()) {
            std::this_thread::sleep_for(left);  // only blind targets left: their grace
            return;
        }
        const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            return;
        }
        for (size_t i = 0; i < watched.size(); ++i) {
            if (watched[i].revents != 0) {
                owners[i]->gone = true;
            }
        }
    }
}

}  // namespace

EndedProcesses EndProcessesByName(const std::vector<std::wstring>& exeNames, DWORD graceMs) {
    return EndProcessesByName(exeNames, graceMs, {});
}

bool ReadProcessStartEnvironment(DWORD processId, std::vector<std::string>* entries) {
    const pid_t pid = static_cast<pid_t>(processId);
    if (pid <= 0 || entries == nullptr || !IsOwnProcess(pid)) {
        return false;
    }
    std::ifstream in(ProcPath(pid, "environ"), std::ios::binary);
    if (!in) {
        return false;
    }
    entries->clear();
    std::string entry;
    while (std::getline(in, entry, '\0')) {
        if (!entry.empty()) {
            entries->push_back(entry);
        }
    }
    // A process whose environment is closed to us reads as an error, not as an empty file.
    return !in.bad();
}

EndedProcesses EndProcessesByName(const std::vector<std::wstring>& exeNames, DWORD graceMs,
                                  const std::function<bool(DWORD processId)>& chosen) {
    EndedProcesses result;
    std::vector<PROCESSENTRY32W> entries;
    if (!ListOwnProcesses(entries)) {
        return result;
    }
    const pid_t self = ::getpid();
    std::vector<Ending> targets;
    for (const PROCESSENTRY32W& entry : entries) {
        const pid_t pid = static_cast<pid_t>(entry.th32ProcessID);
        if (pid == self || std::find(exeNames.begin(), exeNames.end(),
                                     std::wstring(entry.szExeFile)) == exeNames.end()) {
            continue;
        }
        Ending target;
        target.pid = pid;
        target.pidfd = PidfdOpen(pid);  // pinned first, then checked again before each signal
        if (target.pidfd < 0 && errno == ESRCH) {
            ++result.matched;
            continue;  // gone since the listing
        }
        // Asked once pinned: a process that took over a freed id is the one judged.
        if (chosen && !chosen(static_cast<DWORD>(pid))) {
            if (target.pidfd >= 0) {
                ::close(target.pidfd);
            }
            continue;
        }
        ++result.matched;
        targets.push_back(target);
    }
    // (1) Asked at once, all of them, so their ends run side by side.
    for (Ending& target : targets) {
        if (!SignalOwn(target, SIGTERM)) {
            ++result.failed;
            target.gone = true;  // not ours to end: not waited for
        }
    }
    // (2) One wait for all.
    AwaitEndings(targets, std::chrono::milliseconds(graceMs));
    // (3) Those still there are ended.
    for (Ending& target : targets) {
        if (!target.gone) {
            if (SignalOwn(target, SIGKILL) && !target.gone) {
                ++result.killed;
            } else if (!target.gone) {
                ++result.failed;
            }
        }
        if (target.pidfd >= 0) {
            ::close(target.pidfd);
        }
    }
    return result;
}

}  // namespace win32

namespace {

std::mutex g_exitHooksMutex;
std::vector<std::function<void()>> g_exitHooks;  // guarded by g_exitHooksMutex

}  // namespace

void ExitProcess(UINT exitCode) {
    std::vector<std::function<void()>> hooks;
    {
        std::lock_guard<std::mutex> lock(g_exitHooksMutex);
        hooks = g_exitHooks;
    }
    for (auto& hook : hooks)
        hook();
    std::fflush(nullptr);
    ::_exit(static_cast<int>(exitCode));
}

namespace win32 {

void AddExitProcessHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(g_exitHooksMutex);
    g_exitHooks.push_back(std::move(hook));
}

}  // namespace win32
