// Sessions over datagrams. CTPUdpBase adds to the session base an unsequenced send of one
// datagram, the sequenced send (window, resend, reorder, reassembly, acknowledgements) through
// its two buffers, the statistics exchange, and a disconnect sent several times, since any one
// datagram may be lost. CUdpTPClient repeats its connection request until answered; CUdpTPServer
// answers every request. Every received datagram is parsed on its own: a bad or cut datagram
// cannot disturb the ones after it. Network thread only, as CTPBase.
#pragma once

#include <cstdint>
#include <string>

#include "tp/session/tpends.h"
#include "tp/session/udpbuffers.h"

namespace tpsession {

// The most user bytes in one datagram.
inline constexpr uint32_t kMaxUdpPiece = 1456;
// Send modes of SendDataByUDP (passed in its second argument).
inline constexpr intptr_t kUdpModeUnsequenced = 0;
inline constexpr intptr_t kUdpModeSequenced = 3;
// How often a disconnect goes out, and the reason a silent peer is told.
inline constexpr int kUdpDisconnectRepeats = 5;
inline constexpr QvResult kUdpSilentPeerReason = 10014;
inline constexpr uint32_t kUdpRequestRepeatMs = 100;

class CTPUdpBase : public CTPBase {
public:
    // Unsequenced: one datagram of less than 1456 bytes. QV_ERROR_WRONG_STATUS not connected or
    // empty; QV_ERROR_INVALID_ARG too long.
    QvResult SendData(CDataPackage& data) override;
    // `mode` 0 as SendData, 3 sequenced (QV_ERROR_WRONG_STATUS not connected; QV_ERROR_PARTIAL_DATA
    // window full: wait for OnSend; QV_ERROR_INVALID_ARG over the message cap); others
    // QV_ERROR_NOT_IMPLEMENTED.
    QvResult SendDataByUDP(CDataPackage& data, void* mode, int32_t number) override;
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    QvResult SendStat() override;
    QvResult SendDisconn(QvResult reason) override;

    CUdpSendBuffer& SendBufferForTesting() { return m_sendBuffer; }
    CUdpRecvBuffer& RecvBufferForTesting() { return m_recvBuffer; }

protected:
    CTPUdpBase(uint32_t type, bool server, ISessionClock* clock);
    ~CTPUdpBase() override;

    bool Accepts(uint8_t type) const override;
    bool Dispatch(Pdu& pdu) override;
    void OnRecvDisconn(QvResult reason) override;
    void OnRecvRTT(const Pdu& pdu) override;
    void OnRttChanged() override;
    // Statistics PDUs 12 to 15; `sequenced` for 14 and 15.
    void OnRecvRTT2(const Pdu& pdu, bool sequenced);
    QvResult SendSequenced(uint8_t type, const char* data, uint32_t length, uint32_t whole);

    uint32_t m_nextSequence = 0;
    CUdpSendBuffer m_sendBuffer;
    CUdpRecvBuffer m_recvBuffer;
};

class CUdpTPClient final : public CTPClientT<CTPUdpBase> {
public:
    CUdpTPClient(ISessionMaker* connector, std::string text, ISessionClock* clock);

protected:
    void OnRecvDisconn(QvResult reason) override { CTPUdpBase::OnRecvDisconn(reason); }
    void OnConnReqSent() override { m_repeat->Start(kUdpRequestRepeatMs, false); }
    void OnHandshakeEnded() override { m_repeat->Stop(); }
    void OnFirstConnResp() override { SendRTT(); }
    void BeforeSilentDisconnect() override { SendDisconn(kUdpSilentPeerReason); }

private:
    void RepeatRequest();
    std::unique_ptr<ISessionTimer> m_repeat;
};

class CUdpTPServer final : public CTPServerT<CTPUdpBase> {
public:
    CUdpTPServer(ISessionMaker* acceptor, ISessionClock* clock)
        : CTPServerT(TP_CONNECTION_TP_OVER_UDP, acceptor, clock) {}

protected:
    void OnRecvConnReq() override;
    void BeforeSilentDisconnect() override { SendDisconn(kUdpSilentPeerReason); }
};

}  // namespace tpsession
