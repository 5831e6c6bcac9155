#include "fetch.h"

#include <curl/curl.h>

#include <system_error>

#include "host.h"
#include "page.h"

namespace oxla_wke {
namespace {

// Transfers that stall this long fail; connecting has its own limit. Seconds.
constexpr long kConnectTimeoutS = 30;
constexpr long kStallTimeoutS = 60;
// A quiet transfer re-checks its abort flag this often even without a wake-up (ms).
constexpr int kPollMs = 1000;

struct Sink {
    std::string* body;
    bool tooLarge = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    if (sink->body->size() + bytes > kMaxPageBytes) {
        sink->tooLarge = true;
        return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    sink->body->append(data, bytes);
    return bytes;
}

}  // namespace

FetchJob::FetchJob(std::string url, std::string userAgent, std::function<void()> onDone)
    : m_url(std::move(url)), m_userAgent(std::move(userAgent)), m_onDone(std::move(onDone)) {}

FetchJob::~FetchJob() {
    Abort();
    Join();
    if (m_multi != nullptr)
        curl_multi_cleanup(m_multi);
}

bool FetchJob::Start() {
    if (m_multi != nullptr || m_thread.joinable())
        return false;
    m_multi = curl_multi_init();
    if (m_multi == nullptr)
        return false;
    try {
        m_thread = std::thread(&FetchJob::Run, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void FetchJob::Abort() {
    m_abort.store(true);
    if (m_multi != nullptr)
        curl_multi_wakeup(m_multi);
}

void FetchJob::Join() {
    if (m_thread.joinable())
        m_thread.join();
}

FetchResult FetchJob::TakeResult() {
    return std::move(m_result);
}

void FetchJob::Run() {
    FetchResult result;
    Sink sink{&result.body};
    char errorText[CURL_ERROR_SIZE] = {};
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        result.error = "libcurl could not make a transfer";
        m_result = std::move(result);
        m_onDone();
        return;
    }
    curl_easy_setopt(easy, CURLOPT_URL, m_url.c_str());
    // Web schemes only, for the first request and for every redirect (no file:, no ftp:).
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallTimeoutS);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    if (!m_userAgent.empty())
        curl_easy_setopt(easy, CURLOPT_USERAGENT, m_userAgent.c_str());

    CURLcode code = CURLE_OK;
    bool done = false;
    CURLMcode multiCode = curl_multi_add_handle(m_multi, easy);
    while (multiCode == CURLM_OK && !m_abort.load()) {
        int running = 0;
        multiCode = curl_multi_perform(m_multi, &running);
        if (multiCode != CURLM_OK || running == 0)
            break;
        multiCode = curl_multi_poll(m_multi, nullptr, 0, kPollMs, nullptr);
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
            code = message->data.result;
            done = true;
        }
    }

    if (m_abort.load()) {
        result.error = "aborted";
    } else if (multiCode != CURLM_OK) {
        result.error = curl_multi_strerror(multiCode);
    } else if (!done) {
        result.error = "the transfer did not end";
    } else if (sink.tooLarge) {
        result.error = "page too large";
    } else if (code != CURLE_OK) {
        result.error = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
    } else {
        long status = 0;
        char* effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        result.status = status;
        result.url = effective != nullptr ? effective : m_url;
    }
    if (!result.error.empty() && result.error != "aborted")
        Log("load of %s failed: %s", AddressForLog(m_url).c_str(), result.error.c_str());
    curl_multi_remove_handle(m_multi, easy);
    curl_easy_cleanup(easy);
    m_result = std::move(result);
    m_onDone();
}

}  // namespace oxla_wke
