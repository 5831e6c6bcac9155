// Folders private to the user in the temporary area (see private_folder.h).
#include "pathsearch/private_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "diag/diag.h"
#include "pathsearch/run_name.h"

namespace pathsearch {
namespace {

constexpr char kPrefix[] = "oxla-";
constexpr size_t kRandomPart = 6;     // mkdtemp's "XXXXXX"
constexpr int kRemoveDepth = 16;      // folder levels a dead run's folder is removed through
constexpr int kLockRetryMs = 10;

// What one process chose for one area. Never destroyed (exit handlers may ask for a folder).
struct AreaChoice {
    std::string userFolder;                         // "" until chosen
    std::map<std::string, std::string> runFolders;  // name -> this run's own folder
    bool swept = false;                             // the dead runs' folders were removed
    bool toldTaken = false;                         // the taken usual name was said
};

struct ProcessChoices {
    std::mutex mutex;  // guards the members below
    pid_t pid = 0;     // the process they were made for: a forked child chooses again
    std::map<std::string, AreaChoice> areas;
};

ProcessChoices& Choices() {
    static auto* choices = new ProcessChoices;
    return *choices;
}

bool IsPrivate(const struct stat& info) {
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

bool IsPrivateFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && IsPrivate(info);
}

bool IsRandomPart(std::string_view text) {
    return text.size() == kRandomPart && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

// "oxla-<uid>-XXXXXX": a user's folder made when the usual name was taken.
bool IsUserFolderName(std::string_view name, const std::string& uidHead) {
    return name.size() == uidHead.size() + kRandomPart && name.substr(0, uidHead.size()) == uidHead &&
           IsRandomPart(name.substr(uidHead.size()));
}

// "oxla-<name>-<pid>-<start time>-XXXXXX": a run's own folder; its run in `pid`, `start`.
bool ParseRunFolderName(std::string_view name, pid_t* pid, std::string* start) {
    const size_t prefix = sizeof(kPrefix) - 1;
    if (name.size() < prefix + kRandomPart + 6 || name.substr(0, prefix) != kPrefix ||
        !IsRandomPart(name.substr(name.size() - kRandomPart)) ||
        name[name.size() - kRandomPart - 1] != '-') {
        return false;
    }
    const std::string_view rest = name.substr(prefix, name.size() - prefix - kRandomPart);
    // rest is "<name>-<pid>-<start time>-": the run is the last two numbers.
    const size_t startDash = rest.rfind('-', rest.size() - 2);
    const size_t pidDash = startDash == 0 || startDash == std::string_view::npos
                               ? std::string_view::npos
                               : rest.rfind('-', startDash - 1);
    return pidDash != std::string_view::npos && pidDash > 0 &&
           ParseRunTag(rest.substr(pidDash + 1), pid, start);
}

// A listing of the folder open as `fd` on a descriptor of its own (closedir closes that one,
// never `fd`); null when it cannot be had.
DIR* ListingOf(int fd) {
    const int listFd = ::dup(fd);
    DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (dir == nullptr && listFd >= 0) {
        ::close(listFd);
    }
    return dir;
}

// Everything in the folder open as `fd`, links and files removed, never followed. Folders
// deeper than kRemoveDepth stay (and so do the folders above them).
void EmptyFolder(int fd, int depth) {
    DIR* dir = ListingOf(fd);
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || ::unlinkat(fd, entry->d_name, 0) == 0 ||
            errno != EISDIR || depth >= kRemoveDepth) {
            continue;
        }
        const int inner =
            ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner >= 0) {
            EmptyFolder(inner, depth + 1);
            ::close(inner);
            ::unlinkat(fd, entry->d_name, AT_REMOVEDIR);
        }
    }
    ::closedir(dir);
}

// The entries of the folder open as `areaFd`, each told by name with what lstat shows of it.
void ForEachEntry(int areaFd, const std::function<void(const char*, const struct stat&)>& visit) {
    DIR* dir = ListingOf(areaFd);
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info {};
        if (::strncmp(entry->d_name, kPrefix, sizeof(kPrefix) - 1) == 0 &&
            ::fstatat(areaFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            visit(entry->d_name, info);
        }
    }
    ::closedir(dir);
}

int OpenArea(const std::string& area) {
    return ::open(area.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Whether a name in the area `info` describes can be given to a folder by nobody but this
// user and root: the area is theirs, and others may not write it or it is sticky (where only
// an entry's owner, the area's and root rename or remove an entry). Elsewhere the area's owner,
// or anyone who may write it, can rename the user's own folder to a dead run's name.
bool NamesAreTheUsers(const struct stat& info) {
    return (info.st_uid == ::geteuid() || info.st_uid == 0) &&
           ((info.st_mode & 022) == 0 || (info.st_mode & S_ISVTX) != 0);
}

// The folders of this user's runs that are gone, with everything in them. Each is opened
// without following a link and checked again through its descriptor, so a name swapped after
// the scan is not removed through. In an area where someone else can rename the user's folders
// a name proves nothing: nothing is removed there (said through the diagnostic sink).
void RemoveDeadRunFolders(const std::string& area) {
    const int areaFd = OpenArea(area);
    if (areaFd < 0) {
        return;
    }
    struct stat areaInfo {};
    if (::fstat(areaFd, &areaInfo) != 0 || !NamesAreTheUsers(areaInfo)) {
        diag::Reportf("pathsearch",
                      "%s belongs to uid %u or others may rename what is in it: the folders of "
                      "runs that are gone are left there",
                      area.c_str(), static_cast<unsigned>(areaInfo.st_uid));
        ::close(areaFd);
        return;
    }
    std::vector<std::string> dead;
    ForEachEntry(areaFd, [&](const char* name, const struct stat& info) {
        pid_t pid = 0;
        std::string start;
        if (IsPrivate(info) && ParseRunFolderName(name, &pid, &start) && !RunIsAlive(pid, start)) {
            dead.emplace_back(name);
        }
    });
    for (const std::string& name : dead) {
        const int fd =
            ::openat(areaFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};
        if (fd < 0) {
            continue;
        }
        if (::fstat(fd, &info) == 0 && IsPrivate(info)) {
            EmptyFolder(fd, 0);
            ::unlinkat(areaFd, name.c_str(), AT_REMOVEDIR);
        }
        ::close(fd);
    }
    ::close(areaFd);
}

// The user's folder made when the usual name was taken: the first by name of those in the area.
std::string FindUserFolder(const std::string& area) {
    const int areaFd = OpenArea(area);
    if (areaFd < 0) {
        return {};
    }
    const std::string uidHead = std::string(kPrefix) + std::to_string(::geteuid()) + "-";
    std::string first;
    ForEachEntry(areaFd, [&](const char* name, const struct stat& info) {
        if (IsPrivate(info) && IsUserFolderName(name, uidHead) && (first.empty() || name < first)) {
            first = name;
        }
    });
    ::close(areaFd);
    return first.empty() ? first : area + "/" + first;
}

// An exclusive flock(2) on the area folder while it is held: what the user's processes take to
// make the user's folder one at a time. Waits at most kAreaLockWaitMs for it.
class AreaLock {
public:
    explicit AreaLock(const std::string& area) : m_fd(OpenArea(area)) {
        for (int waitedMs = 0; m_fd >= 0;) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
                return;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EWOULDBLOCK || waitedMs >= kAreaLockWaitMs) {
                diag::Reportf("pathsearch",
                              "the lock of %s was not had (errno %d, %d ms): the user's folder "
                              "is made without it",
                              area.c_str(), errno, waitedMs);
                return;
            }
            const timespec pause{0, kLockRetryMs * 1000000L};
            ::nanosleep(&pause, nullptr);
            waitedMs += kLockRetryMs;
        }
    }
    ~AreaLock() {
        if (m_fd >= 0) {
            ::close(m_fd);  // lets the lock go
        }
    }
    AreaLock(const AreaLock&) = delete;
    AreaLock& operator=(const AreaLock&) = delete;

private:
    int m_fd;
};

// The user's folder in `area` (see the header's (1)-(3)); empty when none can be had. Locked.
std::string ChooseUserFolderLocked(AreaChoice& choice, const std::string& area) {
    const std::string usual = area + "/" + kPrefix + std::to_string(::geteuid());
    std::string found = FindUserFolder(area);  // (1)
    if (found.empty()) {
        if (EnsurePrivateFolder(usual)) {  // (2)
            return usual;
        }
        AreaLock lock(area);  // (3)
        found = FindUserFolder(area);
        if (found.empty()) {
            std::string made = usual + "-XXXXXX";
            if (::mkdtemp(made.data()) == nullptr) {  // 0700
                diag::Reportf("pathsearch", "mkdtemp(%s) failed, errno %d", made.c_str(), errno);
                return {};
            }
            found = made;
        }
    }
    if (!choice.toldTaken && !IsPrivateFolder(usual)) {
        choice.toldTaken = true;
        diag::Reportf("pathsearch",
                      "%s is not a private folder of this user's own (another user made it "
                      "first, a link, or open to others): the user's folder is %s",
                      usual.c_str(), found.c_str());
    }
    return found;
}

// This run's own folder for `name` in `area`, made once for the process. Locked.
std::string RunFolderLocked(AreaChoice& choice, const std::string& area, const std::string& name) {
    std::string& kept = choice.runFolders[name];
    if (!kept.empty() && IsPrivateFolder(kept)) {
        return kept;
    }
    std::string made = area + "/" + kPrefix + name + "-" + OwnRunTag() + "-XXXXXX";
    kept = ::mkdtemp(made.data()) != nullptr ? made : std::string();  // 0700
    return kept;
}

}  // namespace

bool EnsurePrivateFolder(const std::string& path) {
    if (path.empty() || (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)) {
        return false;
    }
    return IsPrivateFolder(path);
}

std::string TemporaryArea() {
    const char* tmp = ::getenv("TMPDIR");
    std::string area = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
    while (area.size() > 1 && area.back() == '/') {
        area.pop_back();
    }
    return area;
}

std::string UserFolderInTemporaryArea(const std::string& name) {
    return UserFolderIn(TemporaryArea(), name);
}

std::string UserFolderIn(const std::string& area, const std::string& name) {
    ProcessChoices& choices = Choices();
    std::lock_guard<std::mutex> lock(choices.mutex);
    if (choices.pid != ::getpid()) {
        choices.pid = ::getpid();
        choices.areas.clear();
    }
    AreaChoice& choice = choices.areas[area];
    if (!choice.swept) {
        choice.swept = true;
        RemoveDeadRunFolders(area);
    }
    if (choice.userFolder.empty() || !IsPrivateFolder(choice.userFolder)) {
        choice.userFolder = ChooseUserFolderLocked(choice, area);
    }
    if (!choice.userFolder.empty() && EnsurePrivateFolder(choice.userFolder + "/" + name)) {
        return choice.userFolder + "/" + name;
    }
    return RunFolderLocked(choice, area, name);
}

std::string ExistingHome() {
    auto existing = [](const char* home) {
        struct stat info {};
        std::string folder = home != nullptr && home[0] == '/' ? home : "";
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        return !folder.empty() && ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)
                   ? folder
                   : std::string();
    };
    const char* named = ::getenv("HOME");
    if (named != nullptr && named[0] == '/') {
        return existing(named);  // HOME names the home, wherever it lies
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return existing(found->pw_dir);
    }
    return {};
}

}  // namespace pathsearch
