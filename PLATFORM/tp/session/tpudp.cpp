#include "tp/session/tpudp.h"

#include <cstring>

#include "qvbase/logwrapper.h"

namespace tpsession {

CTPUdpBase::CTPUdpBase(uint32_t type, bool server, ISessionClock* clock)
    : CTPBase(type, server, clock),
      m_sendBuffer(clock, [this](const std::string& bytes) { return SendRaw(bytes); }),
      m_recvBuffer(
          clock,
          [this](uint8_t type, std::string& message) {
              if (type == kPduSeqData) {
                  DeliverToUser(message, "CTPUdpBase");
              } else {
                  Pdu pdu;
                  pdu.type = type;
                  pdu.body = std::move(message);
                  OnRecvRTT2(pdu, true);
              }
          },
          [this](const Pdu& pdu) { return SendPduRaw(pdu); }) {
    QV_LOG(QV_LOG_INFO, "CTPUdpBase::CTPUdpBase this=" << this);
}

CTPUdpBase::~CTPUdpBase() {
    QV_LOG(QV_LOG_INFO, "CTPUdpBase::~CTPUdpBase this=" << this);
    m_sendBuffer.Clear();
    m_recvBuffer.Clear();
}

QvResult CTPUdpBase::SendData(CDataPackage& data) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    const uint32_t length = data.GetPackageLength();
    if (m_status != kStatusConnected || length == 0) {
        return QV_ERROR_WRONG_STATUS;
    }
    if (length >= kMaxUdpPiece) {
        QV_LOG(QV_LOG_ERROR, "tpudp: assertion failed: dwLen < MAX_UDP_PACAKGE");
        return QV_ERROR_INVALID_ARG;
    }
    std::string bytes;
    AppendDataHeader(length, bytes);
    const size_t at = bytes.size();
    bytes.resize(at + length);
    data.Read(bytes.data() + at, length);
    return SendRaw(bytes);
}

QvResult CTPUdpBase::SendDataByUDP(CDataPackage& data, void* mode, int32_t) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    const auto sendMode = reinterpret_cast<intptr_t>(mode);
    if (sendMode == kUdpModeUnsequenced) {
        return SendData(data);
    }
    if (sendMode != kUdpModeSequenced) {
        QV_LOG(QV_LOG_ERROR, "tpudp: assertion failed: FALSE");
        return QV_ERROR_NOT_IMPLEMENTED;
    }
    if (m_status != kStatusConnected) {
        return QV_ERROR_WRONG_STATUS;
    }
    if (!m_sendBuffer.HasRoom()) {
        m_sendBlocked = true;
        return QV_ERROR_PARTIAL_DATA;
    }
    const uint32_t length = data.GetPackageLength();
    if (length > kMaxMessageLength) {
        return QV_ERROR_INVALID_ARG;
    }
    if (length == 0) {
        return QV_OK;
    }
    std::string message(length, '\0');
    data.Read(message.data(), length);
    if (length <= kMaxUdpPiece) {
        return SendSequenced(kPduSeqData, message.data(), length, 0);
    }
    for (uint32_t at = 0; at < length; at += kMaxUdpPiece) {
        const uint32_t piece = std::min(kMaxUdpPiece, length - at);
        SendSequenced(at == 0 ? kPduSeqFirst : kPduSeqData, message.data() + at, piece,
                      at == 0 ? length : 0);
    }
    return QV_OK;
}

QvResult CTPUdpBase::SendSequenced(uint8_t type, const char* data, uint32_t length,
                                   uint32_t whole) {
    std::string bytes;
    if (type == kPduSeqData || type == kPduSeqFirst) {
        AppendSeqHeader(m_nextSequence, static_cast<uint16_t>(length), whole, bytes);
        bytes.append(data, length);
    } else {
        Pdu pdu;
        pdu.type = type;
        pdu.value = m_nextSequence;
        pdu.body.assign(data, length);
        EncodePdu(pdu, bytes);
    }
    // A datagram the transport refused now goes out again with the buffer's resends.
    SendRaw(bytes);
    m_sendBuffer.Add(std::move(bytes), m_nextSequence);
    ++m_nextSequence;
    return QV_OK;
}

void CTPUdpBase::OnReceive(CDataPackage& data, ITransport*) {
    if (!OnOwnerThread()) {
        return;
    }
    const CQvRefPtr<ITransport> hold(this);
    m_lastRecv = Now();
    m_hasRecv = true;
    const uint32_t length = data.GetPackageLength();
    m_totalRecv += length;
    // One datagram, one parse: whatever it leaves unfinished goes with it. A datagram in one
    // block is cut where it lies.
    PduCutter datagram;
    if (data.GetNext() == nullptr && data.GetReadPtr() != nullptr) {
        datagram.Lend(data.GetReadPtr(), length);
    } else {
        data.Peek(datagram.FeedSpace(length), length);
    }
    CutAndDispatch(datagram);
    if (datagram.Buffered() != 0 && m_status != kStatusIdle) {
        QV_LOG(QV_LOG_WARN, "CTPUdpBase::OnReceive, cut datagram, rest=" << datagram.Buffered()
                                                                       << " this=" << this);
    }
}

bool CTPUdpBase::Accepts(uint8_t type) const {
    switch (type) {
    case kPduSeqData:
    case kPduSeqFirst:
    case kPduNack:
    case kPduAck:
    case kPduSeqStatReq:
    case kPduSeqStatResp:
        return m_status == kStatusConnected;
    default:
        return CTPBase::Accepts(type);
    }
}

bool CTPUdpBase::Dispatch(Pdu& pdu) {
    switch (pdu.type) {
    case kPduSeqData:
    case kPduSeqFirst:
    case kPduSeqStatReq:
    case kPduSeqStatResp:
        if (m_recvBuffer.RecvData(pdu) != QV_OK) {
            OnInvalidPdu(pdu.type, "CTPUdpBase");
            return false;
        }
        return m_status == kStatusConnected;
    case kPduNack:
    case kPduAck:
        if (m_sendBuffer.Ack(pdu) && m_sendBlocked && m_sink != nullptr) {
            m_sendBlocked = false;
            m_sink->OnSend(this);
        }
        return m_status == kStatusConnected;
    case kPduStatReq:
    case kPduStatResp:
        OnRecvRTT2(pdu, false);
        return true;
    default:
        return CTPBase::Dispatch(pdu);
    }
}

void CTPUdpBase::OnRecvDisconn(QvResult reason) {
    if (m_status == kStatusIdle) {
        return;
    }
    if (m_status == kStatusHandshake) {
        // No user knows the session yet: it ends as a lost transport does.
        OnDisconnect(reason, m_transport.Get());
        return;
    }
    QV_LOG(QV_LOG_INFO,
           "CTPUdpBase::OnRecvDisconn(), Normal disconnect, aReason = " << reason << " this=" << this);
    if (m_transport != nullptr) {
        m_transport->Disconnect(QV_OK);
    }
    m_timer->Stop();
    m_status = kStatusIdle;
    TellUserDisconnect(reason);
}

void CTPUdpBase::OnRecvRTT(const Pdu& pdu) {
    if (pdu.type == kPduRttReq) {
        Pdu answer;
        answer.type = kPduRttResp;
        answer.value = pdu.value;
        SendPduRaw(answer);
        return;
    }
    CTPBase::OnRecvRTT(pdu);
}

void CTPUdpBase::OnRttChanged() {
    const uint64_t hole = uint64_t{m_currentRtt} * 3 / 2;
    m_recvBuffer.SetHoleThreshold(hole < 10 ? 10 : static_cast<uint32_t>(std::min<uint64_t>(hole, 60000)));
}

QvResult CTPUdpBase::SendStat() {
    if (m_status != kStatusConnected) {
        return QV_ERROR_FAILURE;
    }
    Pdu pdu;
    pdu.type = kPduStatReq;
    pdu.value = Now();
    pdu.value2 = static_cast<uint32_t>(m_totalSent);
    return SendPduRaw(pdu);
}

QvResult CTPUdpBase::SendDisconn(QvResult reason) {
    if (m_status == kStatusIdle) {
        return QV_ERROR_WRONG_STATUS;
    }
    Pdu pdu;
    pdu.type = kPduDisconn;
    pdu.value = static_cast<uint32_t>(reason);
    for (int i = 0; i < kUdpDisconnectRepeats; ++i) {
        SendPduRaw(pdu);
    }
    return QV_OK;
}

void CTPUdpBase::OnRecvRTT2(const Pdu& pdu, bool sequenced) {
    uint32_t tick = pdu.value;
    uint32_t total = pdu.value2;
    if (sequenced) {
        if (pdu.body.size() < 8) {
            QV_LOG(QV_LOG_ERROR, "tpudp: assertion failed: data");
            return;
        }
        std::memcpy(&tick, pdu.body.data(), 4);  // little-endian hosts only
        std::memcpy(&total, pdu.body.data() + 4, 4);
    }
    if (pdu.type == kPduStatReq) {
        Pdu answer;
        answer.type = kPduStatResp;
        answer.value = tick;
        answer.value2 = static_cast<uint32_t>(m_totalRecv);
        SendPduRaw(answer);
    } else if (pdu.type == kPduSeqStatReq) {
        const uint32_t received = static_cast<uint32_t>(m_totalRecv);
        char body[8];
        std::memcpy(body, &tick, 4);
        std::memcpy(body + 4, &received, 4);
        SendSequenced(kPduSeqStatResp, body, 8, 0);
    } else {
        TakeLossFigures(tick, total, true);
        QV_LOG(QV_LOG_INFO, "CTPUdpBase::OnRecvRTT2, rtt time=" << m_currentRtt
                                                              << ", lost rate=" << m_lossRate
                                                              << ", lost rate interval="
                                                              << m_recentLossRate << " this=" << this);
    }
}

CUdpTPClient::CUdpTPClient(ISessionMaker* connector, std::string text, ISessionClock* clock)
    : CTPClientT(TP_CONNECTION_TP_OVER_UDP, connector, std::move(text), clock) {
    m_repeat = m_clock->NewTimer([this] { RepeatRequest(); });
}

void CUdpTPClient::RepeatRequest() {
    if (m_status != kStatusHandshake || m_responded || m_cancelled) {
        return;
    }
    Pdu request;
    request.type = kPduConnReq;
    request.body = m_connText;
    SendPduRaw(request);
    m_repeat->Start(kUdpRequestRepeatMs, false);
}

void CUdpTPServer::OnRecvConnReq() {
    QV_LOG(QV_LOG_INFO, "CUdpTPServer::OnRecvConnReq, m_status" << static_cast<uint32_t>(m_status)
                                                               << ", m_bGetConnReq=" << m_gotRequest
                                                               << " this=" << this);
    if (m_status == kStatusIdle) {
        return;
    }
    if (!m_gotRequest) {
        FinishHandshake();
    } else {
        Pdu response;
        response.type = kPduConnResp;
        SendPduRaw(response);
    }
    Pdu rtt;
    rtt.type = kPduRttReq;
    rtt.value = Now();
    SendPduRaw(rtt);
}

}  // namespace tpsession
