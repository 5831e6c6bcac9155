// Processes: kills by name, other users' processes, snapshots, and bad handles.
#include "win32/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "win32/testing/temp_dir.h"
#include "win32/last_error.h"

// Passed to posix_spawn so each sleeping child inherits this test process's environment.
extern char** environ;

namespace {

// A copy of sleep under the given name in dir, started to wait forever; killed and waited
// for at the end of the test whatever happened.
class SleepingChild {
public:
    // The copy's path is what the child's /proc exe link names, so ProgramName yields the test's
    // own name rather than "sleep". When spawning fails, m_pid is 0 and the tests' ASSERT_GT on
    // pid() stops them.
    SleepingChild(const win32::test::TempDir& dir, const std::string& name) {
        const std::string program = dir.Path(name);
        std::filesystem::copy_file("/bin/sleep", program);
        char arg0[] = "sleep";
        char arg1[] = "infinity";
        char* argv[] = {arg0, arg1, nullptr};
        // posix_spawn reports failure as a nonzero error number, not -1; resetting m_pid keeps the
        // destructor from signalling a pid that was never started.
        if (::posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
            m_pid = 0;
        }
    }
    // Skipped when m_pid is 0, which covers both a failed spawn and a child that WaitKilled has
    // already reaped.
    ~SleepingChild() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would kill and wait for the same pid a second time from its own destructor.
    SleepingChild(const SleepingChild&) = delete;
    SleepingChild& operator=(const SleepingChild&) = delete;

    pid_t pid() const { return m_pid; }

    // Waits for the child's end: true when SIGKILL ended it.
    bool WaitKilled() {
        int status = 0;
        // m_pid is cleared whatever waitpid returned, so the destructor no longer touches this id,
        // which the kernel may hand to another process once it is reaped.
        const bool waited = ::waitpid(m_pid, &status, 0) == m_pid;
        m_pid = 0;
        return waited && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // Still running (not ended, not a zombie).
    bool Running() const {
        int status = 0;
        // With WNOHANG, waitpid returns 0 only while the child still runs. An ended child returns
        // its pid (and is reaped by this call), so a zombie counts as not running.
        return m_pid > 0 && ::waitpid(m_pid, &status, WNOHANG) == 0;
    }

private:
    pid_t m_pid = 0;
};

// The random part of the folder's name: program names no other test uses, as tests run in
// parallel and as one user.
std::string Unique(const win32::test::TempDir& dir) {
    // The program names are built from the last six characters of this path.
    const std::string path = dir.Path();
    return path.substr(path.size() - 6);
}

// Walks a snapshot as a Windows caller would. dwSize must be set first, or Process32FirstW fails
// with ERROR_BAD_LENGTH. The loop ends when the cursor passes the last entry, which sets
// ERROR_NO_MORE_FILES. The entries come back sorted by pid.
std::vector<PROCESSENTRY32W> Snapshot() {
    std::vector<PROCESSENTRY32W> entries;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    EXPECT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        entries.push_back(entry);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(CloseHandle(snapshot));
    return entries;
}

// The main panel's way of ending the players: every process with the exact program name.
bool KillProcessByName(const std::wstring& exeName) {
    // The comparison is exact and case-sensitive. The first failed open or terminate returns false
    // and leaves later matches running. True needs at least one match, all of them ended.
    bool matched = false;
    for (const PROCESSENTRY32W& entry : Snapshot()) {
        if (exeName != entry.szExeFile) {
            continue;
        }
        matched = true;
        HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, entry.th32ProcessID);
        if (process == nullptr) {
            return false;
        }
        const BOOL ended = TerminateProcess(process, 0);
        CloseHandle(process);
        if (!ended) {
            return false;
        }
    }
    return matched;
}

// The return value of Utf8ToUtf16 is ignored here; the test names are plain ASCII.
std::wstring Wide(const std::string& text) {
    std::wstring wide;
    win32::Utf8ToUtf16(text, wide);
    return wide;
}

TEST(ProcessTest, KillByNameEndsOnlyThatProgram) {
    win32::test::TempDir dir("oxla_shell");
    const std::string player = "OxlaPlayerProbe_" + Unique(dir);
    const std::string other = "OxlaOtherProbe_" + Unique(dir);
    // The file without ".exe" and the file with it both match player + ".exe", because ProgramName
    // appends ".exe" only when the name lacks it.
    SleepingChild first(dir, player);
    SleepingChild second(dir, player + ".exe");
    SleepingChild bystander(dir, other);
    ASSERT_GT(first.pid(), 0);
    ASSERT_GT(second.pid(), 0);
    ASSERT_GT(bystander.pid(), 0);

    // Both files, with and without ".exe", are listed under the Windows name.
    int listed = 0;
    for (const PROCESSENTRY32W& entry : Snapshot()) {
        const pid_t pid = static_cast<pid_t>(entry.th32ProcessID);
        if (pid == first.pid() || pid == second.pid()) {
            EXPECT_EQ(std::wstring(entry.szExeFile), Wide(player + ".exe"));
            // posix_spawn made these children of this process, so PPid in their status is
            // getpid(). One thread each, as sleep runs single-threaded.
            EXPECT_EQ(entry.th32ParentProcessID, static_cast<DWORD>(::getpid()));
            EXPECT_EQ(entry.cntThreads, 1u);
            ++listed;
        }
    }
    EXPECT_EQ(listed, 2);

    EXPECT_TRUE(KillProcessByName(Wide(player + ".exe")));
    // TerminateProcess sends SIGKILL, which WaitKilled checks for.
    EXPECT_TRUE(first.WaitKilled());
    EXPECT_TRUE(second.WaitKilled());
    EXPECT_TRUE(bystander.Running());
    // Nothing left of that name.
    EXPECT_FALSE(KillProcessByName(Wide(player + ".exe")));
}

TEST(ProcessTest, AnotherUsersProcessIsNeitherListedNorSignalled) {
    win32::test::TempDir dir("oxla_shell");
    const std::string name = "OxlaUserProbe_" + Unique(dir);
    SleepingChild child(dir, name);
    ASSERT_GT(child.pid(), 0);

    // Seen from another uid, the child belongs to someone else.
    win32::ProcessSource source = win32::DefaultProcessSource();
    // Every process of the real user now reads as another user's, so ListOwnProcesses skips the
    // child. OpenProcess pins the process, reads its status and refuses on the uid comparison.
    source.currentUid = [] { return static_cast<uid_t>(::getuid() + 4242); };
    const win32::ProcessSource previous = win32::SetProcessSourceForTesting(source);
    for (const PROCESSENTRY32W& entry : Snapshot()) {
        EXPECT_NE(entry.th32ProcessID, static_cast<DWORD>(child.pid()));
    }
    EXPECT_FALSE(KillProcessByName(Wide(name + ".exe")));
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(child.pid())), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // A handle opened as the owner is refused once the process counts as another user's.
    win32::SetProcessSourceForTesting(previous);
    // Opened under the real uid, then judged under the fake one. TerminateProcess's second owner
    // check refuses with ERROR_ACCESS_DENIED before sending any signal.
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(child.pid()));
    ASSERT_NE(process, nullptr);
    win32::SetProcessSourceForTesting(source);
    EXPECT_FALSE(TerminateProcess(process, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Restored before CloseHandle, which does no owner check, so later tests read the real source.
    win32::SetProcessSourceForTesting(previous);
    EXPECT_TRUE(CloseHandle(process));
    EXPECT_TRUE(child.Running());
}

// The process source for the life of this object: the one before it comes back when it goes, so
// no later test reads a fake /proc that is gone.
class ScopedProcessSource {
public:
    // SetProcessSourceForTesting returns the source it replaces, which the destructor puts back.
    explicit ScopedProcessSource(const win32::ProcessSource& source)
        : m_previous(win32::SetProcessSourceForTesting(source)) {}
    ~ScopedProcessSource() { win32::SetProcessSourceForTesting(m_previous); }
    ScopedProcessSource(const ScopedProcessSource&) = delete;
    ScopedProcessSource& operator=(const ScopedProcessSource&) = delete;

private:
    win32::ProcessSource m_previous;
};

// A /proc of our own making: its status files name the owner.
class FakeProc {
public:
    // Writes a status with PPid 7 and Threads 3, and the uid four times; ReadStatus's "Uid: %lu"
    // scan takes only the first. readlink reads the link text, so the exe target need not exist.
    // An empty exeTarget leaves no link, forcing the comm fallback.
    void Add(pid_t pid, uid_t uid, const std::string& exeTarget, const std::string& comm) {
        const std::string folder = m_dir.Path(std::to_string(pid));
        std::filesystem::create_directory(folder);
        std::ofstream(folder + "/status") << "Name:\tx\nPPid:\t7\nUid:\t" << uid << "\t" << uid
                                          << "\t" << uid << "\t" << uid << "\nThreads:\t3\n";
        if (!exeTarget.empty()) {
            std::filesystem::create_symlink(exeTarget, folder + "/exe");
        }
        std::ofstream(folder + "/comm") << comm << "\n";
    }
    // Points into m_root, so this object must outlive any source that uses it. Declaring it before
    // the ScopedProcessSource ensures that.
    const char* root() const { return m_root.c_str(); }

private:
    win32::test::TempDir m_dir{"oxla_shell"};
    // Initialized after m_dir because m_dir is declared first.
    std::string m_root = m_dir.Path();
};

// Pid 30 keeps ".EXE", since the suffix check ignores case. Pid 40 gains ".exe". Pid 50 loses "
// (deleted)". Pid 60 has no exe link and falls back to comm. Pid 80 keeps only the part after the
// last slash, one UTF-16 unit once converted.
TEST(ProcessTest, SnapshotNamesFollowTheWindowsRule) {
    FakeProc proc;
    const uid_t me = ::getuid();
    proc.Add(40, me, "/opt/oxla/ruzurizo/TrelixPlayer", "TrelixPlayer");
    proc.Add(30, me, "/opt/oxla/ruzurizo/TrelixPlayer.EXE", "TrelixPlayer.E");
    proc.Add(50, me, "/opt/oxla/OxlaForm (deleted)", "OxlaForm");
    proc.Add(60, me, "", "ccrplayer");                                    // exe unreadable: comm
    proc.Add(70, me + 1, "/opt/other/TrelixPlayer", "TrelixPlayer");      // another user's
    proc.Add(80, me, "/opt/\xE8\xAF\xBE\xE7\xA8\x8B/\xE8\xAF\xBE", "x");  // "课程/课"
    // "self" fails ParsePid. "90" has no status file, so ReadStatus fails. Neither is listed.
    std::filesystem::create_directory(std::string(proc.root()) + "/self");
    std::filesystem::create_directory(std::string(proc.root()) + "/90");  // gone meanwhile

    win32::ProcessSource source = win32::DefaultProcessSource();
    source.procRoot = proc.root();
    ScopedProcessSource scopedSource(source);
    const std::vector<PROCESSENTRY32W> entries = Snapshot();
    // Six entries were added; pid 70 has another uid, which leaves 5, sorted by pid.
    ASSERT_EQ(entries.size(), 5u);
    const std::pair<DWORD, std::wstring> expected[] = {
        {30, L"TrelixPlayer.EXE"}, {40, L"TrelixPlayer.exe"}, {50, L"OxlaForm.exe"},
        {60, L"ccrplayer.exe"},    {80, L"\u8BFE.exe"},
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].th32ProcessID, expected[i].first);
        EXPECT_EQ(std::wstring(entries[i].szExeFile), expected[i].second);
        EXPECT_EQ(entries[i].th32ParentProcessID, 7u);
        EXPECT_EQ(entries[i].cntThreads, 3u);
    }
}

TEST(ProcessTest, OwnerIsCheckedBeforeAnySignal) {
    // A real child that the /proc in use says belongs to someone else: refused, untouched.
    win32::test::TempDir dir("oxla_shell");
    SleepingChild child(dir, "OxlaOwnerProbe_" + Unique(dir));
    ASSERT_GT(child.pid(), 0);
    FakeProc proc;
    // The pidfd is opened on the real child through the kernel, but the owner is read from the
    // fake /proc, which says uid + 1. So the refusal comes before any signal.
    proc.Add(child.pid(), ::getuid() + 1, dir.Path("x"), "x");
    win32::ProcessSource source = win32::DefaultProcessSource();
    source.procRoot = proc.root();
    ScopedProcessSource scopedSource(source);
    EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(child.pid())), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(child.Running());
}

TEST(ProcessTest, BadHandlesAndArgumentsGiveErrors) {
    PROCESSENTRY32W entry;
    // Null is in neither handle map. INVALID_HANDLE_VALUE is not a process handle. No registered
    // closer accepts null. A pid of 0 fails the pid <= 0 check.
    EXPECT_FALSE(Process32FirstW(nullptr, &entry));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(TerminateProcess(INVALID_HANDLE_VALUE, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    // One byte short. The size is checked after the handle lookup, so this reports
    // ERROR_BAD_LENGTH, not an invalid handle.
    entry.dwSize = sizeof(entry) - 1;
    EXPECT_FALSE(Process32FirstW(snapshot, &entry));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
    EXPECT_FALSE(Process32FirstW(snapshot, nullptr));
    // The snapshot is only in the snapshot map, so the process lookup misses.
    EXPECT_FALSE(TerminateProcess(snapshot, 0));  // not a process handle
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // The snapshot lists this very process.
    entry.dwSize = sizeof(entry);
    bool self = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        self = self || entry.th32ProcessID == static_cast<DWORD>(::getpid());
    }
    EXPECT_TRUE(self);
    EXPECT_TRUE(CloseHandle(snapshot));
    // The first close erased the handle, so the second call falls through to the closers, which
    // all refuse.
    EXPECT_FALSE(CloseHandle(snapshot));  // closed twice
    EXPECT_FALSE(Process32NextW(snapshot, &entry));

    // A snapshot without processes; a /proc that cannot be read.
    snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Process32FirstW(snapshot, &entry));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    CloseHandle(snapshot);
    win32::ProcessSource source = win32::DefaultProcessSource();
    source.procRoot = "/nonexistent/proc";
    ScopedProcessSource scopedSource(source);
    // opendir fails, and SetLastErrorFromErrno turns its errno into the code expected here.
    EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(ProcessTest, ProcessGoneBeforeItIsOpenedOrEnded) {
    win32::test::TempDir dir("oxla_shell");
    SleepingChild child(dir, "OxlaGoneProbe_" + Unique(dir));
    const pid_t pid = child.pid();
    ASSERT_GT(pid, 0);
    // The handle pins the child while it runs. Once the child is reaped, TerminateProcess's owner
    // check finds no status and answers ERROR_ACCESS_DENIED.
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(process, nullptr);
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(child.WaitKilled());  // reaped: the id is free
    EXPECT_FALSE(TerminateProcess(process, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The handle is still in the process map, so closing it succeeds even though its process has
    // gone.
    EXPECT_TRUE(CloseHandle(process));
    // Reopening fails at pidfd_open with ESRCH, or else at the status read; both give
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

BOOL g_closed = FALSE;
int g_token = 0;

// Returns FALSE for any handle but &g_token, so CloseHandle moves on to the next registered
// closer.
BOOL CloseToken(HANDLE handle) {
    if (handle != &g_token) {
        return FALSE;
    }
    g_closed = TRUE;
    return TRUE;
}

TEST(ProcessTest, RegisteredClosersCloseTheirOwnHandles) {
    win32::RegisterHandleCloser(&CloseToken);
    // RegisterHandleCloser skips a closer already in the list.
    win32::RegisterHandleCloser(&CloseToken);  // a no-op
    EXPECT_TRUE(CloseHandle(&g_token));
    EXPECT_TRUE(g_closed);
    int other = 0;
    // No map or closer knows this address, so CloseHandle reports ERROR_INVALID_HANDLE. Nothing
    // here removes CloseToken, so it stays registered for later tests.
    EXPECT_FALSE(CloseHandle(&other));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ProcessDeathTest, ExitProcessEndsAtOnceWithTheCode) {
    // EXPECT_EXIT runs the call in a child process. ExitProcess runs its hooks, flushes stdio and
    // calls _exit with 7, skipping atexit handlers and static destructors.
    EXPECT_EXIT(ExitProcess(7), ::testing::ExitedWithCode(7), "");
}

}  // namespace
