#include "tp/proxy/pacscript.h"

#include <arpa/inet.h>
#include <duktape.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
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

// The engine's heap, counted: an allocation past the cap fails (the engine then throws).
struct Heap {
    size_t used = 0;
    size_t cap = 0;
};

void* HeapAlloc(void* udata, duk_size_t size) {
    auto* heap = static_cast<Heap*>(udata);
    if (size == 0 || heap->used + size > heap->cap) {
        return nullptr;
    }
    auto* block = static_cast<size_t*>(std::malloc(size + sizeof(max_align_t)));
    if (block == nullptr) {
        return nullptr;
    }
    *block = size;
    heap->used += size;
    return reinterpret_cast<char*>(block) + sizeof(max_align_t);
}

void HeapFree(void* udata, void* ptr) {
    if (ptr == nullptr) {
        return;
    }
    auto* block = reinterpret_cast<size_t*>(static_cast<char*>(ptr) - sizeof(max_align_t));
    static_cast<Heap*>(udata)->used -= *block;
    std::free(block);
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
    auto* block = reinterpret_cast<size_t*>(static_cast<char*>(ptr) - sizeof(max_align_t));
    const size_t old = *block;
    if (size > old && heap->used + (size - old) > heap->cap) {
        return nullptr;
    }
    auto* grown = static_cast<size_t*>(std::realloc(block, size + sizeof(max_align_t)));
    if (grown == nullptr) {
        return nullptr;
    }
    heap->used = heap->used - old + size;
    *grown = size;
    return reinterpret_cast<char*>(grown) + sizeof(max_align_t);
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

// In the child: the whole evaluation. Writes status and text.
std::string RunEngine(const std::string& script, const std::string& url, const std::string& host,
                      const PacOptions& options) {
    Heap heap;
    heap.cap = options.memoryBytes;
    duk_context* ctx = duk_create_heap(HeapAlloc, HeapRealloc, HeapFree, &heap, Fatal);
    if (ctx == nullptr) {
        return std::string(1, kLoadFailed);
    }
    const std::string& myIp = options.myIp;  // resolved by the caller, before any fork
    const std::string head = "var myIP = " + Quoted(myIp) + ";  \nvar __pacPinned = " +
                             std::to_string(options.pinnedNowMs) + ";\n" + kPrelude;
    if (duk_peval_lstring(ctx, head.data(), head.size()) != 0) {
        return std::string(1, kLoadFailed) + duk_safe_to_string(ctx, -1);
    }
    duk_pop(ctx);
    if (duk_peval_lstring(ctx, script.data(), script.size()) != 0) {
        return std::string(1, kLoadFailed) + duk_safe_to_string(ctx, -1);
    }
    duk_pop(ctx);
    if (!duk_get_global_string(ctx, "FindProxyForURL") || !duk_is_function(ctx, -1)) {
        return std::string(1, kCallFailed) + "no FindProxyForURL";
    }
    duk_push_lstring(ctx, url.data(), url.size());
    duk_push_lstring(ctx, host.data(), host.size());
    if (duk_pcall(ctx, 2) != 0) {
        return std::string(1, kCallFailed) + duk_safe_to_string(ctx, -1);
    }
    if (!duk_is_string(ctx, -1)) {
        return std::string(1, kCallFailed) + "answer is not a string";
    }
    duk_size_t length = 0;
    const char* text = duk_get_lstring(ctx, -1, &length);
    return std::string(1, kOk) + std::string(text, length);
}

void WriteAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0 && errno != EINTR) {
            return;
        }
        sent += n > 0 ? static_cast<size_t>(n) : 0;
    }
}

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
    // The machine's own address is looked up here, never in the child: a child of a threaded
    // process that calls the resolver can wait for ever on a lock another thread held at the
    // fork (the evaluation then ran into its bound now and then on a busy machine).
    PacOptions resolved = options;
    if (resolved.myIp.empty()) {
        resolved.myIp = LocalAddress();
    }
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
        WriteAll(fds[1], RunEngine(script, url, host, resolved));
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
    PacOptions resolved = options;
    if (resolved.myIp.empty()) {
        resolved.myIp = LocalAddress();
    }
    const std::string answer = RunEngine(script, url, host, resolved);
    if (answer.empty() || answer[0] != kOk) {
        result.clear();
        return -1;
    }
    result = answer.substr(1);
    return 0;
}
