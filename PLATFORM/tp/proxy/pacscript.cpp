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
#include <cstdlib>
#include <cstring>

#include "qvbase/logwrapper.h"

namespace {

const char kPrelude[] =
#include "tp/proxy/pacprelude.inc"
    ;

// The child's answer on the pipe: one status byte, then the text.
enum Status : char { kOk = '0', kLoadFailed = '1', kCallFailed = '2' };
constexpr size_t kMaxAnswer = 64 * 1024;

// The child's blocks come from one mapping made after the fork, never from the process's
// allocator: another thread of the player may have held one of its locks at the fork, and the
// child would wait for it for ever (a sanitizer build's allocator has no fork handlers; seen as
// evaluations that ran into their bound on a busy machine). Power-of-two size classes, each with
// its own free list; the mapping is never returned (the child exits).
struct Arena {
    static constexpr int kClasses = 48;
    static constexpr int kSmallest = 5;  // 32-byte blocks, header included
    char* base = nullptr;
    size_t size = 0;
    size_t top = 0;
    void* free[kClasses] = {};
};

// The engine's heap, counted: an allocation past the cap fails (the engine then throws).
struct Heap {
    size_t used = 0;
    size_t cap = 0;
    Arena* arena = nullptr;  // null: the process's allocator (no fork)
};

// Every block starts with this header: the size asked for and, in the arena, its class.
struct BlockHead {
    size_t size;
    int sizeClass;
};
constexpr size_t kHeadRoom = sizeof(max_align_t) >= sizeof(BlockHead) ? sizeof(max_align_t)
                                                                       : 2 * sizeof(max_align_t);

int ClassFor(size_t bytes) {
    int c = Arena::kSmallest;
    while (c < Arena::kClasses && (size_t{1} << c) < bytes) {
        ++c;
    }
    return c;
}

BlockHead* NewBlock(Heap* heap, size_t size) {
    if (heap->arena == nullptr) {
        return static_cast<BlockHead*>(std::malloc(size + kHeadRoom));
    }
    Arena& arena = *heap->arena;
    const int c = ClassFor(size + kHeadRoom);
    if (c >= Arena::kClasses) {
        return nullptr;
    }
    void* block = arena.free[c];
    if (block != nullptr) {
        std::memcpy(&arena.free[c], block, sizeof(void*));
    } else {
        const size_t bytes = size_t{1} << c;
        if (bytes > arena.size - arena.top) {
            return nullptr;
        }
        block = arena.base + arena.top;
        arena.top += bytes;
    }
    auto* head = static_cast<BlockHead*>(block);
    head->sizeClass = c;
    return head;
}

void DropBlock(Heap* heap, BlockHead* head) {
    if (heap->arena == nullptr) {
        std::free(head);
        return;
    }
    void*& list = heap->arena->free[head->sizeClass];
    std::memcpy(static_cast<void*>(head), &list, sizeof(void*));
    list = head;
}

BlockHead* HeadOf(void* ptr) {
    return reinterpret_cast<BlockHead*>(static_cast<char*>(ptr) - kHeadRoom);
}

void* HeapAlloc(void* udata, duk_size_t size) {
    auto* heap = static_cast<Heap*>(udata);
    if (size == 0 || heap->used + size > heap->cap) {
        return nullptr;
    }
    BlockHead* head = NewBlock(heap, size);
    if (head == nullptr) {
        return nullptr;
    }
    head->size = size;
    heap->used += size;
    return reinterpret_cast<char*>(head) + kHeadRoom;
}

void HeapFree(void* udata, void* ptr) {
    if (ptr == nullptr) {
        return;
    }
    auto* heap = static_cast<Heap*>(udata);
    BlockHead* head = HeadOf(ptr);
    heap->used -= head->size;
    DropBlock(heap, head);
}

void* HeapRealloc(void* udata, void* ptr, duk_size_t size) {
    if (ptr == nullptr) {
        return HeapAlloc(udata, size);
    }
    if (size == 0) {
        HeapFree(udata, ptr);
        return nullptr;
    }
    auto* heap = static_cast<Heap*>(udata);
    BlockHead* head = HeadOf(ptr);
    const size_t old = head->size;
    if (size > old && heap->used + (size - old) > heap->cap) {
        return nullptr;
    }
    if (heap->arena != nullptr && (size_t{1} << head->sizeClass) >= size + kHeadRoom) {
        heap->used = heap->used - old + size;  // fits in its block
        head->size = size;
        return ptr;
    }
    if (heap->arena != nullptr) {
        void* grown = HeapAlloc(udata, size);
        if (grown == nullptr) {
            return nullptr;
        }
        std::memcpy(grown, ptr, old < size ? old : size);
        HeapFree(udata, ptr);
        return grown;
    }
    auto* grown = static_cast<BlockHead*>(std::realloc(head, size + kHeadRoom));
    if (grown == nullptr) {
        return nullptr;
    }
    heap->used = heap->used - old + size;
    grown->size = size;
    return reinterpret_cast<char*>(grown) + kHeadRoom;
}

void Fatal(void*, const char*) {
    _exit(3);
}

std::string LocalAddress() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return "127.0.0.1";
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) {
        return "127.0.0.1";
    }
    char text[INET_ADDRSTRLEN] = "127.0.0.1";
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
              sizeof text);
    freeaddrinfo(found);
    return text;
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
std::string PreludeFor(const PacOptions& options) {
    const std::string myIp = options.myIp.empty() ? LocalAddress() : options.myIp;
    return "var myIP = " + Quoted(myIp) + ";  \nvar __pacPinned = " +
           std::to_string(options.pinnedNowMs) + ";\n" + kPrelude;
}

// The whole evaluation over `heap`; allocates nothing but through it.
void RunEngine(const std::string& prelude, const std::string& script, const std::string& url,
               const std::string& host, Heap& heap, IAnswerSink& out) {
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

void WriteAll(int fd, const char* bytes, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = write(fd, bytes + sent, size - sent);
        if (n <= 0 && errno != EINTR) {
            return;
        }
        sent += n > 0 ? static_cast<size_t>(n) : 0;
    }
}

// The child's answer goes straight to its pipe.
class CPipeAnswer : public IAnswerSink {
public:
    explicit CPipeAnswer(int fd) : m_fd(fd) {}
    void Put(char status, const char* text, size_t length) override {
        WriteAll(m_fd, &status, 1);
        WriteAll(m_fd, text, length);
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

int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads the child's answer until it closes the pipe or the bound passes. False on time-out.
bool ReadAnswer(int fd, int timeoutMs, std::string& answer) {
    const int64_t deadline = NowMs() + timeoutMs;
    char buffer[4096];
    for (;;) {
        const int64_t left = deadline - NowMs();
        if (left <= 0) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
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
    // Everything the child needs is made here: the child of a threaded process must not call
    // the resolver or the allocator, whose locks another thread may have held at the fork.
    const std::string prelude = PreludeFor(options);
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
        Arena arena;
        arena.size = arenaBytes;
        void* mapping = mmap(nullptr, arenaBytes, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        CPipeAnswer out(fds[1]);
        if (mapping == MAP_FAILED) {
            out.Put(kLoadFailed, "", 0);
            _exit(0);
        }
        arena.base = static_cast<char*>(mapping);
        Heap heap;
        heap.cap = options.memoryBytes;
        heap.arena = &arena;
        RunEngine(prelude, script, url, host, heap, out);
        _exit(0);
    }
    close(fds[1]);
    std::string answer;
    const bool answered = ReadAnswer(fds[0], options.timeoutMs, answer);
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
                                   const PacOptions& options) {
    Heap heap;
    heap.cap = options.memoryBytes;
    CStringAnswer out;
    RunEngine(PreludeFor(options), script, url, host, heap, out);
    const std::string& answer = out.answer;
    if (answer.empty() || answer[0] != kOk) {
        result.clear();
        return -1;
    }
    result = answer.substr(1);
    return 0;
}
