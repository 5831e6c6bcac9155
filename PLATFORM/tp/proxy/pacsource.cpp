#include "tp/proxy/pacsource.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>

#include "curlsocket/cloexec_socket.h"
#include "qvbase/logwrapper.h"
#include "tp/proxy/manualsource.h"

namespace {

struct Download {
    std::string* body;
    const std::atomic<bool>* stop;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* download = static_cast<Download*>(user);
    if (download->body->size() + size * count > kMaxLocalFileBytes) {
        return 0;  // over 1 MB: the transfer fails
    }
    download->body->append(data, size * count);
    return size * count;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Download*>(user)->stop->load() ? 1 : 0;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

CPacFileSource::CPacFileSource(std::string url, Kind kind, bool localSettings,
                               CProxyManager* manager, PacOptions options)
    : m_url(std::move(url)),
      m_kind(kind),
      m_localSettings(localSettings),
      m_manager(manager),
      m_options(std::move(options)) {}

CPacFileSource::~CPacFileSource() {
    m_stop.store(true);
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool CPacFileSource::IsInsUrl(const std::string& url) {
    const std::string path = url.substr(0, url.find('?'));
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".ins") == 0;
}

bool CPacFileSource::InsValue(const std::string& text, const std::string& key, std::string& value) {
    const size_t at = text.find(key + "=");
    if (at == std::string::npos) {
        return false;
    }
    const size_t start = at + key.size() + 1;
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
        end = text.size();
    }
    value = text.substr(start, end - start);
    if (!value.empty() && value.back() == '\r') {
        value.pop_back();
    }
    return true;
}

QvResult CPacFileSource::StartUp() {
    if (m_url.empty() || m_thread.joinable()) {
        m_state.store(kFailed);
        return QV_ERROR_INVALID_ARG;
    }
    m_state.store(kFetching);
    m_thread = std::thread([this] { Run(); });
    return QV_OK;
}

bool CPacFileSource::FetchOnce(const std::string& url, std::string& body, long& status) {
    body.clear();
    status = 0;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return false;
    }
    Download download{&body, &m_stop};
    curlsocket::UseCloseOnExecSockets(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");  // the configuration itself comes directly
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kFetchTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &download);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    const CURLcode rv = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    ++m_requests;
    QV_LOG(QV_LOG_INFO, "CGetProxyInfoFromFileBase::OnReceive, len=" << body.size() << " lState="
                            << status << " rv=" << static_cast<int>(rv) << " this=" << this);
    return rv == CURLE_OK && status == 200 && !body.empty();
}

bool CPacFileSource::Fetch(const std::string& url, bool allowFile, std::string& body) {
    if (StartsWith(url, "file://")) {
        if (!allowFile) {
            QV_LOG(QV_LOG_WARN, "CPacFileSource, a file address from the network is refused");
            return false;
        }
        return ReadLocalFile(url.substr(7), body) == QV_OK && !body.empty();
    }
    if (!StartsWith(url, "http://") && !StartsWith(url, "https://")) {
        QV_LOG(QV_LOG_WARN, "CPacFileSource, unknown URL scheme");
        return false;
    }
    long status = 0;
    for (int attempt = 0; attempt <= kRetries && !m_stop.load(); ++attempt) {
        if (FetchOnce(url, body, status)) {
            return true;
        }
    }
    return false;
}

void CPacFileSource::Run() {
    std::string body;
    if (!Fetch(m_url, m_localSettings, body)) {
        Finish(kFailed);
        return;
    }
    if (m_kind == Kind::kIns) {
        std::string autoConfig, scriptUrl;
        if (!InsValue(body, "AutoConfig", autoConfig) ||
            !InsValue(body, "AutoConfigJSURL", scriptUrl)) {
            QV_LOG(QV_LOG_ERROR, "CGetProxyInfoFromInsFile::OnReceiveResonpse, can't find "
                                 "AutoConfig or AutoConfigJSURL");
            Finish(kFailed);
            return;
        }
        if (std::atoi(autoConfig.c_str()) != 1) {
            QV_LOG(QV_LOG_ERROR, "CGetProxyInfoFromInsFile::OnReceiveResonpse, AutoConfig="
                                     << autoConfig.c_str());
            Finish(kFailed);
            return;
        }
        // The settings file names the script: never a local file on its say-so.
        if (!Fetch(scriptUrl, false, body)) {
            Finish(kFailed);
            return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_script = body;
    }
    QV_LOG(QV_LOG_INFO, "CGetProxyInfoFromPacFile::OnReceiveResonpse, len=" << body.size());
    Finish(kReceived);
}

void CPacFileSource::Finish(State state) {
    m_state.store(state);
    if (m_manager != nullptr) {
        m_manager->OnSourceFinished();
    }
}

IProxySource::Answer CPacFileSource::Find(const std::string& host, uint16_t port,
                                          std::vector<ProxyCandidate>& out) {
    const State state = m_state.load();
    if (state == kFetching) {
        return kPending;
    }
    if (state == kFailed) {
        return kNone;
    }
    std::string script;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        script = m_script;
    }
    std::string result;
    // A failed script gives no candidate (never an invented one).
    if (EvaluatePac(script, PacUrlFor(host, port), host, result, m_options) != 0) {
        return kNone;
    }
    out = ParsePacResult(result);
    return out.empty() ? kNone : kReady;
}
