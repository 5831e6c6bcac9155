#include "simplehttpsvr.h"

#include <errno.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "base/listenport.h"
#include "base/randombytes.h"
#include "httprequestconn.h"
#include "servedpath.h"
#include "socketowner.h"
#include "qvbase/logwrapper.h"
#include "qvbase/timevalue.h"
#include "tp/core/acereactor.h"
#include "tp/net/httpapi.h"
#include "tp/net/httputil.h"

namespace {

CSimpleHttpSvrImp* s_httpsvr = nullptr;  // the Start/Stop thread only

#define SVR_ASSERT(expr)                                \
    do {                                                \
        if (!(expr)) {                                  \
            QvAssertFailed(__FILE__, __LINE__, #expr);  \
        }                                               \
    } while (0)

// A random start port in 1024..65534 that the web engine loads pages from.
uint16_t DrawPort() {
    return DrawUsableWebPort(static_cast<unsigned>(::time(nullptr)));
}

}  // namespace

CSimpleHttpSvrImp::CSimpleHttpSvrImp() : m_conns(std::make_shared<CHttpConnList>()) {}

CSimpleHttpSvrImp::~CSimpleHttpSvrImp() { Stop(); }

QvResult CSimpleHttpSvrImp::Init(std::string& address, const std::string& basePath,
                                 const std::string& mediaPath, bool removeServedMedia,
                                 const std::string& listenAddress,
                                 const SimpleHttpSvrOptions& options) {
    if (basePath.empty()) {
        SVR_ASSERT(!basePath.empty());
        return QV_ERROR_INVALID_ARG;
    }
    if (m_httpsvr != nullptr) {
        if (!m_owner.Check()) {
            return QV_ERROR_THREAD_NOT_MATCH;
        }
        SVR_ASSERT(!m_httpsvr);
        return QV_ERROR_ALREADY_INITIALIZED;
    }
    m_owner.Bind();
    std::string host = "127.0.0.1";
    uint16_t port = DrawPort();
    if (!listenAddress.empty()) {
        const size_t scheme = listenAddress.find("://");
        host = scheme == std::string::npos ? listenAddress : listenAddress.substr(scheme + 3);
        const size_t colon = host.rfind(':');
        if (colon != std::string::npos) {
            port = static_cast<uint16_t>(::atoi(host.c_str() + colon + 1));
            host.erase(colon);
        }
        // Recordings are for this user's eyes only: never listen beyond the loopback.
        if (host.rfind("127.", 0) != 0) {
            return QV_ERROR_INVALID_ARG;
        }
    }
    const std::string secret = RandomHex(16);  // 128 bits; empty when the system has none
    if (secret.empty()) {
        return QV_ERROR_FAILURE;
    }
    IHttpAcceptor* acceptor = nullptr;
    QvResult rv = CHttpManager::Instance()->CreateAcceptor(acceptor, 0, 1);
    if (rv != QV_OK) {
        return rv;
    }
    m_httpsvr = CQvRefPtr<IHttpAcceptor>::Adopt(acceptor);
    // Resolved once: requests are looked up beneath the folders opened here.
    m_roots = std::make_shared<const ServedRoots>(basePath, mediaPath);
    if (!m_roots->base.IsOpen()) {
        QV_LOG(QV_LOG_WARN, "CSimpleHttpSvrImp::Init, base folder does not open, errno=" << errno
                                                                                        << this);
    }
    m_mediaPath = mediaPath;
    m_options = options;
    // The uid the kernel gives the sockets this process makes: the page's own connections.
    m_ownUid = ::geteuid();
    m_socketOwners = options.socketOwners != nullptr
                         ? options.socketOwners
                         : std::make_shared<CKernelSocketOwnerTable>();
    // Everything a connection reads is set before the listen starts: the first connection may
    // arrive on a network thread before Listen returns.
    m_secret = secret;
    m_removeServedMedia = removeServedMedia;
    rv = Listen(host, port, port);
    if (rv != QV_OK) {
        m_httpsvr.Reset();
        m_secret.clear();
        m_expectedHost.clear();
        return rv;
    }
    address = "http://" + host + ":" + std::to_string(port) + "/" + m_secret;
    const CTimeValueWrapper interval(options.idleCheckMs / 1000,
                                     static_cast<int32_t>(options.idleCheckMs % 1000) * 1000);
    m_timer.Schedule(this, interval);
    return QV_OK;
}

QvResult CSimpleHttpSvrImp::Listen(const std::string& host, uint16_t firstPort, uint16_t& port) {
    // The walk skips the ports the web engine refuses: the page would never load from them.
    for (uint32_t candidate = firstPort; candidate != 0 && candidate <= 65534;
         candidate = NextUsableWebPort(candidate + 1)) {
        CInetAddress address;
        if (address.Set(host.c_str(), static_cast<uint16_t>(candidate)) != QV_OK) {
            continue;
        }
        m_expectedHost =
            m_options.requireLocalHost ? host + ":" + std::to_string(candidate) : std::string();
        if (m_httpsvr->StartListen(this, address) == QV_OK) {
            port = static_cast<uint16_t>(candidate);
            return QV_OK;
        }
    }
    return QV_ERROR_FAILURE;
}

QvResult CSimpleHttpSvrImp::Stop() {
    if (m_httpsvr == nullptr && !m_timer.IsScheduled()) {
        m_roots.reset();  // a failed Init's
        return QV_OK;     // nothing listens, nothing is listed
    }
    if (!m_owner.Check()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_httpsvr != nullptr) {
        m_httpsvr->StopListen(0);
        m_httpsvr.Reset();
    }
    m_timer.Cancel();
    m_roots.reset();  // closed once the last connection that serves from them is gone
    std::list<CHttpRequestConn*> conns;
    {
        std::lock_guard<std::mutex> lock(m_conns->mutex);
        conns.swap(m_conns->conns);
        for (CHttpRequestConn* conn : conns) {
            conn->m_listed = false;
        }
    }
    for (CHttpRequestConn* conn : conns) {
        CHttpRequestConn::Destroy(conn);
    }
    return QV_OK;
}

QvResult CSimpleHttpSvrImp::RemoveConn(CHttpRequestConn* conn) {
    return CHttpRequestConn::Unlist(conn, m_conns) ? QV_OK : QV_ERROR_NOT_FOUND;
}

size_t CSimpleHttpSvrImp::ConnCountForTesting() const {
    std::lock_guard<std::mutex> lock(m_conns->mutex);
    return m_conns->conns.size();
}

size_t CSimpleHttpSvrImp::HeldBackCountForTesting() const { return m_conns->heldBack.load(); }

CHttpRequestConn* CSimpleHttpSvrImp::UnlistSilentStranger(uint32_t now) {
    // Signed differences: a stamp taken after `now` (another thread) is young and recent.
    const auto age = [now](uint32_t stamp) { return static_cast<int32_t>(now - stamp); };
    // Who may go, among those that have not shown the secret: (1) one whose owner the table
    // could not tell, at any age and before any other, since a flood of such connects keeps
    // every place younger than a grace and would then keep every newcomer out; (2) one of the
    // player's own user's once past its grace, so that the page's connection is not dropped
    // between its connect and its request.
    auto chosen = m_conns->conns.end();
    for (auto it = m_conns->conns.begin(); it != m_conns->conns.end(); ++it) {
        const CHttpRequestConn* conn = *it;
        if (conn->m_trusted) {
            continue;
        }
        if (conn->m_ownUsers &&
            age(conn->AcceptedAt()) < static_cast<int32_t>(m_options.graceMs)) {
            continue;  // (2)
        }
        if (chosen == m_conns->conns.end()) {
            chosen = it;
            continue;
        }
        const CHttpRequestConn* best = *chosen;
        if (best->m_ownUsers != conn->m_ownUsers) {
            if (!conn->m_ownUsers) {
                chosen = it;  // (1)
            }
            continue;
        }
        // Listed in the order they came: of two silent as long, the older goes.
        if (age(conn->LastActivity()) > age(best->LastActivity())) {
            chosen = it;
        }
    }
    if (chosen == m_conns->conns.end()) {
        return nullptr;
    }
    CHttpRequestConn* conn = *chosen;
    conn->m_listed = false;
    m_conns->conns.erase(chosen);
    return conn;
}

CSimpleHttpSvrImp::PeerKind CSimpleHttpSvrImp::ClassifyPeer(IHttpServer* connection) const {
    OS_HANDLE fd = OS_INVALID_HANDLE;
    SocketEnds ends;
    if (connection->GetOption(TP_OPT_TRANSPORT_FD, &fd) != QV_OK || fd == OS_INVALID_HANDLE ||
        !ReadSocketEnds(fd, ends)) {
        return PeerKind::kUnknown;
    }
    uint32_t uid = 0;
    if (m_socketOwners->PeerOwner(ends, uid) != QV_OK) {
        return PeerKind::kUnknown;
    }
    // Root's sockets are another user's too, unless the player itself runs as root.
    return uid == m_ownUid ? PeerKind::kOwnUser : PeerKind::kOtherUser;
}

void CSimpleHttpSvrImp::OnConnectIndication(IHttpServer* connection) {
    ++m_indicated;
    // One round trip to the kernel's socket table, bounded, on the accepting network thread.
    const PeerKind peer = ClassifyPeer(connection);
    if (peer == PeerKind::kOtherUser) {
        // Not taken: the acceptor's reference goes when this returns, and the socket. Once at
        // the default level: a flood must not grow the log by a line a connect.
        const size_t foreign = ++m_foreign;
        QV_LOG(foreign == 1 ? QV_LOG_INFO : kConnLogLevel,
               "CSimpleHttpSvrImp::OnConnectIndication, another user's connection refused, count="
                   << foreign << this);
        connection->Disconnect(0);
        return;
    }
    CHttpRequestConn* evicted = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_conns->mutex);
        if (m_conns->conns.size() >= m_options.maxConnections) {
            // Whoever has not shown the secret gives way, as UnlistSilentStranger orders them.
            // One of the player's own user's just accepted is spared: it may be the page's,
            // its request on the way; the newcomer is then the one turned away.
            evicted = UnlistSilentStranger(CTimeValueWrapper::GetTickCount());
            if (evicted == nullptr) {
                // Not taken: the acceptor's reference goes when this returns, and the socket.
                const size_t refused = ++m_refused;
                QV_LOG(QV_LOG_WARN, "CSimpleHttpSvrImp::OnConnectIndication, full, refused="
                                        << refused << this);
                connection->Disconnect(0);
                return;
            }
        }
    }
    if (evicted != nullptr) {
        ++m_evicted;
        CHttpRequestConn::Destroy(evicted);
    }
    auto* conn = new CHttpRequestConn(
        connection, m_conns,
        CHttpRequestConnConfig{m_roots, m_mediaPath, m_expectedHost, m_secret,
                               m_removeServedMedia, m_options.zeroCopyFiles});
    conn->m_ownUsers = peer == PeerKind::kOwnUser;
    std::lock_guard<std::mutex> lock(m_conns->mutex);
    m_conns->conns.push_back(conn);
}

void CSimpleHttpSvrImp::OnTimer(CTimerWrapper*) {
    if (!m_owner.Check()) {
        return;
    }
    const uint32_t now = CTimeValueWrapper::GetTickCount();
    // Signed differences: a stamp taken after `now` (another thread) is not old.
    const auto olderThan = [now](uint32_t stamp, uint32_t ms) {
        return static_cast<int32_t>(now - stamp) > static_cast<int32_t>(ms);
    };
    std::vector<CHttpRequestConn*> idle;
    {
        std::lock_guard<std::mutex> lock(m_conns->mutex);
        for (auto it = m_conns->conns.begin(); it != m_conns->conns.end();) {
            CHttpRequestConn* conn = *it;
            if (olderThan(conn->LastActivity(), m_options.idleMs) ||
                (!conn->m_heard && olderThan(conn->AcceptedAt(), m_options.headMs))) {
                conn->m_listed = false;
                idle.push_back(conn);
                it = m_conns->conns.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (CHttpRequestConn* conn : idle) {
        QV_LOG(kConnLogLevel, "CSimpleHttpSvrImp::OnTimer, idle connection dropped" << conn);
        CHttpRequestConn::Destroy(conn);
    }
}

QvResult CSimpleHttpSvr::Start(std::string& address, const std::string& basePath,
                               const std::string& mediaPath, bool removeServedMedia,
                               const std::string& listenAddress,
                               const SimpleHttpSvrOptions& options) {
    if (s_httpsvr == nullptr) {
        s_httpsvr = new CSimpleHttpSvrImp();
        QV_LOG(QV_LOG_INFO, "CSimpleHttpSvr::Start, s_httpsvr=" << s_httpsvr);
    }
    return s_httpsvr->Init(address, basePath, mediaPath, removeServedMedia, listenAddress,
                           options);
}

QvResult CSimpleHttpSvr::Stop() {
    if (s_httpsvr != nullptr) {
        if (const QvResult rv = s_httpsvr->Stop(); rv != QV_OK) {
            return rv;  // another thread's server: left to it
        }
        delete s_httpsvr;
        s_httpsvr = nullptr;
        QV_LOG(QV_LOG_INFO, "CSimpleHttpSvr::Stop, s_httpsvr=" << s_httpsvr);
    }
    return QV_OK;
}

CSimpleHttpSvrImp* CSimpleHttpSvr::InstanceForTesting() { return s_httpsvr; }
