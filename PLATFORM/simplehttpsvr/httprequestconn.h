// One accepted connection of the local HTTP server (internal to this folder). It lives on the
// network thread that accepted it; every call but Destroy belongs to that thread. It holds a
// reference on its HTTP server connection and shares the server's connection list, whose lock
// decides who removes it: the first to unlist it posts its deletion, and an unlisted connection
// serves nothing more.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "qvbase/qvrefptr.h"
#include "threadcheck/owner_thread.h"
#include "tp/core/tplog.h"
#include "tp/http/httpinterface.h"

class CHttpRequestConn;
class CThreadWrapper;

// Routine lines about single connections (each request, send, close and drop) are written only
// when the log's highest level ("maxlevel") is raised to this, as the transport layer's: at the
// default the log grows by a start, not by every file the page fetches. Failures stay at the
// warning level.
inline constexpr uint32_t kConnLogLevel = kTpConnLogLevel;

struct CHttpConnList {
    std::mutex mutex;  // guards conns and each listed connection's m_listed
    std::list<CHttpRequestConn*> conns;
    std::atomic<size_t> heldBack{0};  // pieces a full connection refused, for tests to wait on
};

struct ServedRoots;

struct CHttpRequestConnConfig {
    std::shared_ptr<const ServedRoots> roots;  // resolved when the server started
    std::string mediaPath;
    std::string expectedHost;  // empty: any Host accepted
    std::string secret;        // the first path segment every request must carry
    bool removeServedMedia = false;
    bool zeroCopyFiles = true;
};

class CHttpRequestConn : public ITransportSink {
public:
    CHttpRequestConn(IHttpServer* server, std::shared_ptr<CHttpConnList> list,
                     CHttpRequestConnConfig config);
    ~CHttpRequestConn() override;

    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(QvResult reason, ITransport* transport) override;

    // Unlists the connection (when still listed) and deletes it on its own thread, through a
    // posted message even there, so that it is never deleted inside its own callbacks. Any
    // thread. False when another caller had already unlisted it.
    static bool Unlist(CHttpRequestConn* conn, const std::shared_ptr<CHttpConnList>& list);
    // Posts the deletion of an already unlisted connection. Any thread.
    static void Destroy(CHttpRequestConn* conn);

    // Milliseconds of the platform tick at the last activity. Any thread.
    uint32_t LastActivity() const { return m_lastActivity.load(std::memory_order_relaxed); }
    // The platform tick when it was accepted. Any thread.
    uint32_t AcceptedAt() const { return m_acceptedAt; }
    bool m_listed = true;    // guarded by the list's mutex
    bool m_heard = false;    // guarded by the list's mutex: a whole request arrived
    bool m_trusted = false;  // guarded by the list's mutex: its request carried the secret
    // Its peer socket is the player's own user's (false: the owner is not known). Set before it
    // is listed, read under the list's mutex.
    bool m_ownUsers = false;

private:
    // What one request asks, taken when it arrives.
    struct Request {
        std::string target;
        bool isGet = false;
        bool hostRefused = false;
        bool secretRefused = false;  // the path lacks this run's secret segment
    };

    Request ReadRequest();
    void Serve(const Request& request);
    void Stamp();
    void Answer(int32_t status, const char* reason);  // an empty answer, Content-Length 0
    void SendAFile(const std::string& target);
    void SendData();
    // The body straight from the file; false when the connection cannot and bytes must be copied.
    bool SendFileBody();
    void FinishFile();
    void CloseFile();
    // Ends the response that cannot go on: closes the file and drops the connection.
    void Drop();

    CQvRefPtr<IHttpServer> m_server;
    std::shared_ptr<CHttpConnList> m_list;
    const CHttpRequestConnConfig m_config;
    CThreadWrapper* m_thread;  // the thread that accepted it; outlives it
    threadcheck::OwnerThread m_owner;  // that thread: it is made there
    std::atomic<uint32_t> m_lastActivity{0};
    const uint32_t m_acceptedAt;
    int m_fd = -1;  // the file being sent
    uint64_t m_offset = 0;
    uint64_t m_dwCurrentLen = 0;  // bytes still to hand on
    std::string m_strRequestFile;
    bool m_isMedia = false;
    bool m_zeroCopy = false;  // the current body goes by SendFileBody
    bool m_answered = false;  // its one request was heard
};
