// CHttpBase: what every HTTP connection shares (the server side and the client): the transport
// (one reference), the two header managers, the user's sink, the transport sink through which
// every byte and event enters, and the send path. The send path keeps what the transport did not
// take, sends it when the transport can write again, refuses with QV_ERROR_PARTIAL_DATA once 1 MB
// (TP_OPT_TRANSPORT_SND_BUF_LEN) waits, and then calls the user's OnSend exactly once when there is
// room. A connection that ends after its last answer shuts down for writing and reads on (bounded)
// until the peer closes, so the peer gets the answer's tail instead of a reset. Internal to
// PLATFORM/tp/http. One thread (the connection's) for every call; deletion is deferred to that
// thread's timer queue.
#pragma once

#include <cstdint>
#include <string>

#include "qvbase/qvrefptr.h"
#include "threadcheck/owner_thread.h"
#include "qvbase/datapackage.h"
#include "qvbase/qvresult.h"
#include "tp/http/httpheader.h"
#include "tp/http/httpparser.h"
#include "tp/core/timerwrapper.h"
#include "tp/net/tpinterface.h"

class CHttpBase : public ITransportSink,
                  public CTimerDeleteT,
                  public IHttpParserOwner,
                  public CTimerWrapperSink {
public:
    static constexpr uint32_t kDefaultMaxUnsent = 1024 * 1024;  // bytes
    // After the last answer: how long, and how many of the peer's bytes, the connection waits
    // for the peer to close before it closes itself.
    static constexpr int kDrainSeconds = 2;
    static constexpr uint64_t kMaxDrainBytes = 1024 * 1024;

    // `iface` is the derived object's public interface, handed to every sink call.
    explicit CHttpBase(ITransport* iface);
    ~CHttpBase() override;

    // Transport events (the connection's thread).
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;
    void OnDisconnect(QvResult reason, ITransport* transport) override;
    void OnContentComplete() override;
    // The drain bound passed.
    void OnTimer(CTimerWrapper* timer) override;

    // Connections of the process whose last answer has gone out whole to the system (shut down
    // for writing), for tests to wait on. Any thread.
    static uint64_t LastAnswersOutForTesting();

protected:
    int32_t AddReference_i();
    // At 0 the object deletes itself on a later turn of its thread.
    int32_t ReleaseReference_i();

    // The connection type's handling of received bytes: 0 handled, QV_ERROR_PARTIAL_DATA more
    // needed, any other code ends the connection.
    virtual QvResult OnReceive_i(CDataPackage& data) = 0;
    // Disconnects and releases the transport and forgets the sink. The transport's result, 0
    // without one.
    virtual QvResult Disconnect_i(QvResult reason);
    // Disconnects and releases the transport and drops unsent bytes; the sink stays (a new
    // connection follows for the same user).
    void CloseTransport();
    // Ends the connection from inside: Disconnect_i, then the sink's OnDisconnect.
    void DropConnection(QvResult reason);

    // 0; QV_ERROR_NOT_INITIALIZED no transport; QV_ERROR_PARTIAL_DATA blocked (the data is not
    // taken; wait for OnSend).
    QvResult SendData_i(CDataPackage& data);
    // The file counterpart of SendData_i: sent once nothing waits ahead of it;
    // QV_ERROR_PARTIAL_DATA (wait for OnSend) while bytes wait or when the transport took part of
    // it; else the transport's SendFile result.
    QvResult SendFile_i(int file, uint64_t& offset, uint64_t& length);
    // "Content-Length" of `length`, removed for 0.
    static void SetContentLength(CHttpHeaderMgr& headers, uint64_t length);
    // The first send of a message: `headers` (given a Content-Length unless the user set one)
    // and `data` in one package; the head stays pending for the next call unless
    // HTTP_OPT_SEND_HEAD_ONCE is set. `who` names the caller in the log line of a failed send.
    template <class HeaderMgr>
    QvResult SendHeadAndBody(HeaderMgr& headers, CDataPackage& data, const char* who) {
        if (!m_userContentLength) {
            SetContentLength(headers, data.GetPackageLength());
        }
        std::string head;
        headers.Flatten(head);
        return SendFirstPackage(head, data, who);
    }
    // `head` (its lines, without the empty line) and `data` in one package.
    QvResult SendFirstPackage(std::string& head, CDataPackage& data, const char* who);

    // HTTP_OPT_USER_CONTENT_LENGTH, HTTP_OPT_SEND_HEAD_ONCE, TP_OPT_TRANSPORT_TRAN_TYPE and
    // TP_OPT_TRANSPORT_SND_BUF_LEN here, the rest to the transport (QV_ERROR_NULL_POINTER without
    // one).
    QvResult SetOption_i(uint32_t option, void* value);
    QvResult GetOption_i(uint32_t option, void* value);

    // The answer under way is the connection's last: it ends as soon as nothing waits to be
    // sent (shut down for writing, drained, closed; the sink then hears OnDisconnect(reason)).
    void CloseWhenSent(QvResult reason = QV_OK);
    bool IsClosingWhenSent() const { return m_closeWhenSent; }

    // Takes a reference to `transport` (or none) in place of the current one.
    void SetTransport(ITransport* transport);
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const;

    CHttpRequestHeaderMgr m_requestHeaders;
    CHttpResponseHeaderMgr m_responseHeaders;
    ITransport* const m_iface;
    ITransportSink* m_sink = nullptr;     // borrowed
    CQvRefPtr<ITransport> m_transport;
    bool m_headPending = true;
    bool m_userContentLength = false;     // HTTP_OPT_USER_CONTENT_LENGTH
    uint32_t m_sendHeadOnce = 0;          // HTTP_OPT_SEND_HEAD_ONCE
    bool m_newMessage = false;
    threadcheck::OwnerThread m_owner;

private:
    int32_t m_count = 0;
    CDataPackage* m_unsent = nullptr;  // duplicated chain the transport has not taken
    uint32_t m_maxUnsent = kDefaultMaxUnsent;
    bool m_blocked = false;  // the user was refused with QV_ERROR_PARTIAL_DATA and waits for OnSend
    bool m_closeWhenSent = false;  // the answer under way is the last
    QvResult m_closeReason = QV_OK;  // what the sink hears when it has gone
    bool m_draining = false;       // shut down for writing; waiting for the peer's end
    uint64_t m_drained = 0;        // bytes of the peer's dropped while draining
    CTimerWrapper m_drainTimer;

    // Once the last answer has gone out: shuts the connection down for writing and drains it,
    // or ends it at once when it cannot. True when it did either.
    bool CloseIfAllSent();
    // The drain is over: the connection ends with reason 0.
    void EndDrain();
};
