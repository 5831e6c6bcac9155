// The run a name carries (see run_name.h).
#include "pathsearch/run_name.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace pathsearch {
namespace {

// What /proc/<pid>/stat tells of a process.
struct ProcStat {
    enum class Found { kGone, kUnreadable, kRead } found = Found::kGone;
    char state = '?';       // field 3: R, S, D, Z (zombie), X (dead), ...
    std::string startTime;  // field 22
};

ProcStat ReadProcStat(pid_t pid) {
    ProcStat result;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && errno != ESRCH) {
            result.found = ProcStat::Found::kUnreadable;
        }
        return result;
    }
    char buffer[1024];
    ssize_t got;
    do {
        got = ::read(fd, buffer, sizeof(buffer) - 1);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0) {
        return result;  // the process was reaped between the open and the read
    }
    const std::string stat(buffer, static_cast<size_t>(got));
    // The command name (field 2) may hold spaces and ")": the fields after it follow its last
    // ")". The state is the first after it, the start time the 20th.
    size_t at = stat.rfind(')');
    if (at == std::string::npos || at + 2 >= stat.size()) {
        result.found = ProcStat::Found::kUnreadable;
        return result;
    }
    result.state = stat[at + 2];
    for (int field = 2; field < 22 && at != std::string::npos; ++field) {
        at = stat.find(' ', at + 1);
    }
    if (at == std::string::npos) {
        result.found = ProcStat::Found::kUnreadable;
        return result;
    }
    const size_t end = stat.find_first_of(" \n", at + 1);
    result.startTime =
        stat.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    result.found = ProcStat::Found::kRead;
    return result;
}

bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string OwnRunTag() {
    static std::mutex mutex;
    static pid_t taggedPid = 0;  // guarded by mutex, with tag
    static std::string* tag = new std::string;  // never freed: exit handlers may read it
    std::lock_guard<std::mutex> lock(mutex);
    if (taggedPid != ::getpid()) {
        taggedPid = ::getpid();
        const ProcStat own = ReadProcStat(taggedPid);
        *tag = std::to_string(taggedPid) + "-" +
               (own.found == ProcStat::Found::kRead ? own.startTime : std::string("?"));
    }
    return *tag;
}

bool ParseRunTag(std::string_view text, pid_t* pid, std::string* startTime) {
    const size_t dash = text.find('-');
    const size_t second = dash == std::string_view::npos ? dash : text.find('-', dash + 1);
    if (second == std::string_view::npos) {
        return false;
    }
    const std::string_view pidText = text.substr(0, dash);
    const std::string_view start = text.substr(dash + 1, second - dash - 1);
    if (!AllDigits(pidText) || pidText.size() > 9 || !AllDigits(start)) {
        return false;
    }
    *pid = static_cast<pid_t>(std::stol(std::string(pidText)));
    *startTime = std::string(start);
    return true;
}

bool RunIsAlive(pid_t pid, std::string_view startTime) {
    const ProcStat now = ReadProcStat(pid);
    switch (now.found) {
        case ProcStat::Found::kGone:
            return false;
        case ProcStat::Found::kUnreadable:
            return true;
        case ProcStat::Found::kRead:
            break;
    }
    // A zombie has ended: it keeps its /proc entry only until its parent collects it.
    return now.startTime == startTime && now.state != 'Z' && now.state != 'X';
}

std::string ParentRunTagOfSameProgram() {
    const pid_t parent = ::getppid();
    if (parent <= 1) {
        return {};
    }
    // Both links lead to the program file itself, even when it has been replaced since.
    struct stat own {};
    struct stat theirs {};
    if (::stat("/proc/self/exe", &own) != 0 ||
        ::stat(("/proc/" + std::to_string(parent) + "/exe").c_str(), &theirs) != 0 ||
        own.st_dev != theirs.st_dev || own.st_ino != theirs.st_ino) {
        return {};
    }
    const ProcStat stat = ReadProcStat(parent);
    if (stat.found != ProcStat::Found::kRead) {
        return {};
    }
    return std::to_string(parent) + "-" + stat.startTime;
}

}  // namespace pathsearch
