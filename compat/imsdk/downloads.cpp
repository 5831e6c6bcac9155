// Resource downloads over libcurl: http and https only, verified TLS, a size cap, and a
// temporary file renamed into place so that a reader never sees half a picture.
#include "downloads.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "curlsocket/cloexec_socket.h"
#include "files.h"
#include "log.h"
#include "tls.h"

namespace imsdk::internal {

struct Downloads::Job {
    Call call;
    CURL* easy = nullptr;
    int fd = -1;
    std::string temp_path;
    std::string target_path;
    int64_t cap = 0;
    int64_t written = 0;
    int64_t reported = -1;  // bytes at the last progress report
    bool too_large = false;
    bool write_failed = false;
    Dispatcher* dispatcher = nullptr;
};

namespace {

constexpr long kConnectTimeoutMs = 10000;
// A transfer that moves less than 1 byte per second for 30 seconds has stalled.
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 30;
constexpr long kMaxRedirects = 5;

bool IsSuccess(long status) {
    return status >= 200 && status <= 299;
}

// The URL's scheme, lower-case; empty when it cannot be parsed.
std::string SchemeOf(const std::string& url) {
    CURLU* parsed = curl_url();
    if (parsed == nullptr) {
        return {};
    }
    std::string scheme;
    char* part = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
        scheme = part;
        for (char& c : scheme) {
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
    }
    curl_free(part);
    curl_url_cleanup(parsed);
    return scheme;
}

size_t OnWrite(char* data, size_t size, size_t count, void* userp) {
    auto* job = static_cast<Downloads::Job*>(userp);
    const size_t bytes = size * count;
    long status = 0;
    curl_easy_getinfo(job->easy, CURLINFO_RESPONSE_CODE, &status);
    if (!IsSuccess(status)) {
        return bytes;  // an error page is not the resource
    }
    if (job->written + static_cast<int64_t>(bytes) > job->cap) {
        job->too_large = true;
        return 0;  // anything short of `bytes` stops the transfer
    }
    size_t done = 0;
    while (done < bytes) {
        const ssize_t wrote = ::write(job->fd, data + done, bytes - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            Log("write(%s) failed: %s", job->temp_path.c_str(), strerror(errno));
            job->write_failed = true;
            return 0;
        }
        done += static_cast<size_t>(wrote);
    }
    job->written += static_cast<int64_t>(bytes);
    return bytes;
}

// libcurl accepts a certificate whose common name is the host when it has no subjectAltName;
// the SDK does not (the same rule as its IM connection).
CURLcode OnSslContext(CURL*, void* ssl_context, void*) {
    SSL_CTX_set_verify(static_cast<SSL_CTX*>(ssl_context), SSL_VERIFY_PEER,
                       &VerifyRequiringSubjectAltName);
    return CURLE_OK;
}

int OnProgress(void* userp, curl_off_t download_total, curl_off_t downloaded, curl_off_t,
               curl_off_t) {
    auto* job = static_cast<Downloads::Job*>(userp);
    if (downloaded == job->reported) {
        return 0;
    }
    job->reported = downloaded;
    const Downloads::Call& call = job->call;
    const int64_t now = downloaded;
    const int64_t total = download_total;
    job->dispatcher->Once(
        [call, now, total] { call.progress_cb(now, total, "{}", call.progress_user_data); });
    return 0;
}

}  // namespace

Downloads::Downloads(const SdkConfig* config, Dispatcher* dispatcher)
    : m_config(config), m_dispatcher(dispatcher) {}

Downloads::~Downloads() {
    while (!m_jobs.empty()) {
        Remove(m_jobs.begin()->second.get());
    }
    if (m_multi != nullptr) {
        curl_multi_cleanup(m_multi);
    }
}

void Downloads::Complete(const Call& call, int code, const std::string& path) {
    m_dispatcher->Once([call, code, path] { call.cb(code, path.c_str(), "{}", call.user_data); });
}

void Downloads::Start(Call call, const std::string& folder) {
    const std::string scheme = SchemeOf(call.url);
    if (scheme != "http" && scheme != "https") {
        Log("download refused: only http and https URLs are fetched");
        Complete(call, IMSDK_RES_BAD_ARGUMENT, "");
        return;
    }
    if (folder.empty()) {
        Complete(call, IMSDK_RES_BAD_ARGUMENT, "");  // no folder can be named for the account
        return;
    }
    if (!MakeFolders(folder)) {
        Complete(call, IMSDK_RES_LOCAL_ERROR, "");
        return;
    }
    if (m_multi == nullptr) {
        m_multi = curl_multi_init();
        curlsocket::MarkDescriptorsCloseOnExec();  // the multi handle's wake-up pipe
        if (m_multi == nullptr) {
            Log("curl_multi_init failed: the download cannot start");
            Complete(call, IMSDK_RES_LOCAL_ERROR, "");
            return;
        }
    }
    auto job = std::make_unique<Job>();
    job->target_path = folder + "/" + Md5Hex(call.url);
    job->temp_path = job->target_path + ".XXXXXX";
    job->fd = ::mkostemp(job->temp_path.data(), O_CLOEXEC);
    if (job->fd < 0) {
        Log("mkstemp(%s) failed: %s", job->temp_path.c_str(), strerror(errno));
        Complete(call, IMSDK_RES_LOCAL_ERROR, "");
        return;
    }
    job->easy = curl_easy_init();
    if (job->easy == nullptr) {
        ::close(job->fd);
        ::unlink(job->temp_path.c_str());
        Log("curl_easy_init failed");
        Complete(call, IMSDK_RES_LOCAL_ERROR, "");
        return;
    }
    job->cap = m_config->nos_max_bytes;
    job->dispatcher = m_dispatcher;
    job->call = std::move(call);
    CURL* easy = job->easy;
    curlsocket::UseCloseOnExecSockets(easy);
    curl_easy_setopt(easy, CURLOPT_URL, job->call.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
    if (!m_config->tls_ca_file.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, m_config->tls_ca_file.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(job->cap));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Resources come now and then (an avatar, a QR code): the connection closes with the
    // transfer. Kept, it would sit half-closed once the server closed it, as this thread waits
    // only on the endpoint's socket between transfers.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, job.get());
    if (job->call.progress_cb != nullptr) {
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, job.get());
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    }
    const CURLMcode added = curl_multi_add_handle(m_multi, easy);
    if (added != CURLM_OK) {
        Log("curl_multi_add_handle failed: %s", curl_multi_strerror(added));
        const Call failed = job->call;
        curl_easy_cleanup(easy);
        ::close(job->fd);
        ::unlink(job->temp_path.c_str());
        Complete(failed, IMSDK_RES_LOCAL_ERROR, "");
        return;
    }
    m_jobs.emplace(easy, std::move(job));
}

void Downloads::OnDone(CURL* easy, CURLcode result) {
    const auto found = m_jobs.find(easy);
    if (found == m_jobs.end()) {
        return;
    }
    Job* job = found->second.get();
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    ::close(job->fd);
    job->fd = -1;

    int code = static_cast<int>(status);
    bool keep = false;
    if (job->too_large || result == CURLE_FILESIZE_EXCEEDED) {
        code = IMSDK_RES_TOO_LARGE;
    } else if (job->write_failed) {
        code = IMSDK_RES_LOCAL_ERROR;
    } else if (result != CURLE_OK) {
        Log("download failed: %s", curl_easy_strerror(result));
        code = result == CURLE_OPERATION_TIMEDOUT     ? IMSDK_RES_TIMEOUT
               : result == CURLE_UNSUPPORTED_PROTOCOL ? IMSDK_RES_BAD_ARGUMENT  // redirected away
                                                      : IMSDK_RES_CONNECTION;
    } else if (IsSuccess(status)) {
        if (::rename(job->temp_path.c_str(), job->target_path.c_str()) == 0) {
            keep = true;
        } else {
            Log("rename(%s) failed: %s", job->target_path.c_str(), strerror(errno));
            code = IMSDK_RES_LOCAL_ERROR;
        }
    }
    if (!keep) {
        ::unlink(job->temp_path.c_str());
    }
    Complete(job->call, code, job->target_path);
    Remove(job);
}

void Downloads::Shutdown() {
    while (!m_jobs.empty()) {
        Job* job = m_jobs.begin()->second.get();
        Complete(job->call, IMSDK_RES_CANCELLED, "");
        Remove(job);
    }
}

void Downloads::Remove(Job* job) {
    curl_multi_remove_handle(m_multi, job->easy);
    curl_easy_cleanup(job->easy);
    if (job->fd >= 0) {
        ::close(job->fd);
        ::unlink(job->temp_path.c_str());
    }
    m_jobs.erase(job->easy);
}

}  // namespace imsdk::internal
