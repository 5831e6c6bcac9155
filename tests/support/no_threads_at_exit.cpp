// Linked into every test program: after the last test and the environments' tear-down, no thread
// of the program's own should still run; each one that does is named, and with
// OXLA_TEST_THREADS_AT_EXIT=fail the run fails.
//
// Why: LeakSanitizer checks for leaks at exit by stopping every thread under a tracer, and its
// tracer crashes ("Tracer caught signal 11") when a thread is starting or ending at that moment
// (a detached worker finishing, a static object's destructor joining its thread). A program
// whose tests all passed then ends red. Every fixture therefore joins or stops the threads it
// started before it returns, and a process-wide object that keeps a thread stops it from an
// environment's TearDown, never from a static destructor.
//
// "Our own" is told by the thread's name: a thread made by the program (std::thread, a plain
// pthread) carries the program's name, as the main thread does, while the libraries' long-lived
// threads (GLib's main-context and D-Bus threads, the web engine's) name themselves and stay
// idle until the process ends. A thread that is only finishing its exit (joined a moment ago)
// leaves within a short bound; one still there after it is reported.
//
// Runs on the test's main thread, at gtest's end of the environments' tear-down.
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

struct ThreadSeen {
    std::string tid;
    std::string name;
    std::string waitsIn;  // the kernel function it sleeps in (wchan), when readable
};

// The threads of this process, besides the calling one, whose name is the program's own.
std::vector<ThreadSeen> OwnThreadsBesidesThisOne() {
    std::vector<ThreadSeen> found;
    const std::string self = std::to_string(::gettid());
    const std::string programName = ReadFirstLine("/proc/self/comm");
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return found;
    }
    while (const dirent* entry = ::readdir(tasks)) {
        const std::string tid = entry->d_name;
        if (tid == "." || tid == ".." || tid == self) {
            continue;
        }
        const std::string folder = "/proc/self/task/" + tid;
        const std::string name = ReadFirstLine(folder + "/comm");
        // An empty name: the thread left between the listing and the read.
        if (name.empty() || name != programName) {
            continue;
        }
        found.push_back({tid, name, ReadFirstLine(folder + "/wchan")});
    }
    ::closedir(tasks);
    return found;
}

// Whether threads left at the end fail the run (OXLA_TEST_THREADS_AT_EXIT=fail) or are only named
// on the error output (the default). Programs whose process-wide objects still keep threads of
// their own for the process (the SDK's thread manager, the display host's parked thread, the web
// engine's pump) are being moved to stop them before main returns; until every program does,
// a left thread is named, not failed.
bool LeftThreadsFail() {
    const char* mode = ::getenv("OXLA_TEST_THREADS_AT_EXIT");
    return mode != nullptr && std::string(mode) == "fail";
}

// A joined thread may stay listed for the moment the kernel takes to release it: a hang guard,
// not a measure (a thread that is not leaving stays for the whole bound). Only a failing run pays
// it; the listener's own test shortens it (OXLA_TEST_THREAD_LEAVE_BOUND_MS), as its thread never
// leaves.
std::chrono::milliseconds LeaveBound() {
    const char* text = ::getenv("OXLA_TEST_THREAD_LEAVE_BOUND_MS");
    if (text != nullptr && *text != '\0') {
        return std::chrono::milliseconds(std::strtol(text, nullptr, 10));
    }
    return std::chrono::seconds(10);
}

// A naming run looks again a few times, yielding, for threads only finishing their exit.
constexpr int kNamingLooks = 1000;

class NoThreadsAtExit : public ::testing::EmptyTestEventListener {
public:
    void OnEnvironmentsTearDownEnd(const ::testing::UnitTest& /*unit_test*/) override {
        const bool fail = LeftThreadsFail();
        const auto deadline = std::chrono::steady_clock::now() + LeaveBound();
        std::vector<ThreadSeen> left = OwnThreadsBesidesThisOne();
        for (int look = 0; !left.empty() && (fail ? std::chrono::steady_clock::now() < deadline
                                                  : look < kNamingLooks);
             ++look) {
            std::this_thread::yield();
            left = OwnThreadsBesidesThisOne();
        }
        if (left.empty()) {
            return;
        }
        std::ostringstream names;
        names << left.size()
              << " thread(s) of the program still run after the last test and the "
                 "environments' tear-down (join or stop them before main returns):";
        for (const ThreadSeen& thread : left) {
            names << "\n  thread " << thread.tid << " (" << thread.name << "), waiting in "
                  << (thread.waitsIn.empty() || thread.waitsIn == "0" ? "nothing (running)"
                                                                       : thread.waitsIn);
        }
        if (fail) {
            ADD_FAILURE() << names.str();
        } else {
            std::fprintf(stderr, "note: %s\n", names.str().c_str());
        }
    }
};

[[maybe_unused]] const bool g_noThreadsAtExit = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new NoThreadsAtExit);
    return true;
}();

}  // namespace
