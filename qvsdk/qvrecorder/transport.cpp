/*
 * Keeps the process-wide scheme and trust file behind one mutex, checking each value before
 * storing it, and hands out copies so that a transfer made later reads one consistent pair.
 * ApplyCommonOptions sets a libcurl handle's options from such a copy. The two mapping functions
 * turn libcurl results and HTTP statuses into the kit's codes.
 */
#include "transport.h"

#include <strings.h>
#include <unistd.h>

#include <mutex>

#include "qvbase/logwrapper.h"

namespace qvrecorder {
namespace {

std::mutex g_settingsMutex;  // guards g_settings
TransportSettings g_settings;

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kMaxRedirects = 5;

}  // namespace

QvResult SetScheme(const char* scheme) {
    // The check runs before the lock is taken, so a refused scheme leaves the stored one
    // untouched.
    if (scheme == nullptr ||
        (strcasecmp(scheme, "http") != 0 && strcasecmp(scheme, "https") != 0)) {
        QV_LOG(QV_LOG_WARN, "SetScheme, refused scheme=" << (scheme ? scheme : "(null)"));
        return QV_ERROR_INVALID_ARG;
    }
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    // Stores the lowercase spelling whatever case came in: "HTTPS" is kept as "https".
    g_settings.scheme = strcasecmp(scheme, "http") == 0 ? "http" : "https";
    return QV_OK;
}

QvResult SetCaFile(const char* caFile) {
    std::string file = caFile == nullptr ? "" : caFile;
    // Readability is checked only here, once; an empty name skips the check and clears the trust
    // file.
    if (!file.empty() && ::access(file.c_str(), R_OK) != 0) {
        QV_LOG(QV_LOG_WARN, "SetCaFile, can't read file=" << file.c_str());
        return QV_ERROR_FILE_OPEN;
    }
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_settings.caFile = std::move(file);
    return QV_OK;
}

TransportSettings GetTransportSettings() {
    // Returns a copy taken under the lock, so a later Set call cannot change settings a transfer
    // already holds.
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_settings;
}

bool IsHttpUrl(const std::string& url) {
    return strncasecmp(url.c_str(), "http://", 7) == 0 ||
           strncasecmp(url.c_str(), "https://", 8) == 0;
}

void ApplyCommonOptions(CURL* easy, const std::string& url, const TransportSettings& settings,
                        long stallSeconds) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Without this second list, a followed Location header could switch the transfer to another
    // protocol.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.caFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, settings.caFile.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // Together with the next option, a transfer receiving under 1 byte a second for stallSeconds
    // seconds aborts with CURLE_OPERATION_TIMEDOUT, which MapCurlCode turns into QV_ERROR_TIMEOUT.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
}

QvResult MapCurlCode(CURLcode code) {
    switch (code) {
        case CURLE_OK:
            return QV_OK;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return QV_ERROR_NETWORK_DNS_FAILURE;
        case CURLE_COULDNT_CONNECT:
            return QV_ERROR_NETWORK_CONNECT_ERROR;
        case CURLE_OPERATION_TIMEDOUT:
            return QV_ERROR_TIMEOUT;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
            return QV_ERROR_NETWORK_INVALID_HANDSHAKE;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_TOO_MANY_REDIRECTS:
            return QV_ERROR_INVALID_ARG;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            return QV_ERROR_NETWORK_CONNECTION_LOST;
        case CURLE_SEND_ERROR:
            return QV_ERROR_NETWORK_SOCKET_ERROR;
        case CURLE_WRITE_ERROR:
            return QV_ERROR_FILE_OPEN;
        // Any code not listed above, such as CURLE_ABORTED_BY_CALLBACK, becomes the generic
        // network error.
        default:
            return QV_ERROR_NETWORK_UNKNOWN_ERROR;
    }
}

QvResult MapHttpStatus(long status) {
    // Only 404 and 410 are told apart; 403 or 500, for example, give QV_ERROR_FAILURE.
    return status == 404 || status == 410 ? QV_ERROR_NOT_FOUND : QV_ERROR_FAILURE;
}

}  // namespace qvrecorder
