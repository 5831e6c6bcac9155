// Sign-on pages (see signon_page.h).
#include "signon_page.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "client_log.h"
#include "pathsearch/file_address.h"
#include "pathsearch/run_name.h"
#include "win32/clock.h"
#include "win32/percent_decode.h"
#include "win32/process.h"
#include "win32/timer.h"
#include "win32/write_all.h"

namespace {

constexpr char kRuntimeFolderName[] = "oxla-pages";
constexpr char kPagePrefix[] = "signon-";
constexpr char kPageSuffix[] = ".html";

struct Page {
    std::string path;
    ULONGLONG writtenMs;  // tick clock
};

// The pages written and the folder made for them. Never destroyed: the exit handlers read it
// after static destructors may have run.
struct PageState {
    std::mutex mutex;  // guards the members below
    std::vector<Page> pages;
    std::string madeFolder;   // the temporary folder this process made; empty: none
    std::string sweptFolder;  // the runtime folder whose leftovers were removed once
};

PageState& State() {
    static PageState* state = new PageState;
    return *state;
}

// The calling thread's removal timer (a thread timer id); 0: none set.
thread_local UINT_PTR t_removalTimer = 0;

std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A real folder (lstat: not a link) owned by this user, closed to group and others.
bool IsPrivateFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// `path` made 0700 when missing; true when it then is a private folder of ours.
bool EnsurePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        LOG_WARNING << "cannot make the page folder [" << path << "], errno " << errno;
        return false;
    }
    if (!IsPrivateFolder(path)) {
        LOG_WARNING << "the page folder [" << path << "] is not a private folder of this user";
        return false;
    }
    return true;
}

std::string RuntimePageFolder() {
    const char* runtime = ::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') {
        return {};
    }
    std::string base = runtime;
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    // The XDG rules demand the runtime folder be the user's own and 0700; one that is not is
    // not used at all (another user could read or replace what is made in it).
    if (!IsPrivateFolder(base)) {
        return {};
    }
    const std::string folder = base + "/" + kRuntimeFolderName;
    return EnsurePrivateFolder(folder) ? folder : std::string();
}

enum class Writer { kUnnamed, kAlive, kDead };

// The run named at the start of `rest` ("<pid>-<start time>-...", pathsearch/run_name.h): alive
// while a process with that pid and start time runs (a zombie has ended), unless it is
// `crashedRun`, the run that crashed and started this one, which ends as soon as it has. A name
// that carries no run is unnamed.
Writer WriterOf(std::string_view rest, const std::string& crashedRun) {
    pid_t pid = 0;
    std::string start;
    if (!pathsearch::ParseRunTag(rest, &pid, &start)) {
        return Writer::kUnnamed;
    }
    if (!crashedRun.empty() && crashedRun == std::to_string(pid) + "-" + start) {
        return Writer::kDead;
    }
    return pathsearch::RunIsAlive(pid, start) ? Writer::kAlive : Writer::kDead;
}

// Removes, in the folder open as `dirFd`, the pages of runs that are gone: a page named after
// a dead run, and one with no run in its name (written before pages carried it) whose time
// has passed. Pages of a live run, this one's among them, stay. Returns the entries left.
int RemoveDeadPagesIn(int dirFd, const std::string& crashedRun) {
    const int listFd = ::dup(dirFd);
    DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (dir == nullptr) {
        if (listFd >= 0) {
            ::close(listFd);
        }
        return 1;
    }
    const time_t now = ::time(nullptr);
    int left = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        ++left;
        if (name.rfind(kPagePrefix, 0) != 0) {
            continue;
        }
        struct stat info {};
        if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            S_ISDIR(info.st_mode)) {
            continue;
        }
        const Writer writer =
            WriterOf(std::string_view(name).substr(sizeof(kPagePrefix) - 1), crashedRun);
        const bool expired = now - info.st_mtime > static_cast<time_t>(kSignOnPageLifeMs / 1000);
        if ((writer == Writer::kDead || (writer == Writer::kUnnamed && expired)) &&
            ::unlinkat(dirFd, name.c_str(), 0) == 0) {
            --left;
        }
    }
    ::closedir(dir);
    return left;
}

// `path` opened as a folder (never through a link) when it is a private folder of ours: owned
// by this user, no access for group or others. -1 otherwise.
int OpenPrivateFolder(int atFd, const char* path) {
    const int fd = ::openat(atFd, path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The page files a dead run left in the runtime page folder `folder`.
void RemoveDeadPagesInFolder(const std::string& folder, const std::string& crashedRun) {
    const int fd = OpenPrivateFolder(AT_FDCWD, folder.c_str());
    if (fd >= 0) {
        RemoveDeadPagesIn(fd, crashedRun);
        ::close(fd);
    }
}

// The folders dead runs made in the temporary area `base`: each private folder of ours named
// "oxla-pages-<pid>-<start time>-XXXXXX" after a run that is gone loses its pages and goes when
// nothing else is in it. An unnamed one (made before folders carried the run) goes once it is
// empty of pages and untouched for a page's life.
void RemoveDeadRunFolders(const std::string& base, const std::string& crashedRun) {
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr) {
        return;
    }
    const std::string prefix = std::string(kRuntimeFolderName) + "-";
    const std::string own = prefix + pathsearch::OwnRunTag() + "-";
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(prefix, 0) != 0 || name.rfind(own, 0) == 0) {
            continue;
        }
        const Writer writer = WriterOf(std::string_view(name).substr(prefix.size()), crashedRun);
        if (writer == Writer::kAlive) {
            continue;
        }
        const int fd = OpenPrivateFolder(::dirfd(dir), name.c_str());
        if (fd < 0) {
            continue;  // another user's, open to others, or a link: not ours to touch
        }
        const int left = RemoveDeadPagesIn(fd, crashedRun);
        struct stat info {};
        const bool untouched = ::fstat(fd, &info) == 0 &&
                               now - info.st_mtime > static_cast<time_t>(kSignOnPageLifeMs / 1000);
        ::close(fd);
        if (left == 0 && (writer == Writer::kDead || untouched)) {
            ::unlinkat(::dirfd(dir), name.c_str(), AT_REMOVEDIR);
        }
    }
    ::closedir(dir);
}

// The temporary area folders are made in: $TMPDIR when absolute, else /tmp; no trailing "/".
std::string TemporaryBase() {
    const char* tmp = ::getenv("TMPDIR");
    std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    return base;
}

// The runtime page folder's dead pages, once per folder in this process.
void RemoveLeftoversOnce(PageState& state, const std::string& folder) {
    if (state.sweptFolder == folder) {
        return;
    }
    state.sweptFolder = folder;
    RemoveDeadPagesInFolder(folder, {});
}

// The temporary folder of this process; made when missing or no longer private. Locked.
std::string TemporaryPageFolderLocked(PageState& state) {
    if (!state.madeFolder.empty() && IsPrivateFolder(state.madeFolder)) {
        return state.madeFolder;
    }
    const std::string base = TemporaryBase();
    // The run's name in it lets a later start tell that this run is gone (a kill leaves it).
    std::string name = base + "/" + kRuntimeFolderName + "-" + pathsearch::OwnRunTag() + "-XXXXXX";
    if (::mkdtemp(name.data()) == nullptr) {  // 0700, a name nobody can guess
        LOG_WARNING << "cannot make a page folder in [" << base << "], errno " << errno;
        return {};
    }
    state.madeFolder = name;
    return name;
}

std::string RandomName() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof(bytes)) {
        const ssize_t n = ::getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return {};
        }
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string name = kPagePrefix + pathsearch::OwnRunTag() + "-";
    for (const unsigned char byte : bytes) {
        name += kHex[byte >> 4];
        name += kHex[byte & 15];
    }
    return name + kPageSuffix;
}

// The new page's path, written; empty on failure (logged).
std::string WritePageFile(const std::string& folder, const std::string& address) {
    const std::string name = RandomName();
    if (name.empty()) {
        LOG_ERROR << "no random name for a sign-on page, errno " << errno;
        return {};
    }
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        LOG_ERROR << "cannot create the sign-on page [" << path << "], errno " << errno;
        return {};
    }
    const bool written = win32::WriteAll(fd, SignOnPageHtml(address)) == 0;
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        LOG_ERROR << "cannot write the sign-on page [" << path << "], errno " << writeError;
        ::unlink(path.c_str());
        return {};
    }
    return path;
}

void RemoveAllAtExit() {
    RemoveAllSignOnPages();
}

void InstallExitHandlersOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::atexit(&RemoveAllAtExit);
        win32::AddExitProcessHook(&RemoveAllAtExit);
    });
}

void OnRemovalTimer(HWND, UINT, UINT_PTR, DWORD);

// Sets the calling thread's removal timer to the next page's time, or stops it when no page is
// left.
void SetRemovalTimer(ULONGLONG dueInMs) {
    if (dueInMs == 0) {
        if (t_removalTimer != 0) {
            KillTimer(nullptr, t_removalTimer);
            t_removalTimer = 0;
        }
        return;
    }
    const UINT elapse = static_cast<UINT>(std::min<ULONGLONG>(dueInMs, USER_TIMER_MAXIMUM));
    t_removalTimer = SetTimer(nullptr, t_removalTimer, elapse, &OnRemovalTimer);
}

void OnRemovalTimer(HWND, UINT, UINT_PTR, DWORD) {
    SetRemovalTimer(RemoveExpiredSignOnPages());
}

}  // namespace

std::string SignOnPageHtml(const std::string& address) {
    const std::string target = HtmlEscape(address);
    // The script takes the address from the link, so that it is written (and escaped) one way.
    return "<!DOCTYPE html>\n"
           "<html><head><meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"refresh\" content=\"0;url=" +
           target +
           "\">\n"
           "<title>Oxla</title></head>\n"
           "<body><a id=\"signon\" href=\"" +
           target +
           "\">Oxla</a>\n"
           "<script>location.replace(document.getElementById(\"signon\").href);</script>\n"
           "</body></html>\n";
}

std::string SignOnPageFolder() {
    std::string folder = RuntimePageFolder();
    PageState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!folder.empty()) {
        RemoveLeftoversOnce(state, folder);
        return folder;
    }
    return TemporaryPageFolderLocked(state);
}

void RemoveDeadRunsSignOnPages(const std::string& crashedRun) {
    const char* runtime = ::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        std::string base = runtime;
        while (base.size() > 1 && base.back() == '/') {
            base.pop_back();
        }
        if (IsPrivateFolder(base)) {
            const std::string folder = base + "/" + kRuntimeFolderName;
            PageState& state = State();
            std::lock_guard<std::mutex> lock(state.mutex);
            state.sweptFolder = folder;
            RemoveDeadPagesInFolder(folder, crashedRun);
        }
    }
    RemoveDeadRunFolders(TemporaryBase(), crashedRun);
}

std::string WriteSignOnPage(const std::string& address) {
    InstallExitHandlersOnce();
    RemoveExpiredSignOnPages();
    const std::string folder = SignOnPageFolder();
    if (folder.empty()) {
        LOG_ERROR << "no private folder for the sign-on page: the page is not opened";
        return {};
    }
    const std::string path = WritePageFile(folder, address);
    if (path.empty()) {
        return {};
    }
    {
        PageState& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        state.pages.push_back({path, GetTickCount64()});
    }
    SetRemovalTimer(RemoveExpiredSignOnPages());
    return pathsearch::FileAddress(path);
}

ULONGLONG RemoveExpiredSignOnPages() {
    const ULONGLONG now = GetTickCount64();
    PageState& state = State();
    std::vector<std::string> expired;
    ULONGLONG next = 0;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        std::erase_if(state.pages, [&](const Page& page) {
            const ULONGLONG age = now - page.writtenMs;
            if (age >= kSignOnPageLifeMs) {
                expired.push_back(page.path);
                return true;
            }
            const ULONGLONG left = kSignOnPageLifeMs - age;
            next = next == 0 ? left : std::min(next, left);
            return false;
        });
    }
    for (const std::string& path : expired) {
        ::unlink(path.c_str());
    }
    return next;
}

void RemoveAllSignOnPages() {
    PageState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const Page& page : state.pages) {
        ::unlink(page.path.c_str());
    }
    state.pages.clear();
    if (!state.madeFolder.empty()) {
        ::rmdir(state.madeFolder.c_str());  // only when empty: nothing else is removed
        state.madeFolder.clear();
    }
}

std::string PathOfFileAddress(const std::string& fileAddress) {
    constexpr std::string_view kScheme = "file://";
    if (fileAddress.rfind(kScheme, 0) != 0) {
        return {};
    }
    const std::string path =
        win32::PercentDecode(std::string_view(fileAddress).substr(kScheme.size()));
    return path.empty() || path.front() != '/' ? std::string() : path;
}

void ResetSignOnPagesForTesting() {
    RemoveAllSignOnPages();
    SetRemovalTimer(0);
    PageState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.sweptFolder.clear();
}
