#include "tp/session/tpbase.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "qvbase/qvrefptr.h"
#include "qvbase/logwrapper.h"
#include "tp/net/httputil.h"
#include "tp/core/msgqueue.h"
#include "tp/core/threadmgr.h"
#include "tp/core/threadwrapper.h"

namespace tpsession {

namespace {

// A window on `bytes` for the transport (nothing copied).
CDataPackage Wrap(const std::string& bytes) {
    const auto length = static_cast<uint32_t>(bytes.size());
    return CDataPackage(length, const_cast<char*>(bytes.data()), 0, length);
}

}  // namespace

// Restarts the session timer on the thread the session moves to.
class CTPBase::CScheduleTimerMsg : public IMsg {
public:
    explicit CScheduleTimerMsg(CTPBase* session) : m_session(session) {}
    QvResult OnMsgHandled() override {
        QV_LOG(QV_LOG_INFO, "CTPScheduleTimerMsg::OnMsgHandled,m_conn" << m_session.Get());
        m_session->m_owner.Bind();
        if (m_session->m_status == kStatusConnected) {
            m_session->StartKeepAliveTimer();
        }
        return QV_OK;
    }

private:
    CQvRefPtr<CTPBase> m_session;
};

CTPBase::CTPBase(uint32_t connType, bool server, ISessionClock* clock)
    : m_clock(clock),
      m_server(server),
      m_connType(connType),
      m_statistics(connType == TP_CONNECTION_TP_OVER_UDP ? 1 : 0) {
    m_timer = m_clock->NewTimer([this] { OnSessionTimer(); });
}

CTPBase::~CTPBase() {
    m_timer->Stop();
    if (m_transport != nullptr) {
        m_transport->Disconnect(QV_OK);
    }
}

int32_t CTPBase::AddReference() {
    return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t CTPBase::ReleaseReference() {
    const int32_t after = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (after == 0) {
        m_clock->DeleteLater(this);
    }
    return after;
}

QvResult CTPBase::Open(ITransportSink* sink) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    m_sink = sink;
    return QV_OK;
}

QvResult CTPBase::SendData(CDataPackage& data) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (m_status != kStatusConnected || m_transport == nullptr) {
        return QV_ERROR_NOT_AVAILABLE;
    }
    const uint32_t length = data.GetPackageLength();
    if (length == 0) {
        return QV_OK;
    }
    // One call to the transport: the bytes still waiting, the header and the caller's package,
    // chained (no copy). Only what the transport leaves of the new message is copied into the
    // waiting bytes; when it does not take all the waiting ones, the message is refused whole.
    std::string header;
    AppendDataHeader(length, header);
    CDataPackage frame = Wrap(header);
    frame.Append(&data);
    const uint32_t waiting = static_cast<uint32_t>(PendingBytes());
    CDataPackage queued(waiting, m_pending.data() + m_pendingAt, CDataPackage::DONT_DELETE,
                        waiting);
    CDataPackage* head = &frame;
    if (waiting != 0) {
        queued.Append(&frame);
        head = &queued;
    }
    const uint32_t total = head->GetPackageLength();
    const QvResult rv = m_transport->SendData(*head);
    const uint32_t taken = rv == QV_OK ? total : total - head->GetPackageLength();
    m_totalSent += taken;
    m_lastSend = Now();
    if (taken < waiting) {
        m_pendingAt += taken;
        return rv;
    }
    ClearPending();
    if (rv != QV_OK) {
        KeepUnsent(frame);
    }
    const uint32_t unread = data.GetPackageLength();
    if (unread != 0) {
        data.AdvancePackageReadPtr(unread);
    }
    return QV_OK;
}

void CTPBase::KeepUnsent(const CDataPackage& rest) {
    for (const CDataPackage* block = &rest; block != nullptr; block = block->GetNext()) {
        const char* at = block->GetReadPtr();
        const char* end = block->GetWritePtr();
        if (end > at) {
            m_pending.append(at, static_cast<size_t>(end - at));
        }
    }
}

void CTPBase::ClearPending() {
    m_pending.clear();
    m_pendingAt = 0;
}

QvResult CTPBase::SendDataByUDP(CDataPackage&, void*, int32_t) {
    return QV_ERROR_NOT_IMPLEMENTED;
}

QvResult CTPBase::PushPending() {
    const size_t waiting = PendingBytes();
    if (waiting == 0) {
        return QV_OK;
    }
    if (m_transport == nullptr) {
        return QV_ERROR_NOT_AVAILABLE;
    }
    const auto length = static_cast<uint32_t>(waiting);
    CDataPackage package(length, m_pending.data() + m_pendingAt, CDataPackage::DONT_DELETE,
                         length);
    const QvResult rv = m_transport->SendData(package);
    const size_t taken = rv == QV_OK ? waiting : waiting - package.GetPackageLength();
    m_totalSent += taken;
    m_lastSend = Now();
    if (rv == QV_OK) {
        ClearPending();
    } else {
        m_pendingAt += taken;
    }
    return rv;
}

QvResult CTPBase::SendRaw(const std::string& bytes) {
    if (m_transport == nullptr) {
        return QV_ERROR_NOT_AVAILABLE;
    }
    CDataPackage package = Wrap(bytes);
    const QvResult rv = m_transport->SendData(package);
    if (rv == QV_OK) {
        m_totalSent += bytes.size();
        m_lastSend = Now();
    }
    return rv;
}

QvResult CTPBase::SendPduRaw(const Pdu& pdu) {
    std::string bytes;
    EncodePdu(pdu, bytes);
    return SendRaw(bytes);
}

QvResult CTPBase::QueuePdu(const Pdu& pdu) {
    if (m_pendingAt != 0) {
        m_pending.erase(0, m_pendingAt);  // rare: a control PDU behind a refused rest
        m_pendingAt = 0;
    }
    EncodePdu(pdu, m_pending);
    return PushPending();
}

void CTPBase::QueueAnswer(const Pdu& answer) {
    // An answer that waits behind a full queue measures nothing useful: it is dropped, and
    // the peer's next request is answered once the queue drains.
    if (PendingBytes() >= kMaxPendingForAnswers) {
        return;
    }
    QueuePdu(answer);
}

void CTPBase::OnSend(ITransport*) {
    if (!OnOwnerThread()) {
        return;
    }
    const CQvRefPtr<ITransport> hold(this);
    // Room again changes no state: a session in its handshake stays there until the response.
    if (m_status != kStatusConnected) {
        return;
    }
    // The user hears of room only once the waiting bytes are out: what it sent is on its way
    // when it goes on, or ends the session.
    PushPending();
    if (m_sink != nullptr && PendingBytes() == 0) {
        m_sink->OnSend(this);
    }
}

QvResult CTPBase::SendKeepAlive() {
    if (m_status != kStatusConnected || PendingBytes() != 0) {
        return QV_ERROR_WRONG_STATUS;
    }
    Pdu pdu;
    pdu.type = kPduKeepAlive;
    return SendPduRaw(pdu);
}

QvResult CTPBase::SendRTT() {
    if (m_status != kStatusConnected || PendingBytes() != 0) {
        return QV_ERROR_WRONG_STATUS;
    }
    Pdu pdu;
    pdu.type = kPduRttReq;
    pdu.value = Now();
    return SendPduRaw(pdu);
}

QvResult CTPBase::SendStat() {
    if (m_status != kStatusConnected) {
        return QV_ERROR_WRONG_STATUS;
    }
    Pdu pdu;
    pdu.type = kPduStatReq;
    pdu.value = Now();
    pdu.value2 = static_cast<uint32_t>(m_totalSent);
    return QueuePdu(pdu);
}

QvResult CTPBase::SendDisconn(QvResult reason) {
    if (m_status != kStatusConnected) {
        return QV_ERROR_WRONG_STATUS;
    }
    PushPending();
    Pdu pdu;
    pdu.type = kPduDisconn;
    pdu.value = static_cast<uint32_t>(reason);
    QueuePdu(pdu);
    return QV_OK;
}

QvResult CTPBase::Disconnect(QvResult reason) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    QV_LOG(QV_LOG_INFO, "CTPBase::Disconnect(), aReason = " << reason << "m_status ="
                                                          << static_cast<uint32_t>(m_status)
                                                          << " this=" << this);
    const CQvRefPtr<ITransport> hold(this);
    m_timer->Stop();
    QvResult rv = QV_OK;
    if (m_transport != nullptr) {
        SendDisconn(reason);
        rv = m_transport->Disconnect(reason);
    }
    m_status = kStatusIdle;
    m_sink = nullptr;
    return rv;
}

void CTPBase::ReleaseTransport() {
    m_timer->Stop();
    if (m_transport != nullptr) {
        std::exchange(m_transport, nullptr)->Disconnect(QV_OK);
    }
    m_cutter.Clear();
    ClearPending();
}

QvResult CTPBase::TakeTransport(ITransport* transport) {
    m_transport.Reset(transport);
    return m_transport->Open(this);
}

void CTPBase::TellUserDisconnect(QvResult reason) {
    ITransportSink* sink = m_sink;
    m_sink = nullptr;
    if (sink != nullptr) {
        sink->OnDisconnect(reason, this);
    }
}

void CTPBase::OnReceive(CDataPackage& data, ITransport*) {
    if (!OnOwnerThread()) {
        return;
    }
    const CQvRefPtr<ITransport> hold(this);
    m_lastRecv = Now();
    m_hasRecv = true;
    const uint32_t length = data.GetPackageLength();
    m_totalRecv += length;
    if (data.GetNext() != nullptr || data.GetReadPtr() == nullptr) {
        data.Peek(m_cutter.FeedSpace(length), length);
        CutAndDispatch(m_cutter);
        return;
    }
    // One block (what a transport hands on): PDUs are cut where its bytes lie, and only one
    // that runs past its end is copied, to be completed by the next bytes.
    m_cutter.Lend(data.GetReadPtr(), length);
    CutAndDispatch(m_cutter);
    m_cutter.KeepLent();
}

bool CTPBase::Accepts(uint8_t type) const {
    switch (type) {
    case kPduConnReq:
        return m_server;
    case kPduConnResp:
        return !m_server;
    case kPduDisconn:
    case kPduKeepAlive:
    case kPduRttReq:
    case kPduRttResp:
    case kPduStatReq:
    case kPduStatResp:
        return true;
    case kPduDataShort:
    case kPduDataLong:
        return m_status == kStatusConnected;
    default:
        return false;
    }
}

void CTPBase::OnInvalidPdu(uint8_t type, const char* who) {
    CInetAddress peer;
    if (m_transport != nullptr) {
        m_transport->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &peer);
    }
    QV_LOG(QV_LOG_ERROR, who << "::OnReceive(), Invalid PDU type, byType="
                             << static_cast<uint32_t>(type)
                             << " status=" << static_cast<uint32_t>(m_status)
                             << " dwDataLen=" << static_cast<uint32_t>(m_cutter.Buffered())
                             << " peer addr=" << peer.GetIpDisplayName().c_str() << " this=" << this);
    m_cutter.Clear();
    m_timer->Stop();
    OnDisconnect(QV_ERROR_NOT_AVAILABLE, m_transport.Get());
}

void CTPBase::CutAndDispatch(PduCutter& cutter) {
    Pdu pdu;
    while (m_transport != nullptr && cutter.Buffered() != 0) {
        const uint8_t head = cutter.HeadType();
        if (GetPduFixedSize(head) == 0) {
            QV_LOG(QV_LOG_ERROR, "CTPBase::OnReceive, invalid pdu type="
                                     << static_cast<uint32_t>(head) << " this=" << this);
            OnInvalidPdu(head, "CTPBase");
            return;
        }
        if (!Accepts(head)) {
            OnInvalidPdu(head, "CTPBase");
            return;
        }
        const PduCutter::Status status = cutter.Next(pdu);
        if (status == PduCutter::Status::kNeedMore) {
            return;
        }
        if (status != PduCutter::Status::kPdu) {
            QV_LOG(QV_LOG_ERROR, "CTPBase::OnReceive, bad pdu length, type="
                                     << static_cast<uint32_t>(head) << " this=" << this);
            OnInvalidPdu(head, "CTPBase");
            return;
        }
        if (!Dispatch(pdu)) {
            return;
        }
    }
}

void CTPBase::DeliverToUser(std::string_view body, const char* who, std::string_view tail) {
    if (m_sink == nullptr) {
        QV_LOG(QV_LOG_WARN, who << "::OnReceive, can't get the sink,discard data, len ="
                                << body.size() + tail.size());
        return;
    }
    if (body.empty()) {
        std::swap(body, tail);
    }
    const auto length = static_cast<uint32_t>(body.size());
    CDataPackage package(length, const_cast<char*>(body.data()), CDataPackage::DONT_DELETE,
                         length);
    const auto tailLength = static_cast<uint32_t>(tail.size());
    CDataPackage rest(tailLength, const_cast<char*>(tail.data()), CDataPackage::DONT_DELETE,
                      tailLength);
    if (tailLength != 0) {
        package.Append(&rest);  // a message the transport's bytes ended: two blocks, no copy
    }
    m_sink->OnReceive(package, this);
}

bool CTPBase::Dispatch(Pdu& pdu) {
    switch (pdu.type) {
    case kPduConnReq:
        m_connText = std::move(pdu.body);
        OnRecvConnReq();
        return true;
    case kPduConnResp:
        OnRecvConnResp(pdu);
        return true;
    case kPduDisconn:
        OnRecvDisconn(static_cast<QvResult>(pdu.value));
        return false;
    case kPduKeepAlive:
        return true;
    case kPduDataShort:
    case kPduDataLong:
        DeliverToUser(pdu.view, "CTPBase", pdu.viewTail);
        return true;
    case kPduRttReq:
    case kPduRttResp:
        OnRecvRTT(pdu);
        return true;
    case kPduStatReq:
    case kPduStatResp:
        OnRecvStat(pdu);
        return true;
    default:
        OnInvalidPdu(pdu.type, "CTPBase");
        return false;
    }
}

void CTPBase::OnRecvDisconn(QvResult reason) {
    QV_LOG(QV_LOG_INFO, "CTPBase::OnRecvDisconn, reason=" << reason << " this=" << this);
    m_timer->Stop();
    OnDisconnect(reason, m_transport.Get());
}

void CTPBase::OnRecvRTT(const Pdu& pdu) {
    if (pdu.type == kPduRttReq) {
        Pdu answer;
        answer.type = kPduRttResp;
        answer.value = pdu.value;
        QueueAnswer(answer);
        return;
    }
    const uint32_t measured = Now() - pdu.value;
    if (measured > m_currentRtt || m_currentRtt - measured > 20) {
        m_currentRtt = measured;
        QV_LOG(QV_LOG_INFO, "CTPBase::OnRecvRTT, dwCurrentRTT=" << m_currentRtt << " this=" << this);
        OnRttChanged();
    }
}

void CTPBase::OnRecvStat(const Pdu& pdu) {
    if (pdu.type == kPduStatReq) {
        Pdu answer;
        answer.type = kPduStatResp;
        answer.value = pdu.value;
        answer.value2 = static_cast<uint32_t>(m_totalRecv);
        QueueAnswer(answer);
        return;
    }
    TakeLossFigures(pdu.value, pdu.value2, false);
}

void CTPBase::TakeLossFigures(uint32_t tick, uint32_t peerRecv, bool udpRule) {
    const uint32_t measured = Now() - tick;
    const int64_t deviation = static_cast<int64_t>(measured) - m_currentRtt;
    // Totals on the wire are 32 bits: the figures work modulo 2^32, the products in 64 bits.
    const uint32_t sent = static_cast<uint32_t>(m_totalSent);
    if (std::llabs(deviation) < 51 || (udpRule && measured < 101)) {
        m_lossRate = peerRecv >= sent || sent == 0
                         ? 0
                         : static_cast<uint8_t>(uint64_t{sent - peerRecv} * 100 / sent);
        const uint32_t sentSince = sent - static_cast<uint32_t>(m_statSent);
        const uint32_t recvSince = peerRecv - m_statPeerRecv;
        m_recentLossRate =
            recvSince >= sentSince || sentSince == 0
                ? 0
                : static_cast<uint8_t>(uint64_t{sentSince - recvSince} * 100 / sentSince);
    }
    m_statSent = m_totalSent;
    m_statPeerRecv = peerRecv;
}

void CTPBase::KeepAliveTick(bool clientRule) {
    const uint32_t now = Now();
    const bool idle = !SerialBefore(now, m_lastSend + m_keepAliveMs);
    if (m_statistics == 0) {
        if (idle) {
            SendKeepAlive();
        }
    } else if (m_totalSent == m_statSent) {
        if (idle) {
            if (clientRule) {
                m_recentLossRate = 0;
            }
            SendRTT();
        }
    } else {
        SendStat();
    }
}

bool CTPBase::PeerSilent(bool clientRule, uint32_t now) const {
    if (clientRule && !m_hasRecv) {
        return false;
    }
    return !SerialBefore(now, m_lastRecv + kSilentPeerMs);
}

QvResult CTPBase::BindThread(CBindThreadParam* param) {
    if (m_status != kStatusConnected) {
        QV_LOG(QV_LOG_WARN, "CTPBase::SetOption, status is not OK! status="
                                << static_cast<uint32_t>(m_status));
        return QV_ERROR_WRONG_STATUS;
    }
    if (param == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    CThreadManager* threads = CThreadManager::Instance();
    const bool moves = param->m_thread != nullptr && threads != nullptr &&
                       param->m_thread != threads->GetCurrentThread();
    IMsg* restart = nullptr;
    if (moves) {
        m_timer->Unbind();
        restart = new CScheduleTimerMsg(this);
        param->m_msgsToRun.push_back(restart);
    }
    const QvResult rv = m_transport->SetOption(TP_OPT_BIND_THREAD, param);
    // A transport that stayed leaves the message with us: the timer restarts here.
    auto left = std::find(param->m_msgsToRun.begin(), param->m_msgsToRun.end(), restart);
    if (restart != nullptr && left != param->m_msgsToRun.end()) {
        param->m_msgsToRun.erase(left);
        restart->OnMsgHandled();
        restart->OnDelete();
    }
    return rv;
}

QvResult CTPBase::SetOption(uint32_t option, void* value) {
    switch (option) {
    case TP_OPT_BIND_THREAD:
        return BindThread(static_cast<CBindThreadParam*>(value));
    case TP_OPT_KEEPALIVE_INTERVAL: {
        const uint32_t seconds = *static_cast<uint16_t*>(value);
        // The interval is kept in ms in 16 bits: 65 s is the most that fits.
        if (seconds == 0 || seconds * 1000u > 0xFFFFu) {
            return QV_ERROR_INVALID_ARG;
        }
        QV_LOG(QV_LOG_INFO, "CTPBase::SetOption, new keepalive interval=" << seconds);
        m_keepAliveMs = seconds * 1000u;
        if (m_status == kStatusHandshake) {
            m_timer->Start(m_keepAliveMs, true);
        }
        return QV_OK;
    }
    case TP_OPT_STATISTICS:
        m_statistics = *static_cast<uint32_t*>(value);
        return QV_OK;
    default:
        return m_transport != nullptr ? m_transport->SetOption(option, value)
                                      : QV_ERROR_NOT_AVAILABLE;
    }
}

QvResult CTPBase::GetOption(uint32_t option, void* out) {
    switch (option) {
    case TP_OPT_TRANSPORT_TRAN_TYPE:
        *static_cast<uint32_t*>(out) = m_connType;
        return QV_OK;
    case TP_OPT_KEEPALIVE_INTERVAL:
        *static_cast<uint16_t*>(out) = static_cast<uint16_t>(m_keepAliveMs / 1000);
        return QV_OK;
    case TP_OPT_TRANSPORT_SESSION_VALUE:
        *static_cast<uint32_t*>(out) = 0;
        return QV_OK;
    case TP_OPT_MULTICAST_ID:
        *static_cast<CStringWrapper*>(out) = CStringWrapper(m_connText.data(), m_connText.size());
        return QV_OK;
    case TP_OPT_CURRENT_RTT:
        *static_cast<uint32_t*>(out) = m_currentRtt;
        return QV_OK;
    case TP_OPT_SESSION_RESERVED:
        return QV_ERROR_NOT_IMPLEMENTED;
    case TP_OPT_LOSS_RATE:
    case TP_OPT_RECENT_LOSS_RATE:
        if (m_statistics == 0) {
            return QV_ERROR_WRONG_STATUS;
        }
        *static_cast<uint32_t*>(out) = option == TP_OPT_LOSS_RATE ? m_lossRate : m_recentLossRate;
        return QV_OK;
    default:
        return m_transport != nullptr ? m_transport->GetOption(option, out)
                                      : QV_ERROR_NOT_AVAILABLE;
    }
}

}  // namespace tpsession
