// CTPBase: the common base of the session ends over TCP and UDP. A session is itself a transport
// for its user and the sink of one real transport underneath: it frames the user's data into
// PDUs, cuts the received stream back into PDUs and dispatches them, keeps the connection state,
// measures the round trip and the loss, answers the peer's keep-alive and measurements and
// carries the options. The subclasses add the handshake and the timer policy.
// Thread: everything runs on the thread of the transport underneath (the first that calls);
// only the reference count is atomic. Owns one reference on the transport; borrows the user's
// sink and the clock (which outlives it).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "qvbase/qvrefptr.h"
#include "tp/session/sessionclock.h"
#include "tp/session/tppdu.h"
#include "tp/core/timerwrapper.h"
#include "tp/net/tpinterface.h"
#include "tp/net/tpowner.h"

namespace tpsession {

enum SessionStatus : uint8_t { kStatusIdle = 0, kStatusHandshake = 1, kStatusConnected = 2 };

inline constexpr uint32_t kSilentPeerMs = 60000;
inline constexpr uint32_t kDefaultKeepAliveMs = 10000;
inline constexpr uint32_t kInitialRttMs = 100;

class CTPBase : public ITransport,
                public ITransportSink,
                public IAcceptorConnectorSink,
                public CTimerDeleteT {
public:
    int32_t AddReference() override;
    // The last release deletes the session later, on the releasing thread.
    int32_t ReleaseReference() override;

    // ITransport, for the user.
    QvResult Open(ITransportSink* sink) override;
    ITransportSink* GetSink() override { return m_sink; }
    // QV_ERROR_NOT_AVAILABLE unless connected; empty data: 0 and nothing sent. 0 also when the
    // transport took only part: the rest goes out on OnSend.
    QvResult SendData(CDataPackage& data) override;
    // Sessions over TCP: 10004.
    QvResult SendDataByUDP(CDataPackage& data, void* mode, int32_t number) override;
    QvResult SetOption(uint32_t option, void* value) override;
    QvResult GetOption(uint32_t option, void* out) override;
    // Sends the disconnect PDU and closes the transport; the user hears nothing more.
    QvResult Disconnect(QvResult reason) override;

    // ITransportSink, from the transport underneath (OnDisconnect is each end's own).
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport* transport) override;

    // Control sends. QV_ERROR_WRONG_STATUS unless connected (keep-alive and round trip also while
    // bytes wait).
    QvResult SendKeepAlive();
    QvResult SendRTT();
    virtual QvResult SendStat();
    virtual QvResult SendDisconn(QvResult reason);
    // Clients: the user cancelled the connect; the handshake ends without a result.
    virtual void CancelHandShake() {}
    // Closes and forgets the transport; drops buffered bytes.
    virtual void ReleaseTransport();

    uint8_t GetStatus() const { return m_status; }
    uint32_t GetRtt() const { return m_currentRtt; }
    uint32_t GetKeepAliveMs() const { return m_keepAliveMs; }
    uint32_t GetLossRate() const { return m_lossRate; }
    uint32_t GetRecentLossRate() const { return m_recentLossRate; }
    uint64_t GetTotalSent() const { return m_totalSent; }
    uint64_t GetTotalReceived() const { return m_totalRecv; }
    const std::string& GetConnectionText() const { return m_connText; }
    void SetConnectionText(std::string text) { m_connText = std::move(text); }
    ITransport* GetTransportForTesting() const { return m_transport.Get(); }
    size_t PendingBytesForTesting() const { return PendingBytes(); }

    // Unsent bytes past which the answers to the peer's round-trip and statistics requests
    // are dropped: a peer that asks without reading must not grow the queue.
    static constexpr size_t kMaxPendingForAnswers = 4096;

protected:
    CTPBase(uint32_t connType, bool server, ISessionClock* clock);
    ~CTPBase() override;

    // One whole PDU, in arrival order. False stops the cut (the session ended or moved on).
    virtual bool Dispatch(Pdu& pdu);
    // Whether a PDU of `type` may start here now; the others end the session with
    // QV_ERROR_NOT_AVAILABLE.
    virtual bool Accepts(uint8_t type) const;
    virtual void OnRecvConnReq() {}
    virtual void OnRecvConnResp(const Pdu&) {}
    virtual void OnRecvDisconn(QvResult reason);
    virtual void OnRecvRTT(const Pdu& pdu);
    void OnRecvStat(const Pdu& pdu);
    // Loss figures from a statistics response carrying the request's `tick` and the peer's
    // received total; `udpRule` also accepts any answer within 101 ms.
    void TakeLossFigures(uint32_t tick, uint32_t peerRecv, bool udpRule);
    // A new round-trip figure was taken (UDP sessions follow it with their hole threshold).
    virtual void OnRttChanged() {}
    // The session timer's firing.
    virtual void OnSessionTimer() = 0;

    // Takes `transport` (a reference) in place of any held one and opens it with this sink.
    QvResult TakeTransport(ITransport* transport);
    // Cuts and dispatches what `cutter` holds; ends the session with QV_ERROR_NOT_AVAILABLE on a
    // bad PDU.
    void CutAndDispatch(PduCutter& cutter);
    // The body of a data PDU to the user (`tail` its second part when it came in two), or
    // logged and dropped without a sink.
    void DeliverToUser(std::string_view body, const char* who, std::string_view tail = {});
    // Bytes straight to the transport, counted as sent when taken. The transport's code.
    QvResult SendRaw(const std::string& bytes);
    QvResult SendPduRaw(const Pdu& pdu);
    // Bytes behind the pending ones, then pushed out.
    QvResult QueuePdu(const Pdu& pdu);
    // Queues the answer to a peer's request unless kMaxPendingForAnswers bytes wait already.
    void QueueAnswer(const Pdu& answer);
    QvResult PushPending();
    // Encoded bytes the transport has not taken yet.
    size_t PendingBytes() const { return m_pending.size() - m_pendingAt; }
    // Appends what `rest` still holds to the waiting bytes.
    void KeepUnsent(const CDataPackage& rest);
    void ClearPending();
    // Logs the bad PDU and ends the session through its own OnDisconnect(QV_ERROR_NOT_AVAILABLE).
    void OnInvalidPdu(uint8_t type, const char* who);
    // The time-outs shared by both ends: the periodic keep-alive or measurement, and whether
    // the peer has been silent for too long.
    void KeepAliveTick(bool clientRule);
    bool PeerSilent(bool clientRule, uint32_t now) const;
    // The user's sink hears `reason`, then the session forgets it.
    void TellUserDisconnect(QvResult reason);
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) { return m_owner.Check(where); }
    uint32_t Now() { return m_clock->NowMs(); }
    void StartKeepAliveTimer() { m_timer->Start(m_keepAliveMs, true); }

    ISessionClock* const m_clock;
    std::string m_connText;
    PduCutter m_cutter;
    std::string m_pending;    // encoded bytes, of which the transport took the first m_pendingAt
    size_t m_pendingAt = 0;
    uint32_t m_keepAliveMs = kDefaultKeepAliveMs;
    const bool m_server;
    ITransportSink* m_sink = nullptr;    // the user's; borrowed
    CQvRefPtr<ITransport> m_transport;
    uint8_t m_status = kStatusIdle;
    std::unique_ptr<ISessionTimer> m_timer;
    uint32_t m_lastSend = 0;
    uint32_t m_lastRecv = 0;
    bool m_hasRecv = false;
    uint32_t m_currentRtt = kInitialRttMs;
    const uint32_t m_connType;
    bool m_sendBlocked = false;
    uint64_t m_totalRecv = 0;
    uint64_t m_totalSent = 0;
    uint64_t m_statSent = 0;      // our total sent at the last statistics exchange
    uint32_t m_statPeerRecv = 0;  // the peer's received total then
    uint8_t m_lossRate = 0;
    uint8_t m_recentLossRate = 0;
    uint32_t m_statistics;
    tp::CFirstUseOwner m_owner;

private:
    class CScheduleTimerMsg;
    QvResult BindThread(CBindThreadParam* param);

    std::atomic<int32_t> m_refs{0};
};

}  // namespace tpsession
