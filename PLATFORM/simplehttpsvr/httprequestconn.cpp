#include "httprequestconn.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "qvbase/logwrapper.h"
#include "qvbase/timevalue.h"
#include "servedpath.h"
#include "tp/core/msgqueue.h"
#include "tp/core/threadmgr.h"
#include "tp/core/threadwrapper.h"

namespace {

constexpr uint64_t kPiece = 131072;  // bytes handed on per SendData
// What may wait in the connection beyond what the socket took (a copied body's pieces).
constexpr uint32_t kSendLimitBytes = 0x40000;
// Deletes one connection when handled, or when dropped by a stopping queue.
class CDeleteConnMsg : public IMsg {
public:
    explicit CDeleteConnMsg(CHttpRequestConn* conn) : m_conn(conn) {}
    QvResult OnMsgHandled() override {
        m_conn.reset();
        return QV_OK;
    }

private:
    std::unique_ptr<CHttpRequestConn> m_conn;
};

}  // namespace

CHttpRequestConn::CHttpRequestConn(IHttpServer* server, std::shared_ptr<CHttpConnList> list,
                                   CHttpRequestConnConfig config)
    : m_server(server),
      m_list(std::move(list)),
      m_config(std::move(config)),
      m_thread(CThreadManager::Instance()->GetCurrentThread()),
      m_acceptedAt(CTimeValueWrapper::GetTickCount()) {
    m_server->Open(this);
    uint32_t limit = kSendLimitBytes;
    m_server->SetOption(TP_OPT_TRANSPORT_SND_BUF_LEN, &limit);
    Stamp();
}

CHttpRequestConn::~CHttpRequestConn() {
    CloseFile();
    if (m_server != nullptr) {
        m_server->Disconnect(0);
        m_server.Reset();
    }
}

void CHttpRequestConn::Stamp() {
    m_lastActivity.store(CTimeValueWrapper::GetTickCount(), std::memory_order_relaxed);
}

bool CHttpRequestConn::Unlist(CHttpRequestConn* conn, const std::shared_ptr<CHttpConnList>& list) {
    {
        std::lock_guard<std::mutex> lock(list->mutex);
        if (!conn->m_listed) {
            return false;
        }
        conn->m_listed = false;
        list->conns.remove(conn);
    }
    Destroy(conn);
    return true;
}

void CHttpRequestConn::Destroy(CHttpRequestConn* conn) {
    // Posted even on the connection's own thread: the caller may be inside its callbacks. A
    // queue that refuses the message releases it, and the connection with it.
    conn->m_thread->GetMsgQueue()->Post(new CDeleteConnMsg(conn));
}

void CHttpRequestConn::OnReceive(CDataPackage&, ITransport*) {
    if (!m_owner.Check()) {
        return;
    }
    Stamp();
    // Every answer says "Connection: close", and the server hears no request behind such an
    // answer: a connection serves one request.
    if (m_answered) {
        return;
    }
    const Request request = ReadRequest();
    {
        std::lock_guard<std::mutex> lock(m_list->mutex);
        if (!m_listed) {
            return;  // being dropped
        }
        // From here on the head timer spares it, and a full server makes room with others.
        m_heard = true;
        m_trusted = !request.secretRefused && !request.hostRefused;
    }
    m_answered = true;
    Serve(request);
}

CHttpRequestConn::Request CHttpRequestConn::ReadRequest() {
    Request request;
    CStringWrapper method;
    m_server->GetMethod(method);
    request.isGet = method.str() == "GET";
    if (!m_config.expectedHost.empty()) {
        CStringWrapper host;
        request.hostRefused = m_server->GetRequestHeader("Host", host) != QV_OK ||
                              host.str() != m_config.expectedHost;
    }
    CStringWrapper path;
    m_server->GetRequestPath(path);
    // Only the page this run handed out knows the secret: another local user who finds the
    // port reads nothing and, above all, makes no served recording go.
    request.secretRefused = !StripSecretSegment(path.str(), m_config.secret, request.target);
    return request;
}

void CHttpRequestConn::Serve(const Request& request) {
    if (request.hostRefused) {
        QV_LOG(QV_LOG_WARN, "CHttpRequestConn::OnReceive, refused host" << this);
        Answer(403, "Forbidden");
        return;
    }
    if (request.secretRefused) {
        QV_LOG(QV_LOG_WARN, "CHttpRequestConn::OnReceive, request without the secret" << this);
        Answer(403, "Forbidden");
        return;
    }
    if (!request.isGet) {
        Answer(200, "OK");
        return;
    }
    QV_LOG(kConnLogLevel, "CHttpRequestConn::OnReceive, request=" << request.target.c_str()
                                                                << this);
    SendAFile(request.target);
}

void CHttpRequestConn::Answer(int32_t status, const char* reason) {
    uint32_t user = 1;
    m_server->SetOption(HTTP_OPT_SEND_HEAD_ONCE, &user);  // a head of its own after a file
    m_server->SetOption(HTTP_OPT_USER_CONTENT_LENGTH, &user);
    m_server->SetResponseStatus(status, reason);
    m_server->SetResponseHeader("Connection", "close");
    m_server->SetResponseHeader("Content-Length", "0");
    // The server ends the connection once this answer has gone out (it says close).
    m_server->SendResponseBody();
}

void CHttpRequestConn::SendAFile(const std::string& target) {
    CloseFile();
    ServedPath served;
    m_fd = OpenServedPath(target, *m_config.roots, served);
    m_isMedia = served.isMedia;
    struct stat info {};
    if (m_fd < 0 || ::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        CloseFile();
        if (m_isMedia) {
            QV_LOG(kConnLogLevel, "CHttpRequestConn::SendAFile, have no file, strFileName="
                                    << target.c_str());
            Answer(304, "Not Modified");
        } else {
            Answer(301, "Moved Permanently");
        }
        return;
    }
    m_strRequestFile = served.file;
    m_offset = 0;
    m_dwCurrentLen = static_cast<uint64_t>(info.st_size);
    if (m_dwCurrentLen == 0) {
        Answer(200, "OK");
        FinishFile();
        return;
    }
    uint32_t one = 1;
    m_server->SetResponseStatus(200, "OK");
    m_server->SetOption(HTTP_OPT_SEND_HEAD_ONCE, &one);
    m_server->SetOption(HTTP_OPT_USER_CONTENT_LENGTH, &one);
    m_server->SetResponseHeader("Connection", "close");
    m_server->SetResponseHeader("Content-Length", std::to_string(m_dwCurrentLen).c_str());
    // One piece goes with the head in one write; larger bodies skip the copy.
    m_zeroCopy = m_config.zeroCopyFiles && m_dwCurrentLen > kPiece;
    SendData();
}

bool CHttpRequestConn::SendFileBody() {
    const QvResult rv = m_server->SendFile(m_fd, m_offset, m_dwCurrentLen);
    if (rv == QV_OK) {
        FinishFile();
    } else if (rv == QV_ERROR_PARTIAL_DATA) {
        m_list->heldBack.fetch_add(1, std::memory_order_relaxed);
        QV_LOG(kConnLogLevel, "CHttpRequestConn::SendData, rv=" << rv << this);
    } else if (rv == QV_ERROR_NOT_IMPLEMENTED) {
        m_zeroCopy = false;
        return false;
    } else {
        QV_LOG(QV_LOG_WARN, "CHttpRequestConn::SendData, file send failed, rv="
                                << rv << ", file=" << m_strRequestFile.c_str() << this);
        Drop();
    }
    return true;
}

void CHttpRequestConn::SendData() {
    Stamp();
    if (m_fd < 0) {
        return;
    }
    if (m_zeroCopy && SendFileBody()) {
        return;
    }
    // Filled by pread before use: not cleared first.
    const size_t room = static_cast<size_t>(std::min(m_dwCurrentLen, kPiece));
    const auto buffer = std::make_unique_for_overwrite<char[]>(room);
    while (m_dwCurrentLen > 0) {
        const size_t want = static_cast<size_t>(std::min(m_dwCurrentLen, kPiece));
        const ssize_t got = ::pread(m_fd, buffer.get(), want, static_cast<off_t>(m_offset));
        if (got <= 0) {
            QV_LOG(QV_LOG_WARN, "CHttpRequestConn::SendData, read failed, file="
                                    << m_strRequestFile.c_str() << this);
            Drop();
            return;
        }
        CDataPackage data(static_cast<uint32_t>(got), buffer.get(), CDataPackage::DONT_DELETE,
                          static_cast<uint32_t>(got));
        const QvResult rv = m_server->SendData(data);
        if (rv != QV_OK) {
            // Not taken: the same bytes go again on OnSend.
            m_list->heldBack.fetch_add(1, std::memory_order_relaxed);
            QV_LOG(kConnLogLevel, "CHttpRequestConn::SendData, rv=" << rv << this);
            return;
        }
        m_offset += static_cast<uint64_t>(got);
        m_dwCurrentLen -= static_cast<uint64_t>(got);
    }
    FinishFile();
}

void CHttpRequestConn::FinishFile() {
    CloseFile();
    if (m_config.removeServedMedia && m_isMedia &&
        IsDeletableMedia(m_strRequestFile, m_config.mediaPath)) {
        QV_LOG(kConnLogLevel, "CHttpRequestConn::SendAFile, remove strFileName="
                                << m_strRequestFile.c_str() << this);
        ::unlink(m_strRequestFile.c_str());
    }
}

void CHttpRequestConn::Drop() {
    // A disconnect from our side brings no OnDisconnect: the connection leaves the list here,
    // not at the idle check, and its destructor closes it.
    CloseFile();
    Unlist(this, m_list);
}

void CHttpRequestConn::CloseFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void CHttpRequestConn::OnSend(ITransport*) {
    if (!m_owner.Check()) {
        return;
    }
    QV_LOG(kConnLogLevel, "CHttpRequestConn::OnSend, m_dwCurrentLen=" << m_dwCurrentLen << this);
    SendData();
}

void CHttpRequestConn::OnDisconnect(QvResult reason, ITransport*) {
    if (!m_owner.Check()) {
        return;
    }
    QV_LOG(kConnLogLevel, "CHttpRequestConn::OnDisconnect, inReason="
                            << reason << ", m_strRequestFile=" << m_strRequestFile.c_str()
                            << ", m_dwCurrentLen=" << m_dwCurrentLen << this);
    CloseFile();
    Unlist(this, m_list);
}
