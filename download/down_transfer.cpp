#include "down_transfer.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <vector>

#include "app/base_util.h"
#include "app/client_log.h"
#include "curlsocket/cloexec_socket.h"
#include "app/log_redaction.h"
#include "down_header_text.h"
#include "down_naming.h"
#include "win32/fileapi.h"

namespace oxla_download {

namespace {

std::mutex g_settingsMutex;  // guards g_settings and g_freeSpaceProbe
TransferSettings g_settings;
FreeSpaceProbe g_freeSpaceProbe;

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            LOG_ERROR << "curl_global_init failed";
        }
    });
}

// The share object of every transfer: one DNS cache for the process. libcurl asks the lock
// callbacks to guard each shared part, so the object may be used by several threads at once.
class SharedCurl {
public:
    SharedCurl() {
        m_share = curl_share_init();
        if (m_share == nullptr) {
            LOG_ERROR << "curl_share_init failed";
            return;
        }
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &SharedCurl::Lock);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &SharedCurl::Unlock);
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    // Lives until the process ends: transfers may still run while statics are destroyed.
    CURLSH* Handle() const { return m_share; }

private:
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<SharedCurl*>(self)->MutexFor(data).lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<SharedCurl*>(self)->MutexFor(data).unlock();
    }
    std::mutex& MutexFor(curl_lock_data data) {
        const size_t index = static_cast<size_t>(data);
        return m_mutexes[index < m_mutexes.size() ? index : 0];
    }

    CURLSH* m_share = nullptr;
    // One per kind of shared data (curl_lock_data); each guards that part of m_share.
    std::array<std::mutex, CURL_LOCK_DATA_LAST + 1> m_mutexes;
};

CURLSH* SharedHandle() {
    InitCurlOnce();
    static SharedCurl* shared = new SharedCurl();  // never destroyed, see SharedCurl
    return shared->Handle();
}

// Easy handles between requests, each with the connection its last request left open: the
// size probe and the transfer of a file, and the files that follow from the same host, go over
// one connection. A connection the server has closed (or that holds bytes nobody asked for) is
// closed when a handle comes back or another is taken, and every one when the queue falls idle
// (ReleaseIdleConnections): none waits half-closed for a reuse that may never come.
class HandlePool {
public:
    // `kept`: the socket of the connection the handle keeps open (CURL_SOCKET_BAD: none).
    CURL* Take(curl_socket_t* kept) {
        *kept = CURL_SOCKET_BAD;
        CURL* easy = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            Sweep();
            if (!m_idle.empty()) {
                easy = m_idle.back();
                m_idle.pop_back();
            }
        }
        if (easy == nullptr) {
            return (InitCurlOnce(), curl_easy_init());
        }
        curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, kept);
        curl_easy_reset(easy);  // options go; the open connection stays
        return easy;
    }

    void Give(CURL* easy) {
        if (!Reusable(easy)) {
            curl_easy_cleanup(easy);
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        Sweep();
        if (m_idle.size() >= kMaxIdle) {
            curl_easy_cleanup(m_idle.front());
            m_idle.erase(m_idle.begin());
        }
        m_idle.push_back(easy);
    }

    void Release() {
        std::vector<CURL*> idle;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            idle.swap(m_idle);
        }
        for (CURL* easy : idle) {
            curl_easy_cleanup(easy);
        }
    }

    size_t IdleCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        Sweep();
        return m_idle.size();
    }

private:
    static constexpr size_t kMaxIdle = 8;

    // A handle whose connection is open, quiet and not closed by the server.
    static bool Reusable(CURL* easy) {
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
            socket == CURL_SOCKET_BAD) {
            return false;
        }
        pollfd state{socket, POLLIN | POLLRDHUP, 0};
        return ::poll(&state, 1, 0) == 0;
    }

    // Closes the idle connections the servers have closed. m_mutex held.
    void Sweep() {
        for (size_t i = 0; i < m_idle.size();) {
            if (Reusable(m_idle[i])) {
                ++i;
            } else {
                curl_easy_cleanup(m_idle[i]);
                m_idle.erase(m_idle.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }

    std::mutex m_mutex;
    std::vector<CURL*> m_idle;
};

HandlePool& Handles() {
    static HandlePool* pool = new HandlePool();  // never destroyed, as the share object
    return *pool;
}

// Every socket of the engine is opened close-on-exec: a program started later (the player, a
// browser) inherits no connection. A size probe's sockets are also recorded with the probe's
// ProbeStop, so that a stop from another thread can shut them down. The close callback forgets a
// socket under the same lock before closing it: a stop never reaches a number the process has
// meanwhile given to another file.
std::mutex g_probeSocketsMutex;  // guards g_probeSockets
std::vector<std::pair<const ProbeStop*, curl_socket_t>> g_probeSockets;

// CURLOPT_OPENSOCKETFUNCTION; `stop` is the probe's or transfer's ProbeStop, or null.
curl_socket_t OpenEngineSocket(void* stop, curlsocktype, curl_sockaddr* address) {
    const auto* probe = static_cast<const ProbeStop*>(stop);
    std::lock_guard<std::mutex> lock(g_probeSocketsMutex);
    if (probe != nullptr && probe->Stopped()) {
        return CURL_SOCKET_BAD;  // stopped before its connection was made
    }
    const curl_socket_t fd = curlsocket::OpenCloseOnExecSocket(address);
    if (fd != CURL_SOCKET_BAD && probe != nullptr) {
        g_probeSockets.emplace_back(probe, fd);
    }
    return fd;
}

// CURLOPT_CLOSESOCKETFUNCTION of every engine connection (its data is not used: a kept
// connection may be closed long after the probe that opened it has gone).
int CloseEngineSocket(void*, curl_socket_t socket) {
    {
        std::lock_guard<std::mutex> lock(g_probeSocketsMutex);
        g_probeSockets.erase(std::remove_if(g_probeSockets.begin(), g_probeSockets.end(),
                                            [socket](const auto& entry) {
                                                return entry.second == socket;
                                            }),
                             g_probeSockets.end());
    }
    return ::close(socket);
}

// A transfer with a stop goes on over a kept connection: the stop shuts that one down too.
void WatchKeptSocket(const ProbeStop* stop, curl_socket_t socket) {
    std::lock_guard<std::mutex> lock(g_probeSocketsMutex);
    if (socket != CURL_SOCKET_BAD && !stop->Stopped()) {
        g_probeSockets.emplace_back(stop, socket);
    }
}

// The probe has ended: its connection, kept for the transfer, is no longer the probe's to stop.
void ForgetProbeSockets(const ProbeStop* stop) {
    std::lock_guard<std::mutex> lock(g_probeSocketsMutex);
    g_probeSockets.erase(std::remove_if(g_probeSockets.begin(), g_probeSockets.end(),
                                        [stop](const auto& entry) { return entry.first == stop; }),
                         g_probeSockets.end());
}

// CURLOPT_XFERINFOFUNCTION of a probe: a stop that came while its connection was being made
// (before a socket could be shut down) ends it at libcurl's next look, within about a second.
int OnProbeProgress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const ProbeStop*>(stop)->Stopped() ? 1 : 0;
}

// Options every request of the engine shares: redirects within http and https only, TLS
// verification on, the shared DNS cache, no signals (the transfers run on worker threads),
// close-on-exec sockets.
void ApplyCommonOptions(CURL* easy, const std::string& url, const TransferSettings& settings) {
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OpenEngineSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CloseEngineSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.caFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, settings.caFile.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, settings.connectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SHARE, SharedHandle());
}

using header_text::ContainsNoCase;
using header_text::StartsWithNoCase;
using header_text::Trim;

// What the body gathers before it is written, and how long gathered bytes wait at most (a
// stalled server's bytes still reach the disk). libcurl hands the body over in pieces of at
// most CURL_MAX_WRITE_SIZE (16 KiB), however much one read of the socket brought: they are
// gathered into a piece that stays in the processor's cache (kept from file to file), which
// costs less than a system call for each of them and less than a larger piece (measured). A
// piece of kDirectWriteBytes or more (a libcurl built to hand larger ones) is written from
// libcurl's own buffer.
constexpr size_t kGatherBytes = 256 * 1024;
constexpr size_t kDirectWriteBytes = 64 * 1024;
constexpr std::chrono::milliseconds kGatherAge{250};

// Gather buffers are kept (one a download that may run at once): no fresh buffer a file.
constexpr size_t kKeptGatherBuffers = 5;
std::mutex g_gatherMutex;
std::vector<std::vector<char>>& KeptGatherBuffers() {
    static auto* kept = new std::vector<std::vector<char>>();  // transfers may outlive statics
    return *kept;
}

std::vector<char> TakeGatherBuffer() {
    std::vector<char> buffer;
    std::lock_guard<std::mutex> lock(g_gatherMutex);
    if (auto& kept = KeptGatherBuffers(); !kept.empty()) {
        buffer = std::move(kept.back());
        kept.pop_back();
    }
    buffer.reserve(kGatherBytes);  // nothing to do for a kept one
    return buffer;
}

void GiveBackGatherBuffer(std::vector<char> buffer) {
    if (buffer.capacity() < kGatherBytes) {
        return;
    }
    buffer.clear();
    std::lock_guard<std::mutex> lock(g_gatherMutex);
    auto& kept = KeptGatherBuffers();
    if (kept.size() < kKeptGatherBuffers) {
        kept.push_back(std::move(buffer));
    }
}

// State of one transfer attempt, shared by its callbacks on the transfer's thread.
struct TransferContext {
    ~TransferContext() { GiveBackGatherBuffer(std::move(gathered)); }

    CURL* easy = nullptr;
    const TransferHooks* hooks = nullptr;
    int fd = -1;
    int64_t offset = 0;
    int64_t knownTotal = 0;
    int64_t written = 0;   // bytes taken from the body: on disk, then those in `gathered`
    int64_t flushed = 0;   // of them, on disk
    std::vector<char> gathered;  // taken and not yet written (see kGatherBytes)
    std::chrono::steady_clock::time_point gatheredSince;  // when `gathered` last was empty
    bool judged = false;  // the reply head was judged (verdict and limits hold)
    ReplyVerdict verdict = ReplyVerdict::kRefuse;
    ReplyLimits limits;
    // Where a body goes at most when neither its length nor the total is known, and which
    // bound that is.
    int64_t unknownEnd = -1;
    TransferBound unknownBound = TransferBound::kNone;
    bool overrun = false;      // the body ran past its range or the total
    TransferBound hit = TransferBound::kNone;  // the unknown-length bound stopped the body
    std::string contentRange;  // of the latest reply head
    // The latest reply's body marks its own end: chunked (its last chunk), or HTTP/2 and later
    // (the end of its stream), where a cut is an error and not an end.
    bool delimited = false;
    bool rangesServed = false; // the latest reply says the server serves byte ranges
    bool totalAsked = false;   // hooks->acceptTotal was asked (once an attempt)
    bool refused = false;      // and refused the total
    std::string error;
    int writeErrno = 0;  // of the write that failed

    bool StopAsked() const { return hooks->shouldStop && hooks->shouldStop(); }

    // Asks the hook once about a total the reply told; false when it refused it.
    bool TotalAccepted(int64_t total) {
        if (totalAsked || total < 0 || !hooks->acceptTotal) {
            return !refused;
        }
        totalAsked = true;
        refused = !hooks->acceptTotal(total);
        if (refused) {
            error = "the server's size " + std::to_string(total) + " was refused";
        }
        return !refused;
    }

    // Writes `bytes` behind those on disk; false (with `error`) when the file cannot take them
    // all (a full disk).
    bool WriteOut(const char* data, size_t bytes) {
        size_t done = 0;
        while (done < bytes) {
            const ssize_t put = ::pwrite(fd, data + done, bytes - done,
                                         static_cast<off_t>(offset + flushed));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                writeErrno = put < 0 ? errno : ENOSPC;  // nothing written: no room
                error = std::string("write failed: ") + strerror(writeErrno);
                return false;
            }
            done += static_cast<size_t>(put);
            flushed += put;
        }
        return true;
    }

    bool Flush() {  // the gathered bytes (see WriteOut)
        const bool ok = WriteOut(gathered.data(), gathered.size());
        gathered.clear();
        return ok;
    }

    // Takes body bytes: they reach the file gathered in pieces of kGatherBytes, large ones
    // straight from libcurl's buffer. A killed process loses at most the piece being gathered:
    // a resume asks for the bytes from the file's size on.
    bool Gather(const char* data, size_t bytes) {
        if (bytes >= kDirectWriteBytes) {
            // After what smaller pieces gathered before it (one small piece would otherwise
            // draw the large ones after it into the copy until the gathered piece is full).
            if (!gathered.empty() && !Flush()) {
                return false;
            }
            written += static_cast<int64_t>(bytes);
            return WriteOut(data, bytes);
        }
        if (!gathered.empty() && gathered.size() + bytes > kGatherBytes && !Flush()) {
            return false;  // the buffer never grows past its piece
        }
        if (gathered.capacity() == 0) {
            gathered = TakeGatherBuffer();
        }
        if (gathered.empty()) {
            gatheredSince = std::chrono::steady_clock::now();
        }
        gathered.insert(gathered.end(), data, data + bytes);
        written += static_cast<int64_t>(bytes);
        return gathered.size() < kGatherBytes || Flush();
    }

    void Judge() {
        long status = 0;
        curl_off_t length = -1;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        verdict = JudgeReply(status, offset, contentRange, static_cast<int64_t>(length), knownTotal,
                             &limits, &error);
        judged = true;
    }
};

size_t OnHeader(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<TransferContext*>(context);
    const std::string_view line(data, size * count);
    if (StartsWithNoCase(line, "HTTP/")) {
        // a new reply (after a redirect or 100 Continue)
        transfer->contentRange.clear();
        transfer->delimited =
            !StartsWithNoCase(line, "HTTP/1.") && !StartsWithNoCase(line, "HTTP/0.");
        transfer->rangesServed = false;
    } else if (StartsWithNoCase(line, "Content-Range:")) {
        transfer->contentRange = std::string(Trim(line.substr(14)));
    } else if (StartsWithNoCase(line, "Transfer-Encoding:")) {
        transfer->delimited = transfer->delimited || ContainsNoCase(line.substr(18), "chunked");
    } else if (StartsWithNoCase(line, "Accept-Ranges:")) {
        transfer->rangesServed = ContainsNoCase(line.substr(14), "bytes");
    }
    return size * count;
}

size_t OnWrite(char* data, size_t size, size_t count, void* context) {
    auto* transfer = static_cast<TransferContext*>(context);
    const size_t bytes = size * count;
    if (transfer->StopAsked()) {
        return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    if (!transfer->judged) {
        transfer->Judge();
    }
    if (transfer->verdict != ReplyVerdict::kWrite ||
        !transfer->TotalAccepted(transfer->limits.total)) {
        return 0;
    }
    const int64_t position = transfer->offset + transfer->written;
    size_t take = bytes;
    // A body longer than its range or the file (chunked or close-delimited replies carry no
    // length that libcurl could hold them to) keeps only what fits, and fails the transfer.
    // Without either, the body is held to the bound RunTransfer set (an endless body must
    // not fill the disk).
    const bool bounded = transfer->limits.end < 0;
    const int64_t end = bounded ? transfer->unknownEnd : transfer->limits.end;
    if (end >= 0 && position + static_cast<int64_t>(bytes) > end) {
        take = static_cast<size_t>(std::max<int64_t>(0, end - position));
        transfer->overrun = true;
        transfer->hit = bounded ? transfer->unknownBound : TransferBound::kNone;
        transfer->error = bounded ? "a body of unknown length passed the " +
                                        std::to_string(end) + "-byte bound"
                                  : "the server sent more than the " + std::to_string(end) +
                                        " bytes it announced";
    }
    if (!transfer->Gather(data, take)) {
        return 0;
    }
    if (transfer->hooks->progress) {
        transfer->hooks->progress(transfer->offset + transfer->written, transfer->limits.total);
    }
    return transfer->overrun ? 0 : bytes;
}

int OnProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<TransferContext*>(context);
    if (!transfer->gathered.empty() &&
        std::chrono::steady_clock::now() - transfer->gatheredSince >= kGatherAge &&
        !transfer->Flush()) {
        return 1;
    }
    return transfer->StopAsked() ? 1 : 0;  // 1: CURLE_ABORTED_BY_CALLBACK
}

void ApplyTransferOptions(CURL* easy, TransferContext* context, const TransferSettings& settings) {
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, context);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, context);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, context);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
    if (settings.lowSpeedTimeSeconds > 0) {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedTimeSeconds);
    }
    // A plain Range header rather than libcurl's resume: libcurl would take a 416 for a
    // finished file and fail a whole-file reply before this code could judge either.
    const std::string range = std::to_string(context->offset) + "-";
    curl_easy_setopt(easy, CURLOPT_RANGE, context->offset > 0 ? range.c_str() : nullptr);
}

// One request from the file's current size; the context says what came of it.
CURLcode PerformAttempt(const TransferRequest& request, const TransferSettings& settings,
                        TransferContext* context, long* status) {
    curl_socket_t kept = CURL_SOCKET_BAD;
    CURL* easy = Handles().Take(&kept);
    if (easy == nullptr) {
        context->error = "curl_easy_init failed";
        return CURLE_FAILED_INIT;
    }
    context->easy = easy;
    ApplyCommonOptions(easy, request.url, settings);
    ApplyTransferOptions(easy, context, settings);
    if (request.stop != nullptr) {
        // A stop that comes before the connection is made fails its opening (OpenEngineSocket)
        // or the first callback (shouldStop).
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, request.stop);
        WatchKeptSocket(request.stop, kept);
    }
    CURLcode code = curl_easy_perform(easy);
    curlsocket::MarkDescriptorsCloseOnExec();  // a new handle's own multi handle, kept pooled
    if (request.stop != nullptr) {
        ForgetProbeSockets(request.stop);  // the connection is kept for the next transfer
    }
    if (!context->Flush() && code == CURLE_OK) {
        code = CURLE_WRITE_ERROR;  // the last piece did not fit on the disk
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, status);
    if (!context->judged && *status != 0) {
        context->Judge();  // a reply without a body never reached the write callback
    }
    context->easy = nullptr;
    Handles().Give(easy);
    return code;
}

}  // namespace

void SetTransferSettings(TransferSettings settings) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_settings = std::move(settings);
}

TransferSettings GetTransferSettings() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_settings;
}

void SetFreeSpaceProbeForTesting(FreeSpaceProbe probe) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_freeSpaceProbe = std::move(probe);
}

void ReleaseIdleConnections() {
    Handles().Release();
}

size_t IdleConnectionCount() {
    return Handles().IdleCount();
}

ProbeStop::~ProbeStop() {
    ForgetProbeSockets(this);
}

void ProbeStop::Stop() {
    std::lock_guard<std::mutex> lock(g_probeSocketsMutex);
    m_stopped = true;
    for (const auto& [stop, socket] : g_probeSockets) {
        if (stop == this) {
            ::shutdown(socket, SHUT_RDWR);  // the probe's wait sees the end at once
        }
    }
}

int64_t ProbeFileSize(const std::string& url, const TransferSettings& settings, ProbeStop* stop) {
    if (stop != nullptr && stop->Stopped()) {
        return -1;
    }
    // A handle of its own, not one from the pool: a kept connection was opened without this
    // probe's stop, which could then not reach it.
    InitCurlOnce();
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        return -1;
    }
    ApplyCommonOptions(easy, url, settings);
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, settings.probeTimeoutSeconds);
    if (stop != nullptr) {
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, stop);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProbeProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, stop);
    }
    const CURLcode code = curl_easy_perform(easy);
    curlsocket::MarkDescriptorsCloseOnExec();  // the handle's own multi handle, kept pooled
    if (stop != nullptr) {
        ForgetProbeSockets(stop);
    }
    curl_off_t length = -1;
    if (stop != nullptr && stop->Stopped()) {
        LOG_VERBOSE << "size probe stopped. url:[" << RedactForLog(url) << "]";
    } else if (code != CURLE_OK) {
        LOG_ERROR << "curl failed. return_code:[" << static_cast<int>(code) << "] url:" << RedactForLog(url) << "]";
    } else {
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        LOG_VERBOSE << "curl_easy_getinfo succeed. downloadFileLenth:[" << length << "] url:" << RedactForLog(url)
                    << "]";
    }
    const bool stopped = stop != nullptr && stop->Stopped();
    Handles().Give(easy);
    return code == CURLE_OK && !stopped && length >= 0 ? static_cast<int64_t>(length) : -1;
}

namespace {

// The bound of a body whose length and total are unknown: the file never grows past the
// settings' ceiling, nor past the free space at the target less the reserve.
void SetUnknownLengthBound(TransferContext* context, const std::string& path,
                           const TransferSettings& settings) {
    context->unknownEnd =
        settings.unknownLengthCap > 0 ? settings.unknownLengthCap : kUnknownLengthCeiling;
    context->unknownBound = TransferBound::kCeiling;
    const int64_t freeBytes = getDeskResidue(path);
    if (freeBytes >= 0) {
        const int64_t room =
            context->offset + std::max<int64_t>(0, freeBytes - kUnknownLengthReserve);
        if (room < context->unknownEnd) {
            context->unknownEnd = room;
            context->unknownBound = TransferBound::kFreeSpace;
        }
    }
}

// Whether an attempt that wrote its body made the file whole; `result->error` says why not.
// A body of unknown size is whole only when it marked its own end (chunked, or an HTTP/2
// stream): a connection that merely closed may have been cut anywhere.
bool AttemptFinished(const TransferContext& context, CURLcode code, TransferResult* result) {
    if (code != CURLE_OK || context.overrun) {
        if (result->error.empty()) {
            result->error = curl_easy_strerror(code);
        }
        return false;
    }
    const int64_t wanted = result->total >= 0 ? result->total : context.limits.end;
    if (wanted >= 0 && result->fileSize != wanted) {
        result->error = "the transfer ended at byte " + std::to_string(result->fileSize) + " of " +
                        std::to_string(wanted);
        return false;
    }
    if (wanted < 0 && !context.delimited) {
        result->error = "the connection closed after " + std::to_string(result->fileSize) +
                        " bytes of unknown length: the size is not confirmed";
        return false;
    }
    return true;
}

}  // namespace

TransferResult RunTransfer(const TransferRequest& request, const TransferSettings& settings,
                           const TransferHooks& hooks) {
    TransferResult result;
    const int fd = ::open(request.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        result.fileErrno = errno;
        result.error = std::string("open failed: ") + strerror(errno);
        return result;
    }
    result.opened = true;
    struct stat info;
    int64_t offset = 0;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        offset = static_cast<int64_t>(info.st_size);
    }
    result.offset = offset;
    int64_t knownTotal = request.knownTotal;
    // A partial file longer than the recorded total cannot be a prefix of the file.
    if (knownTotal > 0 && offset > knownTotal) {
        offset = ::ftruncate(fd, 0) == 0 ? 0 : offset;
        result.restarted = true;
    }
    bool noResume = false;  // a failed body of unknown size that no resume could complete
    for (;;) {
        TransferContext context;
        context.hooks = &hooks;
        context.fd = fd;
        context.offset = offset;
        context.knownTotal = knownTotal;
        SetUnknownLengthBound(&context, request.path, settings);
        const CURLcode code = PerformAttempt(request, settings, &context, &result.status);
        result.curlCode = static_cast<int>(code);
        result.fileSize = context.offset + context.flushed;
        result.error = context.error;
        result.fileErrno = context.writeErrno;
        result.bound = context.hit;
        if (context.refused) {
            result.refused = true;  // nothing of the reply was written
            break;
        }
        if (context.judged && context.verdict == ReplyVerdict::kRestartFromZero &&
            !result.restarted && !context.StopAsked()) {
            // Once only: a server that keeps changing its file is not followed for ever.
            LOG_WARNING << "download starts again from byte 0: " << context.error << " url:["
                        << RedactForLog(request.url) << "]";
            if (::ftruncate(fd, 0) != 0) {
                result.error = std::string("truncate failed: ") + strerror(errno);
                break;
            }
            result.restarted = true;
            offset = 0;
            knownTotal = context.limits.total > 0 ? context.limits.total : 0;
            result.fileSize = 0;
            continue;
        }
        if (!context.judged || context.verdict == ReplyVerdict::kRefuse ||
            context.verdict == ReplyVerdict::kRestartFromZero) {
            if (result.error.empty()) {
                result.error = curl_easy_strerror(code);
            }
            break;
        }
        // A reply that wrote nothing (an empty body, a file already whole) still has its
        // total judged.
        const int64_t total =
            context.verdict == ReplyVerdict::kAlreadyWhole ? offset : context.limits.total;
        if (!context.TotalAccepted(total)) {
            result.refused = true;
            result.error = context.error;
            break;
        }
        if (context.verdict == ReplyVerdict::kAlreadyWhole) {
            result.total = offset;
            result.finished = true;
            break;
        }
        result.total = context.limits.total;
        result.finished = AttemptFinished(context, code, &result);
        // A resume asks for the rest by its offset: useless where the server serves no ranges
        // or the file already stands at the ceiling of a file of unknown size.
        noResume = !result.finished && !context.StopAsked() && context.limits.end < 0 &&
                   (context.hit == TransferBound::kCeiling ||
                    (!context.rangesServed && result.status != 206));
        break;
    }
    // A failed file that no resume could complete goes, and so does the empty file of a
    // transfer that failed before its first byte (a later start creates it again), so the
    // person finds nothing half-made in the download folder. Only the regular file this
    // transfer had open goes: never a device or another file that took its name meanwhile.
    struct stat opened, named;
    const bool ownRegularFile = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                                ::stat(request.path.c_str(), &named) == 0 &&
                                named.st_ino == opened.st_ino && named.st_dev == opened.st_dev;
    if (noResume && ownRegularFile) {
        if (::ftruncate(fd, 0) == 0 && ::unlink(request.path.c_str()) == 0) {
            result.removed = true;
            result.fileSize = 0;
        }
    } else if (!result.finished && result.fileSize == 0 && ownRegularFile &&
               opened.st_size == 0 && ::unlink(request.path.c_str()) != 0) {
        LOG_WARNING << "empty file of a failed transfer not removed: " << strerror(errno);
    }
    ::close(fd);
    return result;
}

}  // namespace oxla_download

int64_t getDeskResidue(const std::string& path) {
    oxla_download::FreeSpaceProbe probe;
    {
        std::lock_guard<std::mutex> lock(oxla_download::g_settingsMutex);
        probe = oxla_download::g_freeSpaceProbe;
    }
    if (probe) {
        return probe(path);
    }
    std::string folder = oxla_download::FolderOfPath(path);
    if (folder.empty()) {
        // GCC 12's false -Wrestrict (its bug 105329) in std::string's inlined copy: an overlap
        // of over 2^63 bytes, which these distinct strings cannot have.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        folder = ".";
#pragma GCC diagnostic pop
    }
    LOG_VERBOSE << "Disk Name:[" << folder << "]";
    ULARGE_INTEGER freeBytes;
    if (!GetDiskFreeSpaceExW(UTF8ToUTF16(folder).c_str(), &freeBytes, nullptr, nullptr)) {
        return -1;
    }
    return static_cast<int64_t>(freeBytes.QuadPart);
}
