#include "tp/proxy/pacscript.h"

#include <arpa/inet.h>
#include <duktape.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "qvbase/logwrapper.h"
#include "qvbase/timevalue.h"
#include "tp/proxy/pacheap.h"
#include "win32/write_all.h"

namespace {

const char kPrelude[] =
#include "tp/proxy/pacprelude.inc"
    ;

// The child's answer on the pipe: one status byte, then the text.
enum Status : char { kOk = '0', kLoadFailed = '1', kCallFailed = '2' };
constexpr size_t kMaxAnswer = 64 * 1024;

void* HeapAlloc(void* udata, duk_size_t size) {
    return static_cast<CPacHeap*>(udata)->Alloc(size);
}

void HeapFree(void* udata, void* ptr) {
    static_cast<CPacHeap*>(udata)->Free(ptr);
}

void* HeapRealloc(void* udata, void* ptr, duk_size_t size) {
    return static_cast<CPacHeap*>(udata)->Realloc(ptr, size);
}

void Fatal(void*, const char*) {
    _exit(3);
}

// This machine's name looked up (IPv4); empty when it cannot be.
std::string SystemAddressLookup() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) {
        return {};
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
              sizeof text);
    freeaddrinfo(found);
    return text;
}

std::mutex g_lookupMutex;  // guards g_lookup and g_running
PacAddressLookup g_lookup;  // null: SystemAddressLookup

// How long a finished lookup's answer serves later evaluations, in milliseconds: a page that
// asks the script about many addresses at once costs one lookup, and a machine that changes
// networks has its new address within seconds.
constexpr uint32_t kAddressLifetimeMs = 5000;

// The lookup's answer, shared with the thread that runs it: a lookup that outlives its
// caller's bound finishes into this and nobody waits for it.
struct LookupResult {
    std::mutex mutex;  // guards done, doneAtMs and address
    std::condition_variable changed;
    bool done = false;
    uint32_t doneAtMs = 0;  // tick count when done
    std::string address;
};

// The lookup under way or answered less than kAddressLifetimeMs ago, shared by every evaluation
// that starts meanwhile: a stalled resolver holds one thread, however many evaluations time out
// waiting for it.
std::shared_ptr<LookupResult> g_running;  // guarded by g_lookupMutex

std::shared_ptr<LookupResult> StartLookup() {
    std::lock_guard<std::mutex> lock(g_lookupMutex);
    if (g_running != nullptr) {
        std::lock_guard<std::mutex> resultLock(g_running->mutex);
        if (!g_running->done ||
            CTimeValueWrapper::GetTickCount() - g_running->doneAtMs < kAddressLifetimeMs) {
            return g_running;
        }
    }
    auto result = std::make_shared<LookupResult>();
    g_running = result;
    std::thread([result, lookup = g_lookup ? g_lookup : PacAddressLookup(SystemAddressLookup)] {
        std::string found = lookup();
        std::lock_guard<std::mutex> resultLock(result->mutex);
        result->address = std::move(found);
        result->doneAtMs = CTimeValueWrapper::GetTickCount();
        result->done = true;
        result->changed.notify_all();
    }).detach();
    return result;
}

// This machine's address for myIpAddress(), "127.0.0.1" when it has none. The resolver can
// stall for many seconds (an unreachable name server); the lookup runs on a thread of its own
// so that it takes at most what is left of the caller's bound. False when it did not answer
// by `deadline`.
bool LocalAddress(std::chrono::steady_clock::time_point deadline, std::string& address) {
    const std::shared_ptr<LookupResult> result = StartLookup();
    std::unique_lock<std::mutex> lock(result->mutex);
    if (!result->changed.wait_until(lock, deadline, [&] { return result->done; })) {
        return false;
    }
    address = result->address.empty() ? "127.0.0.1" : result->address;
    return true;
}

std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        if (static_cast<unsigned char>(c) >= 0x20) {
            out.push_back(c);
        }
    }
    return out + "\"";
}

// What an evaluation answers: a status byte and a text, handed over without allocating (the
// child writes them straight to its pipe).
class IAnswerSink {
public:
    virtual void Put(char status, const char* text, size_t length) = 0;

protected:
    ~IAnswerSink() = default;
};

// The text run before the script: the machine's address, the pinned time and the helpers.
// Made before any fork.
std::string PreludeFor(const PacOptions& options, const std::string& myIp) {
    return "var myIP = " + Quoted(myIp) + ";  \nvar __pacPinned = " +
           std::to_string(options.pinnedNowMs) + ";\n" + kPrelude;
}

// The whole evaluation over `heap`; allocates nothing but through it.
void RunEngine(const std::string& prelude, const std::string& script, const std::string& url,
               const std::string& host, CPacHeap& heap, IAnswerSink& out) {
    duk_context* ctx = duk_create_heap(HeapAlloc, HeapRealloc, HeapFree, &heap, Fatal);
    if (ctx == nullptr) {
        out.Put(kLoadFailed, "", 0);
        return;
    }
    const auto failed = [&](char status) {
        const char* why = duk_safe_to_string(ctx, -1);
        out.Put(status, why, std::strlen(why));
    };
    if (duk_peval_lstring(ctx, prelude.data(), prelude.size()) != 0) {
        failed(kLoadFailed);
        return;
    }
    duk_pop(ctx);
    if (duk_peval_lstring(ctx, script.data(), script.size()) != 0) {
        failed(kLoadFailed);
        return;
    }
    duk_pop(ctx);
    if (!duk_get_global_string(ctx, "FindProxyForURL") || !duk_is_function(ctx, -1)) {
        static const char kNoFunction[] = "no FindProxyForURL";
        out.Put(kCallFailed, kNoFunction, sizeof kNoFunction - 1);
        return;
    }
    duk_push_lstring(ctx, url.data(), url.size());
    duk_push_lstring(ctx, host.data(), host.size());
    if (duk_pcall(ctx, 2) != 0) {
        failed(kCallFailed);
        return;
    }
    if (!duk_is_string(ctx, -1)) {
        static const char kNotString[] = "answer is not a string";
        out.Put(kCallFailed, kNotString, sizeof kNotString - 1);
        return;
    }
    duk_size_t length = 0;
    const char* text = duk_get_lstring(ctx, -1, &length);
    out.Put(kOk, text, length);
}

// The child's answer goes straight to its pipe.
class CPipeAnswer : public IAnswerSink {
public:
    explicit CPipeAnswer(int fd) : m_fd(fd) {}
    void Put(char status, const char* text, size_t length) override {
        win32::WriteAll(m_fd, &status, 1);
        win32::WriteAll(m_fd, text, length);
    }

private:
    int m_fd;
};

class CStringAnswer : public IAnswerSink {
public:
    void Put(char status, const char* text, size_t length) override {
        answer.assign(1, status);
        answer.append(text, length);
    }
    std::string answer;
};

// Reads the child's answer until it closes the pipe or `deadline` passes. False on time-out.
bool ReadAnswer(int fd, std::chrono::steady_clock::time_point deadline, std::string& answer) {
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return true;
        }
        if (answer.size() < kMaxAnswer + 1) {
            answer.append(buffer, static_cast<size_t>(got));
        }
    }
}

}  // namespace

std::string PacUrlFor(const std::string& host, uint16_t port) {
    return (port == 443 ? "https://" : "http://") + host;
}

int EvaluatePac(const std::string& script, const std::string& url, const std::string& host,
                std::string& result, const PacOptions& options) {
    result.clear();
    // The bound covers the whole evaluation, the address lookup included.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
    // Everything the child needs is made here: the child of a threaded process must not call
    // the resolver or the allocator, whose locks another thread may have held at the fork.
    std::string myIp = options.myIp;
    if (myIp.empty() && !LocalAddress(deadline, myIp)) {
        QV_LOG(QV_LOG_ERROR, "CAutoConfigJSParser::FindProxyFromURL, the address lookup passed "
                             "the bound of "
                                 << options.timeoutMs << " ms, host=" << host.c_str());
        return -1;
    }
    const std::string prelude = PreludeFor(options, myIp);
    const size_t arenaBytes = options.memoryBytes * 4 + (1u << 20);  // room for the classes
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        QV_LOG(QV_LOG_ERROR, "CAutoConfigJSParser::Init, pipe failed, errno=" << errno);
        return -1;
    }
    const pid_t child = fork();
    if (child < 0) {
        QV_LOG(QV_LOG_ERROR, "CAutoConfigJSParser::Init, fork failed, errno=" << errno);
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (child == 0) {
        close(fds[0]);
        void* mapping = mmap(nullptr, arenaBytes, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        CPipeAnswer out(fds[1]);
        if (mapping == MAP_FAILED) {
            out.Put(kLoadFailed, "", 0);
            _exit(0);
        }
        CPacHeap heap(options.memoryBytes, mapping, arenaBytes);
        RunEngine(prelude, script, url, host, heap, out);
        _exit(0);
    }
    close(fds[1]);
    std::string answer;
    const bool answered = ReadAnswer(fds[0], deadline, answer);
    close(fds[0]);
    if (!answered) {
        kill(child, SIGKILL);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!answered) {
        QV_LOG(QV_LOG_ERROR, "CAutoConfigJSParser::FindProxyFromURL, the script passed its bound"
                                 << " of " << options.timeoutMs << " ms, host=" << host.c_str());
        return -1;
    }
    if (answer.empty() || answer.size() > kMaxAnswer) {
        QV_LOG(QV_LOG_ERROR, "CAutoConfigJSParser::FindProxyFromURL, no answer, status="
                                 << status << " host=" << host.c_str());
        return -1;
    }
    if (answer[0] == kLoadFailed) {
        QV_LOG(QV_LOG_ERROR, "CJScriptHost::ParseScript, ParseScriptText() failed! hr="
                                 << answer.substr(1, 200).c_str()
                                 << " lpszCode=" << script.substr(0, 100).c_str());
        return -1;
    }
    if (answer[0] != kOk) {
        QV_LOG(QV_LOG_ERROR, "CAutoConfigJSParser::FindProxyFromURL, CallFunction() failed!  hr="
                                 << answer.substr(1, 200).c_str() << " url=" << url.c_str()
                                 << " host=" << host.c_str());
        return -1;
    }
    result = answer.substr(1);
    return 0;
}

int EvaluatePacUnboundedForTesting(const std::string& script, const std::string& url,
                                   const std::string& host, std::string& result,
                                   const PacOptions& options, size_t arenaBytes) {
    constexpr size_t kPage = 4096;
    std::unique_ptr<void, decltype(&std::free)> arena(nullptr, &std::free);
    std::unique_ptr<CPacHeap> heap;
    if (arenaBytes != 0) {
        // Aligned as the child's mapping is (a page): the blocks' alignment comes from it.
        arenaBytes = (arenaBytes + kPage - 1) / kPage * kPage;
        arena.reset(std::aligned_alloc(kPage, arenaBytes));
        if (arena == nullptr) {
            return -1;
        }
        heap = std::make_unique<CPacHeap>(options.memoryBytes, arena.get(), arenaBytes);
    } else {
        heap = std::make_unique<CPacHeap>(options.memoryBytes);
    }
    CStringAnswer out;
    std::string myIp = options.myIp;
    if (myIp.empty()) {
        LocalAddress(std::chrono::steady_clock::now() + std::chrono::hours(24), myIp);  // unbounded
    }
    RunEngine(PreludeFor(options, myIp), script, url, host, *heap, out);
    const std::string& answer = out.answer;
    if (answer.empty() || answer[0] != kOk) {
        result = answer.empty() ? std::string() : answer.substr(1);
        return -1;
    }
    result = answer.substr(1);
    return 0;
}

void SetPacAddressLookupForTesting(PacAddressLookup lookup) {
    std::lock_guard<std::mutex> lock(g_lookupMutex);
    g_lookup = std::move(lookup);
    g_running = nullptr;  // a lookup still running belongs to the one replaced
}
