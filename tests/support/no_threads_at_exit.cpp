// Linked into every test program: after the last test and the environments' tear-down, no thread
// of the program's own should still run; each one that does is named, and the run fails (with
// OXLA_TEST_THREADS_AT_EXIT=name it is only named).
//
// Why: LeakSanitizer checks for leaks at exit by stopping every thread under a tracer, and its
// tracer crashes ("Tracer caught signal 11") when a thread is starting or ending at that moment
// (a detached worker finishing, a static object's destructor joining its thread). A program
// whose tests all passed then ends red. Every fixture therefore joins or stops the threads it
// started before it returns, and a process-wide object that keeps a thread stops it from an
// environment's TearDown, never from a static destructor.
//
// "Our own" is told where the thread is made: this file stands in front of pthread_create (the
// sanitizer's own wrapper or the C library's comes next) and records each thread whose start
// routine lies in this program or in a library of this build, or, for a start routine of the
// C++ runtime's (std::thread), whose first creating frame outside the runtimes does. The
// libraries' own threads (GLib's worker and D-Bus threads, the web engine's, the graphics
// driver's) start in the library and are not counted: they stay idle until the process ends
// and are the library's to end. A thread that is only finishing its exit (joined a moment ago)
// leaves within a short bound; one still there after it is reported, with where it was made.
//
// Before it looks, the check runs the stops that owners keeping threads for the process offered
// (processend/process_end.h: the download kit's threads, the web engine's pump, the display
// host's parked thread), the last offered first: after every environment's tear-down, so that
// no test or environment still uses them.
//
// The check and the stops run on the test's main thread, at gtest's end of the environments'
// tear-down; pthread_create's stand-in and oxla_process_end_add_stop on any thread.
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "processend/process_end.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- Where threads are made ----

// The threads made by our code, by id, with the address that decided it (the start routine or
// the creating frame). A thread the libraries make takes its id out again (ids are reused).
struct MadeThreads {
    std::mutex mutex;  // guards ours and starting
    std::map<pid_t, void*> ours;
    int starting = 0;  // threads made but not yet in `ours` (their id is known on them only)
};

MadeThreads& Made() {
    // Never destroyed: threads may start while static objects are destroyed.
    static MadeThreads* made = new MadeThreads;
    return *made;
}

enum class Module { kOurs, kRuntime, kLibrary };

// Which object holds `address`: this program or a library built beside it (ours), the C and
// C++ runtimes and the sanitizers' (which only pass a thread on), or another library.
Module ModuleOf(const void* address) {
    static const void* programBase = [] {
        Dl_info info{};
        return ::dladdr(reinterpret_cast<const void*>(&ModuleOf), &info) != 0 ? info.dli_fbase
                                                                                : nullptr;
    }();
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return Module::kLibrary;
    }
    if (info.dli_fbase == programBase ||
        std::strncmp(info.dli_fname, OXLA_TEST_BINARY_DIR "/", sizeof(OXLA_TEST_BINARY_DIR)) == 0) {
        return Module::kOurs;
    }
    const char* slash = std::strrchr(info.dli_fname, '/');
    const char* file = slash == nullptr ? info.dli_fname : slash + 1;
    for (const char* runtime : {"libstdc++.", "libc.", "libpthread.", "libasan.", "libtsan.",
                                "libubsan.", "libgcc_s.", "ld-linux"}) {
        if (std::strncmp(file, runtime, std::strlen(runtime)) == 0) {
            return Module::kRuntime;
        }
    }
    return Module::kLibrary;
}

// The address that makes a new thread ours, or null when it is a library's: the start routine
// when it lies in our code or a library's, else (a runtime's, std::thread's) the first frame
// of the creating stack, from pthread_create's caller (`caller`, a return address) on, outside
// the runtimes.
void* OursBy(void* (*start)(void*), void* caller) {
    void* routine = reinterpret_cast<void*>(start);
    switch (ModuleOf(routine)) {
        case Module::kOurs:
            return routine;
        case Module::kLibrary:
            return nullptr;
        case Module::kRuntime:
            break;
    }
    void* frames[48];
    int count = ::backtrace(frames, 48);
    // The frames before the caller's are this file's own. Each is a return address: minus one
    // is the call instruction, which may end the function.
    int first = 0;
    while (first < count && frames[first] != caller) {
        ++first;
    }
    if (first == count) {
        frames[0] = caller;  // no unwinding past this file: the caller alone decides
        first = 0;
        count = 1;
    }
    for (int i = first; i < count; ++i) {
        void* call = static_cast<char*>(frames[i]) - 1;
        switch (ModuleOf(call)) {
            case Module::kOurs:
                return call;
            case Module::kLibrary:
                return nullptr;
            case Module::kRuntime:
                break;
        }
    }
    return nullptr;
}

struct Start {
    void* (*routine)(void*);
    void* argument;
    void* oursBy;  // null: a library's thread
};

void* StartRecorded(void* raw) {
    const Start start = *static_cast<Start*>(raw);
    delete static_cast<Start*>(raw);
    {
        MadeThreads& made = Made();
        std::lock_guard<std::mutex> lock(made.mutex);
        if (start.oursBy != nullptr) {
            made.ours[::gettid()] = start.oursBy;
            --made.starting;
        } else {
            made.ours.erase(::gettid());
        }
    }
    return start.routine(start.argument);
}

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateFunction NextCreate() {
    static const CreateFunction next =
        reinterpret_cast<CreateFunction>(::dlsym(RTLD_NEXT, "pthread_create"));
    return next;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument) {
    const CreateFunction next = NextCreate();
    if (next == nullptr) {
        return EAGAIN;
    }
    auto* start = new (std::nothrow)
        Start{routine, argument, OursBy(routine, __builtin_return_address(0))};
    if (start == nullptr) {
        return EAGAIN;
    }
    const bool ours = start->oursBy != nullptr;
    MadeThreads& made = Made();
    if (ours) {
        std::lock_guard<std::mutex> lock(made.mutex);
        ++made.starting;
    }
    const int result = next(thread, attributes, &StartRecorded, start);
    if (result != 0) {
        delete start;
        if (ours) {
            std::lock_guard<std::mutex> lock(made.mutex);
            --made.starting;
        }
    }
    return result;
}

namespace {

// ---- The owners' stops ----

struct OfferedStops {
    std::mutex mutex;  // guards stops
    std::vector<void (*)()> stops;
};

OfferedStops& Offered() {
    static OfferedStops* offered = new OfferedStops;  // never destroyed, as Made()
    return *offered;
}

// Runs each offered stop once, the last offered first (an owner offered later may use one
// offered earlier: the web engine's pump, the display).
void RunOfferedStops() {
    for (;;) {
        void (*stop)() = nullptr;
        {
            std::lock_guard<std::mutex> lock(Offered().mutex);
            if (Offered().stops.empty()) {
                return;
            }
            stop = Offered().stops.back();
            Offered().stops.pop_back();
        }
        stop();
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void oxla_process_end_add_stop(
    void (*stop)()) {
    std::lock_guard<std::mutex> lock(Offered().mutex);
    Offered().stops.push_back(stop);
}

namespace {

// ---- The check at the end ----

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
    void* madeBy;         // the start routine or creating frame that made it ours
};

// The threads of this process, besides the calling one, that our code made; a thread made but
// not yet started is counted as one (named "starting").
std::vector<ThreadSeen> OwnThreadsBesidesThisOne() {
    std::vector<ThreadSeen> found;
    {
        std::lock_guard<std::mutex> lock(Made().mutex);
        for (int i = 0; i < Made().starting; ++i) {
            found.push_back({"?", "starting", "", nullptr});
        }
    }
    const pid_t self = ::gettid();
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return found;
    }
    MadeThreads& made = Made();
    while (const dirent* entry = ::readdir(tasks)) {
        const pid_t tid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        if (tid <= 0 || tid == self) {
            continue;
        }
        void* madeBy = nullptr;
        {
            std::lock_guard<std::mutex> lock(made.mutex);
            auto it = made.ours.find(tid);
            if (it == made.ours.end()) {
                continue;
            }
            madeBy = it->second;
        }
        const std::string folder = std::string("/proc/self/task/") + entry->d_name;
        const std::string name = ReadFirstLine(folder + "/comm");
        // An empty name: the thread left between the listing and the read.
        if (name.empty()) {
            continue;
        }
        found.push_back({entry->d_name, name, ReadFirstLine(folder + "/wchan"), madeBy});
    }
    ::closedir(tasks);
    return found;
}

// "symbol (+offset in its object) in object": the offset is what addr2line takes when the
// symbol is not exported.
std::string DescribeMaker(void* address) {
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0) {
        return "an unknown place";
    }
    std::ostringstream text;
    text << (info.dli_sname != nullptr ? info.dli_sname : "?") << " (+0x" << std::hex
         << (static_cast<char*>(address) - static_cast<char*>(info.dli_fbase)) << ") in "
         << (info.dli_fname != nullptr ? info.dli_fname : "?");
    return text.str();
}

// Whether threads left at the end fail the run (the default) or are only named on the error
// output (OXLA_TEST_THREADS_AT_EXIT=name: a program that is known to keep one says so in its
// CMakeLists.txt).
bool LeftThreadsFail() {
    const char* mode = ::getenv("OXLA_TEST_THREADS_AT_EXIT");
    return mode == nullptr || std::string(mode) != "name";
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
        RunOfferedStops();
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
                                                                       : thread.waitsIn)
                  << ", made by " << DescribeMaker(thread.madeBy);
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
