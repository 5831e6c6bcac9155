// CHttpSimpleGet: one ranged, resumable GET into a local file.
//
// The file is kept a prefix of the content at every moment: m_offset is where the next received
// byte belongs (the file's size plus the unwritten buffer), every range asks for m_offset, a 206
// is taken only when its Content-Range starts there, and any 200 truncates the file first.
#include "dflvreader/httprequest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/logurl.h"
#include "qvbase/logwrapper.h"
#include "qvbase/timevalue.h"
#include "tp/net/httpapi.h"
#include "tp/net/httputil.h"
#include "win32/write_all.h"

namespace {

// The fixed page the requests name as their referrer.
constexpr char kReferer[] = "http://www.oxla.example/download/self.html";

// "bytes a-b/total" or "bytes */total". `first` is UINT64_MAX for "*", `total` for "/*".
bool ParseContentRange(const std::string& text, uint64_t* first, uint64_t* total) {
    constexpr char kUnit[] = "bytes ";
    if (text.compare(0, sizeof kUnit - 1, kUnit) != 0) {
        return false;
    }
    const size_t slash = text.find('/');
    if (slash == std::string::npos) {
        return false;
    }
    const std::string range = text.substr(sizeof kUnit - 1, slash - (sizeof kUnit - 1));
    const std::string size = text.substr(slash + 1);
    auto number = [](const std::string& digits, uint64_t* out) {
        if (digits.empty() || digits.size() > 19 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        *out = std::stoull(digits);
        return true;
    };
    if (range == "*") {
        *first = UINT64_MAX;
    } else if (!number(range.substr(0, range.find('-')), first) ||
               range.find('-') == std::string::npos) {
        return false;
    }
    if (size == "*") {
        *total = UINT64_MAX;
        return true;
    }
    return number(size, total);
}

bool ParseLength(const std::string& text, uint64_t* out) {
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *out = std::stoull(text);
    return true;
}

}  // namespace

CHttpSimpleGet::CHttpSimpleGet() {
    m_strBuf.reserve(kBufferReserve);
}

CHttpSimpleGet::~CHttpSimpleGet() {
    Close();
}

bool CHttpSimpleGet::OnOwnerThread(threadcheck::SourceSite where) const {
    return m_owner.Check(where);
}

QvResult CHttpSimpleGet::Init(const std::string& strURL, const std::string& strSaveFile,
                              IHttpSimpleGetSink* sink, bool resume) {
    if (m_url) {
        QvAssertFailed("httprequest.cpp", __LINE__, "!m_url.Get()");
        return QV_ERROR_WRONG_STATUS;
    }
    if (strURL.empty()) {
        QvAssertFailed("httprequest.cpp", __LINE__, "strURL.length() > 0");
        return QV_ERROR_INVALID_ARG;
    }
    m_owner.Bind();
    m_strLogUrl = UrlForLog(strURL);
    QV_LOG(QV_LOG_INFO, "CHttpSimpleGet::Init, strSaveFile=" << strSaveFile.c_str() << ", strURL="
                                                             << m_strLogUrl.c_str() << this);
    CHttpUrl* created = nullptr;
    if (CHttpManager::Instance()->CreateUrl(created, strURL.c_str()) != QV_OK) {
        QV_LOG(QV_LOG_WARN,
               "CHttpSimpleGet::Init, wrong url, strURL=" << m_strLogUrl.c_str() << this);
        return QV_ERROR_INVALID_ARG;
    }
    auto url = CQvRefPtr<CHttpUrl>::Adopt(created);
    const int fd = ::open(strSaveFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        QV_LOG(QV_LOG_WARN, "CHttpSimpleGet::Init, can't open, strSaveFile="
                                << strSaveFile.c_str() << ", errno=" << errno << this);
        if (fd >= 0) {
            ::close(fd);
        }
        return QV_ERROR_FILE_OPEN;
    }
    ::close(fd);
    m_url = std::move(url);
    m_strSaveFile = strSaveFile;
    m_sink = sink;
    m_bResume = resume;
    m_total = kUnknown;
    m_offset = static_cast<uint64_t>(info.st_size);
    m_bSupportContinue = true;
    m_bInitSent = false;
    m_bEnded = false;
    m_retryMs = kFirstRetryMs;
    m_strBuf.clear();
    const QvResult rv = Connect();
    if (rv != QV_OK) {
        QV_LOG(QV_LOG_WARN,
               "CHttpSimpleGet::Init, can't open, strURL=" << m_strLogUrl.c_str() << this);
        m_url.Reset();
        DropClient();
        DeleteFileIfEmpty();
        m_sink = nullptr;
        m_bEnded = true;
    }
    return rv;
}

QvResult CHttpSimpleGet::Connect() {
    if (m_httpclient) {
        QvAssertFailed("httprequest.cpp", __LINE__, "!m_httpclient.Get()");
        return QV_ERROR_WRONG_STATUS;
    }
    IHttpClient* client = nullptr;
    QvResult rv = CHttpManager::Instance()->CreateClient(client, m_url.Get(), 0);
    if (rv != QV_OK) {
        return rv;
    }
    m_httpclient = CQvRefPtr<IHttpClient>::Adopt(client);
    rv = client->AsyncOpen(this);
    if (rv != QV_OK) {
        DropClient();
    }
    return rv;
}

void CHttpSimpleGet::DropClient() {
    if (m_httpclient) {
        CQvRefPtr<IHttpClient> client = std::move(m_httpclient);
        client->Disconnect(QV_OK);
    }
}

void CHttpSimpleGet::Close() {
    if (!m_bEnded && !OnOwnerThread()) {
        return;
    }
    DropClient();
    m_retryTimer.Cancel();
    m_watchdog.Cancel();
    if (!m_strBuf.empty() && !m_bEnded) {
        SaveData();  // what arrived stays: the file is still a prefix of the content
    }
    m_url.Reset();
    m_sink = nullptr;
    m_bEnded = true;
}

void CHttpSimpleGet::OnConnect(QvResult result, IHttpClient*) {
    if (!OnOwnerThread() || m_bEnded) {
        return;
    }
    CQvRefPtr<CHttpSimpleGet> self(this);
    QV_LOG(QV_LOG_INFO,
           "CHttpSimpleGet::OnConnect, inResult=" << result << ", m_dwRecved=" << m_offset << this);
    if (result != QV_OK) {
        DropClient();
        QV_LOG(QV_LOG_WARN, "CHttpSimpleGet::OnConnect, can't create connect, url"
                                << m_strLogUrl.c_str() << this);
        // A partial file is kept: what it holds is still a prefix of the content.
        DeleteFileIfEmpty();
        if (m_bResume) {
            ScheduleRetry();
        } else {
            Fail(m_bInitSent ? QV_ERROR_FAILURE : result);
        }
        return;
    }
    uint32_t one = 1;
    m_httpclient->SetOption(HTTP_OPT_USER_CONTENT_LENGTH, &one);
    m_httpclient->SetOption(HTTP_OPT_PART_CALLBACK, &one);
    m_httpclient->SetRequestHeader("Referer", kReferer);
    // A body of open length (chunked without end, or none) ends with the connection.
    m_httpclient->SetRequestHeader("Connection", "close");
    m_bRangeSent = m_offset != 0;
    if (m_bRangeSent) {
        char range[48];
        std::snprintf(range, sizeof range, "bytes=%llu-",
                      static_cast<unsigned long long>(m_offset));
        m_httpclient->SetRequestHeader("RANGE", range);
    }
    CDataPackage empty(0, nullptr, CDataPackage::DONT_DELETE, 0);
    m_httpclient->SendData(empty);
    m_bResponsePending = true;
    m_lastDataTick = CTimeValueWrapper::GetTickCount();
    m_watchdog.Schedule(this, CTimeValueWrapper(kWatchdogMs / 1000, 0), 0);
}

std::string CHttpSimpleGet::Header(const char* name) {
    CStringWrapper value;
    if (!m_httpclient || m_httpclient->GetResponseHeader(name, value) != QV_OK) {
        return std::string();
    }
    return value.str();
}

void CHttpSimpleGet::OnReceive(CDataPackage& data, ITransport*) {
    if (!OnOwnerThread() || m_bEnded) {
        return;
    }
    CQvRefPtr<CHttpSimpleGet> self(this);
    m_lastDataTick = CTimeValueWrapper::GetTickCount();
    if (m_bResponsePending) {
        m_bResponsePending = false;
        if (!AcceptResponse()) {
            return;
        }
    }
    for (const CDataPackage* block = &data; block != nullptr; block = block->GetNext()) {
        const size_t size = static_cast<size_t>(block->GetWritePtr() - block->GetReadPtr());
        m_strBuf.append(block->GetReadPtr(), size);
        m_offset += size;
    }
    if (data.GetPackageLength() > 0) {
        m_retryMs = kFirstRetryMs;
    }
    const bool complete = m_total != kUnknown && m_offset >= m_total;
    if (!complete && m_strBuf.size() < kWriteChunk) {
        return;
    }
    if (!complete) {
        SaveData();  // on failure the bytes stay in the buffer for the next write
        return;
    }
    QV_LOG(QV_LOG_INFO, "CHttpSimpleGet::OnReceive, recv complemented, m_dwRecved="
                            << m_offset << " buf len=" << m_strBuf.size() << this);
    Finish();
}

bool CHttpSimpleGet::AcceptResponse() {
    int32_t status = 0;
    m_httpclient->GetResponseStatus(status);
    if (status == 416) {
        OnRangeNotSatisfiable();
        return false;
    }
    if (status != 200 && status != 206) {
        QV_LOG(QV_LOG_WARN,
               "CHttpSimpleGet::OnReceive, get wrong status, nStatus=" << status << this);
        Fail(QV_ERROR_FAILURE);
        return false;
    }
    if (!AcceptRange(status)) {
        return false;
    }
    const std::string ranges = Header("Accept-Ranges");
    m_bSupportContinue = status == 206 || (!ranges.empty() && ranges != "none");
    if (m_bInitSent) {
        QV_LOG(QV_LOG_INFO, "CHttpSimpleGet::OnReceive, CONTINUE range="
                                << Header("Content-Range").c_str() << this);
        return true;
    }
    m_bInitSent = true;
    QV_LOG(QV_LOG_INFO, "CHttpSimpleGet::OnReceive, content length="
                            << m_total << ", m_bSupportContinue=" << m_bSupportContinue << this);
    if (m_sink != nullptr) {
        m_sink->OnInit(QV_OK, this);
    }
    return !m_bEnded && m_httpclient;  // the sink may have closed this download
}

bool CHttpSimpleGet::AcceptRange(int32_t status) {
    uint64_t length = kUnknown;
    const bool haveLength = ParseLength(Header("Content-Length"), &length);
    if (status == 200) {
        if (m_offset != 0) {
            // The range was ignored: the body starts at byte 0, so the file does too.
            QV_LOG(QV_LOG_WARN, "CHttpSimpleGet::OnReceive, range ignored, from begin, had="
                                    << m_offset << this);
            if (!TruncateFile()) {
                Fail(QV_ERROR_FAILURE);
                return false;
            }
        }
        m_total = haveLength ? length : kUnknown;
        return true;
    }
    uint64_t first = 0;
    uint64_t total = 0;
    if (!ParseContentRange(Header("Content-Range"), &first, &total) || first != m_offset) {
        QV_LOG(QV_LOG_WARN, "CHttpSimpleGet::OnReceive, 206 not at our offset, range="
                                << Header("Content-Range").c_str() << ", want=" << m_offset
                                << this);
        Fail(QV_ERROR_FAILURE);
        return false;
    }
    if (total != UINT64_MAX) {
        m_total = total;
    } else {
        m_total = haveLength ? m_offset + length : kUnknown;
    }
    return true;
}

void CHttpSimpleGet::OnRangeNotSatisfiable() {
    uint64_t first = 0;
    uint64_t total = UINT64_MAX;
    ParseContentRange(Header("Content-Range"), &first, &total);
    if (!m_bRangeSent) {
        // No range was asked: asking again would get the same answer.
        QV_LOG(QV_LOG_WARN, "CHttpSimpleGet::OnReceive, get 416 without range" << this);
        Fail(QV_ERROR_FAILURE);
        return;
    }
    if (total == m_offset) {
        // The file holds the whole content already.
        QV_LOG(QV_LOG_INFO,
               "CHttpSimpleGet::OnReceive, get 416, file complete, size=" << m_offset << this);
        m_total = total;
        Finish();
        return;
    }
    QV_LOG(QV_LOG_INFO, "CHttpSimpleGet::OnReceive, get 416, try get it from begin" << this);
    m_total = kUnknown;
    if (!TruncateFile()) {
        Fail(QV_ERROR_FAILURE);
        return;
    }
    DropClient();
    m_watchdog.Cancel();
    m_retryMs = kFirstRetryMs;
    ScheduleRetry();
}

QvResult CHttpSimpleGet::SaveData() {
    if (m_strBuf.empty()) {
        QvAssertFailed("httprequest.cpp", __LINE__, "m_strBuf.length() > 0");
        return QV_OK;
    }
    const int fd = ::open(m_strSaveFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        QV_LOG(QV_LOG_WARN, "CHttpSimpleGet::SaveData, can't open the file:"
                                << m_strSaveFile.c_str() << ", errorno =" << errno << this);
        return QV_ERROR_FAILURE;
    }
    // The file must end where the buffer begins; a short write would leave a hole-free but
    // shorter file, so it is cut back to that point and the buffer kept.
    struct stat info {};
    const bool sized = ::fstat(fd, &info) == 0;
    const bool written = sized && win32::WriteAll(fd, m_strBuf) == 0;
    if (!written) {
        const int error = errno;
        if (sized && ::ftruncate(fd, info.st_size) != 0) {
            QV_LOG(QV_LOG_ERROR,
                   "CHttpSimpleGet::SaveData, can't cut back, errno=" << errno << this);
        }
        ::close(fd);
        QV_LOG(QV_LOG_WARN, "CHttpSimpleGet::SaveData, can't write the file:"
                                << m_strSaveFile.c_str() << ", errorno =" << error << this);
        return QV_ERROR_FAILURE;
    }
    ::close(fd);
    m_strBuf.clear();
    return QV_OK;
}

bool CHttpSimpleGet::TruncateFile() {
    m_strBuf.clear();
    m_offset = 0;
    const int fd = ::open(m_strSaveFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        QV_LOG(QV_LOG_WARN, "CHttpSimpleGet, can't truncate " << m_strSaveFile.c_str()
                                                              << ", errno=" << errno << this);
        return false;
    }
    ::close(fd);
    return true;
}

void CHttpSimpleGet::DeleteFileIfEmpty() {
    struct stat info {};
    if (m_strBuf.empty() && ::stat(m_strSaveFile.c_str(), &info) == 0 && info.st_size == 0) {
        ::unlink(m_strSaveFile.c_str());
    }
}

void CHttpSimpleGet::OnDisconnect(QvResult reason, ITransport*) {
    if (!OnOwnerThread() || m_bEnded) {
        return;
    }
    CQvRefPtr<CHttpSimpleGet> self(this);
    QV_LOG(QV_LOG_INFO,
           "CHttpSimpleGet::OnDisconnect, inReason=" << reason << ", m_dwRecved=" << m_offset
                                                     << ", m_dwLength=" << m_total << this);
    const bool bodyUntilClose = !m_bResponsePending && m_bInitSent && m_total == kUnknown;
    DropClient();
    m_watchdog.Cancel();
    if (bodyUntilClose) {
        // No length was given: the server's close is the body's end.
        QV_LOG(QV_LOG_INFO, "CHttpSimpleGet::OnDisconnect, recv complemented, m_dwRecved="
                                << m_offset << " buf len=" << m_strBuf.size() << this);
        m_total = m_offset;
        Finish();
        return;
    }
    OnBroken(reason != QV_OK ? reason : QV_ERROR_NETWORK_SOCKET_ERROR);
}

void CHttpSimpleGet::OnBroken(QvResult reason) {
    DropClient();
    m_watchdog.Cancel();
    if (!m_strBuf.empty()) {
        SaveData();
    }
    if (m_total != kUnknown && m_offset >= m_total) {
        Finish();
        return;
    }
    if (!m_bInitSent && !m_bResume) {
        Fail(reason);
        return;
    }
    if (m_bSupportContinue) {
        ScheduleRetry();  // reconnects with a range from m_offset
        return;
    }
    ::unlink(m_strSaveFile.c_str());
    Fail(QV_ERROR_FAILURE);
}

void CHttpSimpleGet::ScheduleRetry() {
    const uint32_t ms = m_retryMs;
    m_retryMs = std::min(kMaxRetryMs, m_retryMs * 2);
    m_retryTimer.Schedule(this, CTimeValueWrapper(ms / 1000, (ms % 1000) * 1000), 1);
}

void CHttpSimpleGet::OnTimer(CTimerWrapper* timer) {
    if (!OnOwnerThread() || m_bEnded) {
        return;
    }
    CQvRefPtr<CHttpSimpleGet> self(this);
    if (timer == &m_retryTimer) {
        const QvResult rv = Connect();
        if (rv != QV_OK) {
            OnConnect(rv, nullptr);
        }
        return;
    }
    const uint32_t silent = CTimeValueWrapper::GetTickCount() - m_lastDataTick;
    if (silent >= kSilenceMs) {
        QV_LOG(QV_LOG_WARN,
               "CHttpSimpleGet::OnTimer, too long don't get data, some wrong, re-connect" << this);
        OnBroken(QV_ERROR_TIMEOUT);
    }
}

void CHttpSimpleGet::Fail(QvResult result) {
    if (m_bEnded) {
        return;
    }
    IHttpSimpleGetSink* sink = m_sink;
    const bool init = !m_bInitSent;
    m_bInitSent = true;
    DropClient();
    m_retryTimer.Cancel();
    m_watchdog.Cancel();
    if (!m_strBuf.empty()) {
        SaveData();
    }
    m_url.Reset();
    m_bEnded = true;
    if (sink == nullptr) {
        return;
    }
    if (init) {
        sink->OnInit(result, this);
    } else {
        sink->OnEnd(result, this);
    }
}

void CHttpSimpleGet::Finish() {
    QvResult rv = QV_OK;
    if (!m_strBuf.empty() && SaveData() != QV_OK) {
        rv = QV_ERROR_FAILURE;  // the last bytes are not in the file: no success
    }
    const bool init = !m_bInitSent;
    m_bInitSent = true;
    DropClient();
    m_retryTimer.Cancel();
    m_watchdog.Cancel();
    m_url.Reset();
    m_bEnded = true;
    IHttpSimpleGetSink* sink = m_sink;
    if (sink != nullptr && init) {
        sink->OnInit(rv, this);
        if (rv != QV_OK) {
            return;
        }
    }
    if (m_sink != nullptr) {
        m_sink->OnEnd(rv, this);
    }
}
