// The player's local HTTP server: it listens on 127.0.0.1 at a random port and answers each
// GET whose path begins with the run's secret segment with one file, from the web player's
// folder or, for targets whose next segment is "media", from the folder a recording was
// unpacked into; served media other than ".xml" and ".swf" files are deleted once sent, and
// idle connections are dropped. A connection whose peer socket belongs to another user is closed
// as it arrives. A peer that says nothing holds nothing for long: a connection without a whole
// request within a short time goes, and a full server makes room by dropping a connection that
// has not shown the secret (see maxConnections). Start and Stop belong to one platform thread
// (one with a message queue and timers: the acceptor and the idle timer bind to it);
// connections live on the network threads the acceptor hands them to.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "qvbase/qvrefptr.h"
#include "qvbase/qvresult.h"
#include "threadcheck/owner_thread.h"
#include "tp/http/httpinterface.h"
#include "tp/core/timerwrapper.h"

struct ServedRoots;
class ISocketOwnerTable;

class CHttpRequestConn;
struct CHttpConnList;

struct SimpleHttpSvrOptions {
    uint32_t idleCheckMs = 1000;  // how often idle and silent connections are looked for
    uint32_t idleMs = 10000;      // activity older than this drops a connection
    uint32_t headMs = 2000;       // a connection without a whole request by then is dropped
    bool requireLocalHost = true;  // refuse requests whose Host is not 127.0.0.1:<port>
    // File bodies above one piece go from the file to the socket (sendfile) where the
    // connection can; false copies every body through a buffer.
    bool zeroCopyFiles = true;
    // Connections served at once. Another user's never take a place (see socketOwners). A new
    // one over the cap replaces, among those that have not shown the secret, one whose owner the
    // table could not tell at any age, else one of the player's own user's accepted at least
    // `graceMs` ago (silent longest first), and is closed when there is none: a flood by the
    // player's own user never drops the page's own connection in the moment between its connect
    // and its request, and one of an unknown owner never keeps a newcomer out. The page needs a
    // handful.
    size_t maxConnections = 16;
    uint32_t graceMs = 200;
    // Who owns each connection's peer socket; null asks the kernel's socket table. A connection
    // whose peer socket is not the player's own user's (root's neither, unless the player runs
    // as root) is closed at once. Asked on the network thread that accepted the connection.
    std::shared_ptr<ISocketOwnerTable> socketOwners;
};

class CSimpleHttpSvrImp : public IHttpAcceptorSink, public CTimerWrapperSink {
public:
    CSimpleHttpSvrImp();
    ~CSimpleHttpSvrImp() override;

    // Starts listening. `address` receives "http://127.0.0.1:<port>/<secret>": the secret is a
    // random segment drawn for this start, and requests whose path does not begin with it are
    // refused. `listenAddress` (may be empty) names the host and port to use instead of a random
    // port. 0; QV_ERROR_INVALID_ARG empty base path or a host other than a loopback one;
    // QV_ERROR_ALREADY_INITIALIZED already listening; QV_ERROR_FAILURE no port could be listened on
    // or no secret could be drawn; the acceptor factory's error. The thread of the first Init after
    // a stop (or ever) owns the server until it stops again: Init, Stop and the idle timer run
    // there.
    QvResult Init(std::string& address, const std::string& basePath, const std::string& mediaPath,
                  bool removeServedMedia, const std::string& listenAddress,
                  const SimpleHttpSvrOptions& options = {});
    // Stops listening, cancels the idle timer and drops every connection. Idempotent; 0. A
    // server that is not listening has nothing to stop, on any thread (its destructor); a
    // listening one answers QV_ERROR_THREAD_NOT_MATCH off its thread (test builds abort).
    QvResult Stop();
    // 0; QV_ERROR_NOT_FOUND when the connection is not (or no longer) listed.
    QvResult RemoveConn(CHttpRequestConn* conn);
    size_t ConnCountForTesting() const;
    size_t RefusedCountForTesting() const { return m_refused; }
    size_t EvictedCountForTesting() const { return m_evicted; }
    // Connections closed because their peer socket was another user's.
    size_t ForeignCountForTesting() const { return m_foreign; }
    // Connections the acceptor handed over, whatever became of them.
    size_t IndicatedCountForTesting() const { return m_indicated; }
    // Pieces that connections held back because the peer was not reading.
    size_t HeldBackCountForTesting() const;

    void OnConnectIndication(IHttpServer* connection) override;
    void OnTimer(CTimerWrapper* timer) override;

private:
    enum class PeerKind { kOwnUser, kOtherUser, kUnknown };

    QvResult Listen(const std::string& host, uint16_t firstPort, uint16_t& port);
    // Unlists one that has not shown the secret: of an unknown owner at any age, else of the
    // player's own user past its grace at `now`; silent longest first. Null when there is none.
    // Under the list's mutex.
    CHttpRequestConn* UnlistSilentStranger(uint32_t now);
    // Whose socket is at the other end: the owner table's answer against the player's uid.
    // The accepting network thread.
    PeerKind ClassifyPeer(IHttpServer* connection) const;

    CQvRefPtr<IHttpAcceptor> m_httpsvr;  // set while listening
    threadcheck::OwnerThread m_owner;    // bound by Init while not listening
    CTimerWrapper m_timer;
    std::shared_ptr<CHttpConnList> m_conns;
    std::shared_ptr<const ServedRoots> m_roots;  // resolved and opened by Init
    std::string m_mediaPath;
    bool m_removeServedMedia = false;
    SimpleHttpSvrOptions m_options;
    std::string m_expectedHost;  // "127.0.0.1:<port>" once listening
    std::string m_secret;        // 32 hexadecimal digits, drawn by Init
    std::atomic<size_t> m_refused{0};  // connections closed over the cap
    std::atomic<size_t> m_evicted{0};  // connections dropped to make room
    std::atomic<size_t> m_foreign{0};  // connections of another user, closed
    std::atomic<size_t> m_indicated{0};
    std::shared_ptr<ISocketOwnerTable> m_socketOwners;  // set by Init before it listens
    uint32_t m_ownUid = 0;                              // the player's effective uid
};

// The process-wide server.
class CSimpleHttpSvr {
public:
    static QvResult Start(std::string& address, const std::string& basePath,
                          const std::string& mediaPath, bool removeServedMedia,
                          const std::string& listenAddress,
                          const SimpleHttpSvrOptions& options = {});
    // Off the server's thread the server is kept and the refusal returned.
    static QvResult Stop();
    static CSimpleHttpSvrImp* InstanceForTesting();
};
