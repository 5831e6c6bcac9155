// One HTTP transfer over libcurl on a pool thread; see transfer.h.
#include "transfer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "http_wire.h"
#include "win32/write_all.h"

namespace httptools {
namespace {

constexpr long kDownloadConnectTimeoutMs = 30000;
// A download has no whole-transfer limit by default (files are large); it fails instead when
// fewer than kLowSpeedBytes per second arrive for kLowSpeedSeconds.
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 60;
// Upper bound of one wait in curl_multi_poll, in ms; libcurl's own timers and a wake-up from
// nim_http_remove_request end it sooner.
constexpr int kPollWaitMs = 1000;
// libcurl's read buffer for downloads, in bytes (its largest).
constexpr long kDownloadBufferBytes = 512 * 1024;
// What a download gathers before it writes to its file, in bytes. libcurl hands the body over
// in pieces of at most 16 KiB whatever its read buffer: one write each would cost a system call
// per 16 KiB.
constexpr size_t kFileBufferBytes = 1024 * 1024;
// Most room a reply takes before its bytes arrive, in bytes (see ReserveForReply).
constexpr size_t kReplyReserveBytes = 1024 * 1024;

// What the libcurl callbacks of one transfer see.
struct CallbackState {
    const RequestOptions* options = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
    CURL* easy = nullptr;
    std::string* reply = nullptr;
    int fd = -1;                    // the download file, -1 for a plain request
    std::vector<char> file_buffer;  // a download's body not yet written to `fd`
    bool write_failed = false;
    size_t max_reply = 0;  // bytes; a plain reply longer than this fails the request
    bool reply_too_large = false;
    std::string host;  // of the URL, without brackets; what the certificate must name
};

// Writes what the download has gathered; false (and write_failed set) when the file refuses it.
bool FlushToFile(CallbackState& state) {
    const bool ok =
        win32::WriteAll(state.fd, state.file_buffer.data(), state.file_buffer.size()) == 0;
    state.file_buffer.clear();
    state.write_failed = state.write_failed || !ok;
    return ok;
}

// Sizes the reply once from its Content-Length, so that an ordinary reply is not copied again
// each time the text doubles. At most kReplyReserveBytes: a length is only the server's word,
// and a reply that announces the cap and sends nothing must not cost the cap in memory.
void ReserveForReply(CallbackState& state) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(state.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0) {
        state.reply->reserve(
            std::min({static_cast<size_t>(length), state.max_reply, kReplyReserveBytes}));
    }
}

size_t OnWrite(char* data, size_t size, size_t count, void* userp) {
    auto* state = static_cast<CallbackState*>(userp);
    const size_t bytes = size * count;
    if (state->fd < 0) {
        if (bytes > state->max_reply - state->reply->size()) {
            state->reply_too_large = true;
            return 0;  // anything short of `bytes` stops the transfer
        }
        if (state->reply->empty()) {
            ReserveForReply(*state);
        }
        state->reply->append(data, bytes);
        return bytes;
    }
    long code = 0;
    curl_easy_getinfo(state->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299) {
        return bytes;  // an error page is not the file's content
    }
    std::vector<char>& buffer = state->file_buffer;
    if (buffer.size() + bytes > kFileBufferBytes && !FlushToFile(*state)) {
        return 0;  // anything short of `bytes` stops the transfer
    }
    if (bytes >= kFileBufferBytes) {
        if (win32::WriteAll(state->fd, data, bytes) != 0) {
            state->write_failed = true;
            return 0;
        }
        return bytes;
    }
    if (buffer.capacity() == 0) {
        buffer.reserve(kFileBufferBytes);
    }
    buffer.insert(buffer.end(), data, data + bytes);
    return bytes;
}

int OnProgress(void* userp, curl_off_t download_total, curl_off_t downloaded,
               curl_off_t upload_total, curl_off_t uploaded) {
    auto* state = static_cast<CallbackState*>(userp);
    if (state->cancelled->load()) {
        return 1;
    }
    const RequestOptions& options = *state->options;
    if (options.progress_cb != nullptr) {
        options.progress_cb(options.progress_user_data, static_cast<double>(upload_total),
                            static_cast<double>(uploaded), static_cast<double>(download_total),
                            static_cast<double>(downloaded));
    }
    return 0;
}

// libcurl matches the host against the certificate's subject common name when the certificate
// has no subjectAltName of the host's kind, so a certificate issued for something else (an
// e-mail subject, a CA) could pass for a server. Here OpenSSL checks the name itself during the
// chain verification, in the subjectAltName only; libcurl's own check still runs after it.
CURLcode OnSslContext(CURL*, void* ssl_ctx, void* userp) {
    const auto* state = static_cast<const CallbackState*>(userp);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(static_cast<SSL_CTX*>(ssl_ctx));
    if (param == nullptr || state->host.empty()) {
        return CURLE_SSL_CERTPROBLEM;
    }
    X509_VERIFY_PARAM_set_hostflags(
        param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    unsigned char address[16];
    const char* host = state->host.c_str();
    const bool is_address =
        ::inet_pton(AF_INET, host, address) == 1 || ::inet_pton(AF_INET6, host, address) == 1;
    const int set = is_address ? X509_VERIFY_PARAM_set1_ip_asc(param, host)
                               : X509_VERIFY_PARAM_set1_host(param, host, state->host.size());
    return set == 1 ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

// The easy handle of one transfer: the thread's own when it lends one (reset when the transfer
// ends, so that it keeps no pointer into the transfer's callbacks and state), else one made and
// freed here. Reusing it spares libcurl's allocations of a handle for every request.
class EasyLease {
public:
    explicit EasyLease(CURL* lent)
        : m_easy(lent != nullptr ? lent : curl_easy_init()), m_own(!lent) {}
    ~EasyLease() {
        if (m_easy != nullptr && m_own) {
            curl_easy_cleanup(m_easy);
        } else if (m_easy != nullptr) {
            curl_easy_reset(m_easy);
        }
    }
    EasyLease(const EasyLease&) = delete;
    EasyLease& operator=(const EasyLease&) = delete;
    explicit operator bool() const { return m_easy != nullptr; }
    CURL* get() const { return m_easy; }

private:
    CURL* m_easy;
    bool m_own;
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

class Fd {
public:
    Fd() = default;
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void Reset(int fd) {
        Close();
        m_fd = fd;
    }
    int Get() const { return m_fd; }
    bool Close() {
        if (m_fd < 0) {
            return true;
        }
        int rc = ::close(m_fd);
        m_fd = -1;
        return rc == 0;
    }

private:
    int m_fd = -1;
};

std::string TempPathOf(const std::string& path) {
    return path + ".download";
}

// Opens the file the body goes to. On failure the outcome's error says why.
bool OpenDownloadFile(const RequestOptions& options, Fd& fd, TransferOutcome& out) {
    if (options.kind == RequestKind::kDownload) {
        fd.Reset(::open(TempPathOf(options.download_path).c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (fd.Get() < 0) {
            out.error = "cannot create the temporary download file";
            return false;
        }
        return true;
    }
    fd.Reset(::open(options.download_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) {
        out.error = "cannot open the download file";
        return false;
    }
    // Resuming after a gap would leave a hole of zeros in the file.
    if (st.st_size < options.range_start) {
        out.error = "the download file is shorter than the range start";
        return false;
    }
    if (::ftruncate(fd.Get(), options.range_start) != 0 ||
        ::lseek(fd.Get(), 0, SEEK_END) != options.range_start) {
        out.error = "cannot cut the download file to the range start";
        return false;
    }
    return true;
}

// Sets every option of the transfer; false (with the error) when libcurl refuses one.
bool Configure(CURL* easy, const RequestOptions& options, const TransferSettings& settings,
               curl_slist* headers, CallbackState& state, char* error_buffer,
               TransferOutcome& out) {
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(easy, option, value);
        }
    };
    const bool download = options.kind != RequestKind::kPlain;
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_URL, options.url.c_str());
    // Service requests carry tickets: never to another scheme (file, ftp, ...), never on to a
    // redirect target.
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // Worker threads must not take signals; libcurl would use SIGALRM for DNS time-outs.
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SHARE, settings.share);
    if (settings.sockets != nullptr) {
        set(CURLOPT_OPENSOCKETFUNCTION, &KeptSockets::Open);
        set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(settings.sockets));
        set(CURLOPT_CLOSESOCKETFUNCTION, &KeptSockets::Close);
        set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(settings.sockets));
    }
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Fails the transfer when libcurl is built without OpenSSL: the name check must not vanish.
    set(CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
    set(CURLOPT_SSL_CTX_DATA, &state);
    if (!settings.ca_file.empty()) {
        set(CURLOPT_CAINFO, settings.ca_file.c_str());
    }
    if (download) {
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout_ms));
        set(CURLOPT_CONNECTTIMEOUT_MS, kDownloadConnectTimeoutMs);
        set(CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
        set(CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
        if (options.kind == RequestKind::kDownloadRange && options.range_start > 0) {
            set(CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(options.range_start));
        }
        // Fewer, larger writes to the file: libcurl's default is 16 KiB a read.
        set(CURLOPT_BUFFERSIZE, kDownloadBufferBytes);
    } else {
        set(CURLOPT_TIMEOUT_MS,
            static_cast<long>(options.timeout_ms > 0 ? options.timeout_ms
                                                     : NIM_HTTP_DEFAULT_TIMEOUT_MS));
        // Refuses at once a reply whose Content-Length is over the cap; OnWrite catches the rest.
        set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(state.max_reply));
    }
    // An empty proxy text makes libcurl ignore http_proxy and its kin in the environment.
    if (options.proxy.type == NIM_HTTP_PROXY_NONE) {
        set(CURLOPT_PROXY, "");
    } else {
        static constexpr long kProxyTypes[] = {
            CURLPROXY_HTTP,    CURLPROXY_HTTP,   CURLPROXY_SOCKS4,
            CURLPROXY_SOCKS4A, CURLPROXY_SOCKS5, CURLPROXY_SOCKS5_HOSTNAME,
        };
        set(CURLOPT_PROXY, options.proxy.host.c_str());
        set(CURLOPT_PROXYPORT, static_cast<long>(options.proxy.port));
        set(CURLOPT_PROXYTYPE, kProxyTypes[options.proxy.type]);
        if (options.proxy.has_credentials) {
            set(CURLOPT_PROXYUSERNAME, options.proxy.user.c_str());
            set(CURLOPT_PROXYPASSWORD, options.proxy.password.c_str());
        }
    }
    set(CURLOPT_HTTPHEADER, headers);
    if (!options.cookies.empty()) {
        set(CURLOPT_COOKIE, options.cookies.c_str());
    }
    if (!options.cookie_file.empty()) {
        set(CURLOPT_COOKIEFILE, options.cookie_file.c_str());
    }
    if (options.post && !download) {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.body.size()));
        set(CURLOPT_POSTFIELDS, options.body.data());
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }
    set(CURLOPT_WRITEFUNCTION, &OnWrite);
    set(CURLOPT_WRITEDATA, &state);
    // Always on: the progress callback is also where a removal stops a transfer.
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
    set(CURLOPT_XFERINFODATA, &state);
    if (rc != CURLE_OK) {
        out.error = curl_easy_strerror(rc);
        return false;
    }
    return true;
}

// Drives the easy handle in the thread's multi handle until it ends or is cancelled.
CURLcode Drive(CURLM* multi, CURL* easy, const std::atomic<bool>& cancelled) {
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        return CURLE_FAILED_INIT;
    }
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        bool done = false;
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done) {
            break;
        }
        if (cancelled.load()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (curl_multi_poll(multi, nullptr, 0, kPollWaitMs, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(multi, easy);
    return result;
}

// The host of a URL that names its scheme, when that is http or https (libcurl would otherwise
// guess a scheme for a URL without one); IPv6 addresses lose their brackets. Empty otherwise.
std::string HttpHostOf(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    char* scheme = nullptr;
    char* host = nullptr;
    if (!handle ||
        curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
            CURLUE_OK ||
        curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
        return {};
    }
    const std::string name = scheme;
    curl_free(scheme);
    if ((name != "http" && name != "https") ||
        curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) {
        return {};
    }
    std::string result = host;
    curl_free(host);
    if (result.size() > 2 && result.front() == '[' && result.back() == ']') {
        result = result.substr(1, result.size() - 2);
    }
    return result;
}

}  // namespace

TransferOutcome RunTransfer(const RequestOptions& options, const TransferSettings& settings,
                            const std::atomic<bool>& cancelled) {
    TransferOutcome out;
    const bool download = options.kind != RequestKind::kPlain;
    if (download) {
        out.reply = options.download_path;
    }
    std::string host = HttpHostOf(options.url);
    if (host.empty()) {
        out.error = "not an http or https URL";
        return out;
    }
    EasyLease easy(settings.easy);
    if (!easy) {
        out.error = "curl_easy_init failed";
        return out;
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const std::string& line : options.headers) {
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) {
            out.error = "out of memory";
            return out;
        }
        headers.release();
        headers.reset(grown);
    }
    // Servers that do not answer "100 Continue" would stall every POST of more than 1 KiB.
    curl_slist* grown = curl_slist_append(headers.get(), "Expect:");
    if (grown == nullptr) {
        out.error = "out of memory";
        return out;
    }
    headers.release();
    headers.reset(grown);

    Fd fd;
    if (download) {
        if (!OpenDownloadFile(options, fd, out)) {
            return out;
        }
    }
    CallbackState state;
    state.options = &options;
    state.cancelled = &cancelled;
    state.easy = easy.get();
    state.reply = &out.reply;
    state.fd = fd.Get();
    state.max_reply = settings.max_reply_bytes;
    state.host = std::move(host);
    char error_buffer[CURL_ERROR_SIZE] = {};
    if (!Configure(easy.get(), options, settings, headers.get(), state, error_buffer, out)) {
        return out;
    }

    CURLcode result = Drive(settings.multi, easy.get(), cancelled);
    if (download) {
        // Also after a failure: a resumed download keeps what it received.
        FlushToFile(state);
    }
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &out.response_code);
    out.ok = result == CURLE_OK && !state.write_failed;
    if (state.reply_too_large || result == CURLE_FILESIZE_EXCEEDED) {
        out.ok = false;
        out.error = "reply larger than " + std::to_string(state.max_reply) + " bytes";
    } else if (!out.ok) {
        out.error = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result);
    }
    if (!out.ok && !download) {
        std::string().swap(out.reply);  // part of a body is no reply
    }
    if (download) {
        bool closed = fd.Close();
        if (options.kind == RequestKind::kDownload) {
            const std::string temp = TempPathOf(options.download_path);
            const bool keep =
                out.ok && closed && out.response_code >= 200 && out.response_code <= 299;
            if (keep && ::rename(temp.c_str(), options.download_path.c_str()) != 0) {
                out.ok = false;
                out.error = "cannot move the downloaded file into place";
            }
            if (!keep || !out.ok) {
                ::unlink(temp.c_str());
            }
        } else if (!closed) {
            out.ok = false;
            out.error = "cannot close the download file";
        }
    }
    return out;
}

std::string UrlForLog(const std::string& url) {
    // The URLs the library's own client carries are logged without libcurl, in libcurl's form.
    if (const std::optional<LightUrl> light = ParseLightUrl(url)) {
        return light->for_log;
    }
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(),
                                CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return "(unparsable url)";
    }
    // Tickets and tokens travel in the query and the user part: the log never shows them.
    for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_QUERY,
                           CURLUPART_FRAGMENT}) {
        curl_url_set(handle.get(), part, nullptr, 0);
    }
    char* text = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) {
        return "(unparsable url)";
    }
    std::string result = text;
    curl_free(text);
    return result;
}

}  // namespace httptools
