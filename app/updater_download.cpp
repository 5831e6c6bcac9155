// The update download's thread (see updater_download.h).
#include "updater_download.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "client_log.h"
#include "curlsocket/cloexec_socket.h"
#include "log_redaction.h"
#include "request_signing.h"
#include "win32/messages.h"

namespace {

// The downloads whose thread may still run. The set is never destroyed, so that a download
// can leave it at any time; the stopper below, made with the first download, stops those left
// at process exit before anything they use is torn down.
std::mutex g_runningMutex;  // guards g_running
std::set<UpdateDownload*>* g_running = new std::set<UpdateDownload*>();

struct ExitStopper {
    ~ExitStopper() { UpdateDownload::StopAll(); }
};

void AddRunning(UpdateDownload* download) {
    static ExitStopper stopper;
    std::lock_guard<std::mutex> lock(g_runningMutex);
    g_running->insert(download);
}

void RemoveRunning(UpdateDownload* download) {
    std::lock_guard<std::mutex> lock(g_runningMutex);
    g_running->erase(download);
}

std::set<UpdateDownload*> TakeRunning() {
    std::lock_guard<std::mutex> lock(g_runningMutex);
    std::set<UpdateDownload*> taken;
    taken.swap(*g_running);
    return taken;
}

// State of the package transfer, shared by its callbacks on the download thread.
struct PackageTransfer {
    int fd = -1;
    bool writeFailed = false;
    bool tooLarge = false;
    int64_t written = 0;
    int64_t maxBytes = 0;
    int lastPercent = -1;
    HWND window = nullptr;
    const std::atomic<bool>* abort = nullptr;
};

size_t WritePackage(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<PackageTransfer*>(user);
    const size_t bytes = size * count;
    if (static_cast<uint64_t>(bytes) >
        static_cast<uint64_t>(transfer->maxBytes - transfer->written)) {
        LOG_ERROR << "the update file goes beyond " << transfer->maxBytes << " bytes: refused";
        transfer->tooLarge = true;
        return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    transfer->written += static_cast<int64_t>(bytes);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::write(transfer->fd, data + done, bytes - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            LOG_ERROR << "writing the update file failed, errno:[" << errno << "]";
            transfer->writeFailed = true;
            return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
        }
        done += static_cast<size_t>(n);
    }
    return bytes;
}

int PackageProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<PackageTransfer*>(user);
    if (transfer->abort->load()) {
        return 1;
    }
    const int percent = UpdatePercent(now, total);
    if (percent >= 0 && percent != transfer->lastPercent) {
        transfer->lastPercent = percent;
        PostMessageW(transfer->window, kUpdateProgressMessage, static_cast<WPARAM>(percent), 0);
    }
    return 0;
}

size_t CollectText(char* data, size_t size, size_t count, void* user) {
    auto* text = static_cast<std::string*>(user);
    const size_t bytes = size * count;
    if (text->size() + bytes > kMaxChecksumFileBytes) {
        return 0;
    }
    text->append(data, bytes);
    return bytes;
}

int AbortCheck(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// Options of both requests: https only (the window's check of the address is not the only
// guard: the transfer itself refuses any other scheme, and so would a redirect were one ever
// followed), no redirects, TLS verified, no signals.
void ApplyCommonOptions(CURL* easy, const std::string& url, const UpdaterSettings& settings) {
    curlsocket::UseCloseOnExecSockets(easy);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, settings.connectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.caFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, settings.caFile.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
}

}  // namespace

UpdateDownload::UpdateDownload(UpdateDownloadRequest request) : m_request(std::move(request)) {}

UpdateDownload::~UpdateDownload() {
    Stop();
}

bool UpdateDownload::Start(HWND window) {
    if (!m_owner.Check() || m_thread.joinable()) {
        return false;
    }
    // Counted by libcurl: the program's curl_global_cleanup at shut-down is then not the last.
    m_curlReference = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    if (!m_curlReference) {
        LOG_ERROR << "curl_global_init failed: the update cannot be downloaded";
    }
    AddRunning(this);
    try {
        m_thread = std::thread([this, window] { Run(window); });
    } catch (const std::system_error& e) {
        LOG_ERROR << "the update thread could not be started: " << e.what();
        Stop();
        return false;
    }
    return true;
}

void UpdateDownload::Stop() {
    if (!m_owner.Check()) {
        return;
    }
    m_abort.store(true);
    if (m_thread.joinable()) {
        m_thread.join();
    }
    RemoveRunning(this);
    if (m_curlReference) {
        m_curlReference = false;
        curl_global_cleanup();
    }
}

UpdateTransferResult UpdateDownload::Result() const {
    m_owner.Check();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_result;
}

void UpdateDownload::StopAll() {
    for (UpdateDownload* download : TakeRunning()) {
        download->Stop();
    }
}

void UpdateDownload::Run(HWND window) {
    LOG_VERBOSE << "CUpdateOxlaChat::CurlDownloadFile m_url:[" << RedactForLog(m_request.address)
                << "]";
    UpdateTransferResult result;
    if (m_curlReference) {
        FetchPackage(&result, window);
    } else {
        result.error = "libcurl is not available";
    }
    if (UpdateWorthVerifying(result)) {
        result.checksum = VerifyChecksum();
    }
    const bool aborted = m_abort.load();
    result.aborted = aborted;
    if (aborted || DecideUpdateEnd(result, true) != UpdateEnd::kInstall) {
        RemoveRefusedPackage(m_request.target);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result = result;
    }
    if (aborted) {
        return;  // the window is going away: nobody waits for the end
    }
    // The thread's last act: the window joins it on this message.
    const UINT end = result.transferred || result.writeFailed || result.tooLarge
                         ? kUpdateEndedMessage
                         : kUpdateFailedMessage;
    PostMessageW(window, end, 0, 0);
}

void UpdateDownload::FetchPackage(UpdateTransferResult* result, HWND window) {
    PackageTransfer transfer;
    transfer.window = window;
    transfer.abort = &m_abort;
    transfer.maxBytes = std::max<int64_t>(m_request.settings.maxPackageBytes, 0);
    transfer.fd = ::open(m_request.target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (transfer.fd < 0) {
        LOG_ERROR << "the update file cannot be created, path:[" << m_request.target
                  << "] errno:[" << errno << "]";
        result->writeFailed = true;
        return;
    }
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        ::close(transfer.fd);
        result->error = "curl_easy_init failed";
        return;
    }
    const std::string encoded = EncodeDownloadUrl(m_request.address);
    ApplyCommonOptions(easy, encoded, m_request.settings);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WritePackage);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &PackageProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    // An announced length above the bound is refused before the body; an unannounced one is
    // counted as it arrives.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.maxBytes));
    const CURLcode code = curl_easy_perform(easy);
    if (::close(transfer.fd) != 0) {
        LOG_ERROR << "closing the update file failed, errno:[" << errno << "]";
        transfer.writeFailed = true;
    }
    long status = 0;
    const CURLcode queried = curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    LOG_INFO << "retcode:[" << status << "] return_code1:[" << queried << "]";
    curl_easy_cleanup(easy);

    result->transferred = code == CURLE_OK;
    result->writeFailed = transfer.writeFailed;
    result->tooLarge = transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED;
    result->httpStatus = status;
    if (code != CURLE_OK) {
        result->error = curl_easy_strerror(code);
        LOG_ERROR << "the update transfer failed: " << result->error;
    }
    struct stat info{};
    if (::stat(m_request.target.c_str(), &info) == 0) {
        result->fileBytes = info.st_size;
    }
}

UpdateChecksum UpdateDownload::VerifyChecksum() const {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        return UpdateChecksum::kMissing;
    }
    const std::string address = EncodeDownloadUrl(ChecksumAddressFor(m_request.address));
    std::string text;
    ApplyCommonOptions(easy, address, m_request.settings);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CollectText);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &text);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &AbortCheck);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &m_abort);
    const CURLcode code = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(easy);
    if (code != CURLE_OK || status < 200 || status >= 300) {
        LOG_ERROR << "no checksum for the update, address:[" << RedactForLog(address) << "] status:["
                  << status << "] result:[" << code << "]";
        return UpdateChecksum::kMissing;
    }
    const std::optional<std::string> published = ParseChecksumText(text);
    if (!published) {
        LOG_ERROR << "the update's checksum is not a SHA-256 text";
        return UpdateChecksum::kMissing;
    }
    const std::optional<std::string> actual = Sha256OfFile(m_request.target);
    if (!actual) {
        LOG_ERROR << "the update file cannot be read back, path:[" << m_request.target << "]";
        return UpdateChecksum::kMissing;
    }
    if (*actual != *published) {
        LOG_ERROR << "the update file does not match its checksum";
        return UpdateChecksum::kMismatch;
    }
    return UpdateChecksum::kMatch;
}
