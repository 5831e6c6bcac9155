// The library's own HTTP/1.1 client; see light_transfer.h.
//
// What it copies from the libcurl path (transfer.cpp), so that callers cannot tell the two apart:
// the request text (http_wire.cpp), the whole-request time-out that also bounds the name lookup
// and the connection, each address of the host tried in turn, close-on-exec sockets with
// TCP_NODELAY, TLS with verification always on against the same CA file and folder, the name
// checked in the certificate's subjectAltName only, SNI for host names, the reply cap, and a
// failed request's empty reply with whatever status had arrived.
#include "light_transfer.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "curlsocket/cloexec_socket.h"
#include "http_wire.h"

namespace httptools {
namespace {

using Clock = std::chrono::steady_clock;

// Where libcurl (Debian's, OpenSSL flavour) looks for CAs unless CURLOPT_CAINFO says otherwise;
// the folder is searched in either case.
constexpr const char* kDefaultCaFile = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kDefaultCaPath = "/etc/ssl/certs";
constexpr size_t kReadBytes = 16 * 1024;

enum class Wait { kReady, kTimedOut, kCancelled };

// The request's deadline, its cancel flag and the pool thread's wake-up eventfd.
class Bounds {
public:
    Bounds(Clock::time_point deadline, const std::atomic<bool>& cancelled, int wake_fd)
        : m_deadline(deadline), m_cancelled(cancelled), m_wake_fd(wake_fd) {}

    Clock::time_point deadline() const { return m_deadline; }
    bool Cancelled() const { return m_cancelled.load(); }

    // Waits until `fd` has one of `events` (or an error), `limit` or the deadline passes, or
    // the request is cancelled.
    Wait Until(int fd, short events, Clock::time_point limit) const {
        limit = std::min(limit, m_deadline);
        for (;;) {
            if (Cancelled()) {
                return Wait::kCancelled;
            }
            const Clock::time_point now = Clock::now();
            if (now >= limit) {
                return Wait::kTimedOut;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - now).count();
            pollfd watched[2] = {{fd, events, 0}, {m_wake_fd, POLLIN, 0}};
            const int rc = ::poll(watched, 2, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
            if (rc < 0 && errno != EINTR) {
                return Wait::kCancelled;  // cannot wait (no memory): give the request up
            }
            if (rc > 0 && (watched[1].revents & POLLIN) != 0) {
                uint64_t signals = 0;
                while (::read(m_wake_fd, &signals, sizeof signals) < 0 && errno == EINTR) {
                }
                continue;  // the loop looks at the flag
            }
            if (rc > 0 && watched[0].revents != 0) {
                return Wait::kReady;
            }
        }
    }

private:
    Clock::time_point m_deadline;
    const std::atomic<bool>& m_cancelled;
    int m_wake_fd;
};

class Fd {
public:
    Fd() = default;
    ~Fd() { Reset(-1); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void Reset(int fd) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }
    int Get() const { return m_fd; }

private:
    int m_fd = -1;
};

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// One name lookup on a thread of its own, as libcurl's threaded resolver does it: getaddrinfo
// cannot be bounded or cancelled, the transfer's wait for its end can. The thread holds the
// lookup until it is done; the transfer holds it while it waits.
struct Lookup {
    std::string host;
    std::string service;
    addrinfo hints{};
    std::atomic<bool> done{false};
    int status = 0;               // getaddrinfo's; written before `done`
    addrinfo* result = nullptr;   // likewise; freed with the lookup
    Fd done_fd;                   // an eventfd signalled once `done` is set

    ~Lookup() {
        if (result != nullptr) {
            ::freeaddrinfo(result);
        }
    }
};

void RunLookup(const std::shared_ptr<Lookup>& lookup) {
    lookup->status = ::getaddrinfo(lookup->host.c_str(), lookup->service.c_str(), &lookup->hints,
                                   &lookup->result);
    lookup->done = true;
    const uint64_t one = 1;
    while (::write(lookup->done_fd.Get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Lookup threads whose transfer gave up waiting (deadline, cancel): joined once done, by a later
// lookup, and all of them by JoinAbandonedLookups (the pool's stop), so that no thread runs the
// library's code after it is unloaded. The list exists only while it holds one: a static
// destructor must never meet a thread not yet joined.
using AbandonedLookups = std::vector<std::pair<std::thread, std::shared_ptr<Lookup>>>;
std::mutex g_abandoned_mutex;              // guards g_abandoned
AbandonedLookups* g_abandoned = nullptr;

void JoinFinishedLookups() {
    std::vector<std::thread> finished;
    {
        std::lock_guard<std::mutex> lock(g_abandoned_mutex);
        if (g_abandoned == nullptr) {
            return;
        }
        for (auto it = g_abandoned->begin(); it != g_abandoned->end();) {
            if (it->second->done.load()) {
                finished.push_back(std::move(it->first));
                it = g_abandoned->erase(it);
            } else {
                ++it;
            }
        }
        if (g_abandoned->empty()) {
            delete g_abandoned;
            g_abandoned = nullptr;
        }
    }
    for (std::thread& thread : finished) {
        thread.join();
    }
}

// The addresses of the URL's host and port, in the resolver's order. An address needs no lookup;
// a name is looked up on a thread of its own so that the deadline and a cancel bound the wait.
Wait Resolve(const LightUrl& url, const Bounds& bounds, AddrList& out, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    const std::string service = std::to_string(url.port);
    if (url.host_is_ip) {
        hints.ai_flags |= AI_NUMERICHOST;
        addrinfo* list = nullptr;
        const int rc = ::getaddrinfo(url.host.c_str(), service.c_str(), &hints, &list);
        out.reset(rc == 0 ? list : nullptr);
        if (rc != 0) {
            error = std::string("cannot use the address: ") + ::gai_strerror(rc);
        }
        return Wait::kReady;
    }
    JoinFinishedLookups();
    auto lookup = std::make_shared<Lookup>();
    lookup->host = url.host;
    lookup->service = service;
    lookup->hints = hints;
    lookup->done_fd.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::thread thread;
    if (lookup->done_fd.Get() >= 0) {
        try {
            thread = std::thread(&RunLookup, lookup);
        } catch (const std::system_error&) {
        }
    }
    if (!thread.joinable()) {
        error = "cannot start the host name lookup";
        return Wait::kReady;
    }
    const Wait waited = bounds.Until(lookup->done_fd.Get(), POLLIN, bounds.deadline());
    if (waited != Wait::kReady && !lookup->done.load()) {
        std::lock_guard<std::mutex> lock(g_abandoned_mutex);
        if (g_abandoned == nullptr) {
            g_abandoned = new AbandonedLookups;
        }
        g_abandoned->emplace_back(std::move(thread), std::move(lookup));
        return waited;
    }
    thread.join();
    if (lookup->status != 0) {
        error = std::string("cannot resolve the host: ") + ::gai_strerror(lookup->status);
        return Wait::kReady;
    }
    out.reset(lookup->result);
    lookup->result = nullptr;
    return Wait::kReady;
}

// Connects to the first address that takes the connection. Each address but the last may use an
// equal share of the time left, so that one that never answers leaves time for the others.
Wait Connect(const addrinfo* list, const Bounds& bounds, Fd& socket, std::string& error) {
    size_t left = 0;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        ++left;
    }
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next, --left) {
        curl_sockaddr kind{};
        kind.family = entry->ai_family;
        kind.socktype = entry->ai_socktype;
        kind.protocol = entry->ai_protocol;
        socket.Reset(curlsocket::OpenCloseOnExecSocket(&kind));
        const int fd = socket.Get();
        const int flags = fd >= 0 ? ::fcntl(fd, F_GETFL) : -1;
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            error = std::string("cannot make a socket: ") + ::strerror(errno);
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // as libcurl: no Nagle
        if (::connect(fd, entry->ai_addr, entry->ai_addrlen) == 0) {
            return Wait::kReady;
        }
        if (errno != EINPROGRESS) {
            error = std::string("cannot connect: ") + ::strerror(errno);
            continue;
        }
        const Clock::time_point now = Clock::now();
        const Clock::time_point limit =
            left > 1 ? now + (bounds.deadline() - now) / static_cast<int>(left) : bounds.deadline();
        const Wait waited = bounds.Until(fd, POLLOUT, limit);
        if (waited == Wait::kCancelled || (waited == Wait::kTimedOut && left == 1)) {
            return waited;
        }
        int failure = 0;
        socklen_t size = sizeof failure;
        if (waited == Wait::kReady && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size) == 0 &&
            failure == 0) {
            return Wait::kReady;
        }
        error = waited == Wait::kTimedOut ? std::string("cannot connect: no answer in time")
                                          : std::string("cannot connect: ") + ::strerror(failure);
    }
    socket.Reset(-1);
    return Wait::kReady;
}

struct SslCtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

std::string OpensslError(const char* what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return what;
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

// The TLS context of one connection: verification on against the CA file (the library's setting,
// else libcurl's default) and libcurl's CA folder, a chain that ends at any trusted certificate
// accepted as libcurl accepts it, TLS 1.2 at least, and HTTP/1.1 offered by ALPN.
std::unique_ptr<SSL_CTX, SslCtxDeleter> MakeTlsContext(const std::string& ca_file,
                                                       std::string& error) {
    std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx(SSL_CTX_new(TLS_client_method()));
    static const unsigned char kAlpn[] = "\x08http/1.1";
    if (!ctx || SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_alpn_protos(ctx.get(), kAlpn, sizeof kAlpn - 1) != 0) {
        error = OpensslError("cannot make the TLS context");
        return nullptr;
    }
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // Many servers close without a close_notify; libcurl takes that as the end of a reply too
    // (a reply cut short by it still fails: its length or chunks say so).
    SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    const char* file = ca_file.empty() ? kDefaultCaFile : ca_file.c_str();
    if (SSL_CTX_load_verify_locations(ctx.get(), file, kDefaultCaPath) != 1) {
        error = OpensslError("cannot read the CA certificates");
        return nullptr;
    }
    X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ctx.get()), X509_V_FLAG_PARTIAL_CHAIN);
    return ctx;
}

// The connection's TLS state: SNI for a host name, and the name (or address) the certificate
// must carry in its subjectAltName (never the subject's common name, as on the libcurl path).
std::unique_ptr<SSL, SslDeleter> MakeTls(SSL_CTX* ctx, int fd, const LightUrl& url,
                                         std::string& error) {
    std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(ctx));
    if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) {
        error = OpensslError("cannot start TLS");
        return nullptr;
    }
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
    X509_VERIFY_PARAM_set_hostflags(
        param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int named = url.host_is_ip
                          ? X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str())
                          : X509_VERIFY_PARAM_set1_host(param, url.host.c_str(), url.host.size());
    if (named != 1 ||
        (!url.host_is_ip && SSL_set_tlsext_host_name(ssl.get(), url.host.c_str()) != 1)) {
        error = OpensslError("cannot set the server name");
        return nullptr;
    }
    SSL_set_connect_state(ssl.get());
    return ssl;
}

// One connection, plain or TLS, non-blocking. Read and Write give the bytes moved, 0 at the
// peer's end (Read only), or -1 with `want` set to the poll events to wait for (0: failed).
class Channel {
public:
    Channel(int fd, SSL* ssl) : m_fd(fd), m_ssl(ssl) {}

    int Handshake(short& want, std::string& error) {
        ERR_clear_error();
        const int rc = SSL_do_handshake(m_ssl);
        if (rc == 1) {
            return 1;
        }
        want = WantOf(SSL_get_error(m_ssl, rc));
        if (want == 0) {
            const long verified = SSL_get_verify_result(m_ssl);
            error = verified != X509_V_OK
                        ? std::string("certificate verification failed: ") +
                              X509_verify_cert_error_string(verified)
                        : OpensslError("TLS handshake failed");
        }
        return -1;
    }

    ssize_t Write(const char* data, size_t size, short& want) {
        if (m_ssl == nullptr) {
            const ssize_t sent = ::send(m_fd, data, size, MSG_NOSIGNAL);
            want = sent >= 0 ? 0 : (errno == EAGAIN || errno == EINTR) ? POLLOUT : 0;
            return sent >= 0 ? sent : -1;
        }
        ERR_clear_error();
        const int sent = SSL_write(m_ssl, data, static_cast<int>(std::min<size_t>(size, INT_MAX)));
        want = sent > 0 ? 0 : WantOf(SSL_get_error(m_ssl, sent));
        return sent > 0 ? sent : -1;
    }

    ssize_t Read(char* data, size_t size, short& want) {
        want = 0;
        if (m_ssl == nullptr) {
            const ssize_t got = ::recv(m_fd, data, size, 0);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                want = POLLIN;
            }
            return got;
        }
        ERR_clear_error();
        const int got = SSL_read(m_ssl, data, static_cast<int>(std::min<size_t>(size, INT_MAX)));
        if (got > 0) {
            return got;
        }
        const int reason = SSL_get_error(m_ssl, got);
        if (reason == SSL_ERROR_ZERO_RETURN) {
            return 0;  // the peer's close, with or without close_notify
        }
        want = WantOf(reason);
        return -1;
    }

private:
    static short WantOf(int reason) {
        return reason == SSL_ERROR_WANT_READ ? POLLIN : reason == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    }

    int m_fd;
    SSL* m_ssl;  // null for plain http
};

std::string WaitError(Wait waited, int timeout_ms) {
    return waited == Wait::kCancelled ? "cancelled"
                                      : "timed out after " + std::to_string(timeout_ms) + " ms";
}

// The request out and the reply in, over a connected channel. False with `error` set on failure;
// `reader` then holds whatever status arrived.
bool Exchange(Channel& channel, int fd, const std::string& request, const Bounds& bounds,
              int timeout_ms, ReplyReader& reader, std::string& error, bool& received) {
    size_t sent = 0;
    short want = 0;
    while (sent < request.size()) {
        const ssize_t moved = channel.Write(request.data() + sent, request.size() - sent, want);
        if (moved > 0) {
            sent += static_cast<size_t>(moved);
            continue;
        }
        if (want == 0) {
            error = "cannot send the request";
            return false;
        }
        if (const Wait waited = bounds.Until(fd, want, bounds.deadline()); waited != Wait::kReady) {
            error = WaitError(waited, timeout_ms);
            return false;
        }
    }
    std::vector<char> buffer(kReadBytes);
    while (reader.state() == ReplyReader::State::kMore) {
        const ssize_t got = channel.Read(buffer.data(), buffer.size(), want);
        if (got > 0) {
            received = true;
            reader.Feed(buffer.data(), static_cast<size_t>(got));
        } else if (got == 0) {
            reader.End();
        } else if (want == 0) {
            error = "the connection failed while reading the reply";
            return false;
        } else if (const Wait waited = bounds.Until(fd, want, bounds.deadline());
                   waited != Wait::kReady) {
            error = WaitError(waited, timeout_ms);
            return false;
        }
    }
    return true;
}

}  // namespace

struct KeptLightConnection {
    bool tls = false;
    std::string host;
    int port = 0;
    std::string ca_file;
    Fd socket;
    std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx;
    std::unique_ptr<SSL, SslDeleter> ssl;  // before `socket` goes: declared after it

    bool Fits(const LightUrl& url, const std::string& ca) const {
        return tls == url.tls && host == url.host && port == url.port && ca_file == ca;
    }
    // Nothing is to be read on an idle connection: a byte, an alert or the peer's close ends it.
    bool StillOpen() const {
        if (ssl && SSL_pending(ssl.get()) > 0) {
            return false;
        }
        pollfd watched{socket.Get(), POLLIN | POLLRDHUP, 0};
        return ::poll(&watched, 1, 0) == 0;
    }
};

void KeptLightConnectionDeleter::operator()(KeptLightConnection* connection) const {
    delete connection;
}

int KeptLightSocket(const KeptLightSlot& kept) {
    return kept ? kept->socket.Get() : -1;
}

namespace {

// A new connection to the URL's host: its addresses looked up, each tried in turn, and for https
// the TLS handshake. Ready with `out` empty and `error` set when it cannot be had.
Wait Open(const LightUrl& url, const std::string& ca_file, const Bounds& bounds,
          KeptLightSlot& out, std::string& error) {
    AddrList addresses;
    if (const Wait waited = Resolve(url, bounds, addresses, error); waited != Wait::kReady) {
        return waited;
    }
    if (!addresses) {
        return Wait::kReady;
    }
    KeptLightSlot connection(new KeptLightConnection);
    connection->tls = url.tls;
    connection->host = url.host;
    connection->port = url.port;
    connection->ca_file = ca_file;
    if (const Wait waited = Connect(addresses.get(), bounds, connection->socket, error);
        waited != Wait::kReady) {
        return waited;
    }
    const int fd = connection->socket.Get();
    if (fd < 0) {
        return Wait::kReady;
    }
    error.clear();  // an address that failed before one that answered is no failure
    if (url.tls) {
        connection->ctx = MakeTlsContext(ca_file, error);
        connection->ssl = connection->ctx ? MakeTls(connection->ctx.get(), fd, url, error) : nullptr;
        if (!connection->ssl) {
            return Wait::kReady;
        }
        Channel channel(fd, connection->ssl.get());
        short want = 0;
        while (channel.Handshake(want, error) != 1) {
            if (want == 0) {
                return Wait::kReady;
            }
            if (const Wait waited = bounds.Until(fd, want, bounds.deadline());
                waited != Wait::kReady) {
                return waited;
            }
        }
        // Closed without a close_notify: a kept connection ends with its socket.
        SSL_set_quiet_shutdown(connection->ssl.get(), 1);
    }
    out = std::move(connection);
    return Wait::kReady;
}

}  // namespace

void JoinAbandonedLookups() {
    std::unique_ptr<AbandonedLookups> abandoned;
    {
        std::lock_guard<std::mutex> lock(g_abandoned_mutex);
        abandoned.reset(g_abandoned);
        g_abandoned = nullptr;
    }
    if (abandoned) {
        for (auto& entry : *abandoned) {
            entry.first.join();  // getaddrinfo ends within the system resolver's own time-outs
        }
    }
}

bool FitsLightTransfer(const RequestOptions& options) {
    return options.kind == RequestKind::kPlain && !options.post &&
           options.proxy.type == NIM_HTTP_PROXY_NONE && options.cookie_file.empty() &&
           options.progress_cb == nullptr &&
           std::all_of(options.headers.begin(), options.headers.end(), IsPlainHeaderLine) &&
           ParseLightUrl(options.url).has_value();
}

TransferOutcome RunLightTransfer(const RequestOptions& options, const TransferSettings& settings,
                                 const std::atomic<bool>& cancelled, int wake_fd,
                                 KeptLightSlot& kept) {
    TransferOutcome out;
    const std::optional<LightUrl> url = ParseLightUrl(options.url);
    if (!url) {
        out.error = "not a URL the library's own client carries";
        return out;
    }
    const int timeout_ms = options.timeout_ms > 0 ? options.timeout_ms : NIM_HTTP_DEFAULT_TIMEOUT_MS;
    const Bounds bounds(Clock::now() + std::chrono::milliseconds(timeout_ms), cancelled, wake_fd);
    const std::string request = BuildGetRequest(*url, options.headers, options.cookies);

    for (int attempt = 0;; ++attempt) {
        KeptLightSlot connection;
        const bool reused = kept && attempt == 0 && kept->Fits(*url, settings.ca_file) &&
                            kept->StillOpen();
        if (reused) {
            connection = std::move(kept);
        } else {
            kept.reset();
            if (const Wait waited = Open(*url, settings.ca_file, bounds, connection, out.error);
                waited != Wait::kReady) {
                out.error = WaitError(waited, timeout_ms);
                return out;
            }
            if (!connection) {
                return out;  // the error says why
            }
        }
        Channel channel(connection->socket.Get(), connection->ssl.get());
        ReplyReader reader(settings.max_reply_bytes);
        bool received = false;
        out.error.clear();
        const bool exchanged = Exchange(channel, connection->socket.Get(), request, bounds,
                                        timeout_ms, reader, out.error, received);
        // A kept connection the server closed meanwhile: libcurl, too, sends once more.
        if (reused && !received && !bounds.Cancelled() && Clock::now() < bounds.deadline() &&
            (!exchanged || reader.state() == ReplyReader::State::kBad)) {
            continue;
        }
        out.response_code = reader.code();
        if (!exchanged) {
            return out;
        }
        switch (reader.state()) {
            case ReplyReader::State::kDone:
                out.ok = true;
                out.reply = std::move(reader.body());
                if (reader.KeepsConnection()) {
                    kept = std::move(connection);
                }
                break;
            case ReplyReader::State::kTooLarge:
                out.error =
                    "reply larger than " + std::to_string(settings.max_reply_bytes) + " bytes";
                break;
            case ReplyReader::State::kBad:
            case ReplyReader::State::kMore:
                out.error = "bad reply: " + reader.error();
                break;
        }
        return out;
    }
}

}  // namespace httptools
