// The two halves of sequenced delivery over datagrams. CUdpSendBuffer keeps every sequenced PDU
// sent until the peer acknowledges it, bounded by a byte window, and resends what is not
// acknowledged. CUdpRecvBuffer restores the sending order, drops duplicates, reassembles long
// messages and tells the peer what arrived (acknowledgement) or what is missing (negative
// acknowledgement). Both belong to one UDP session and run on its thread; they send and deliver
// through callbacks the session gives them. Sequence numbers compare by serial arithmetic, so
// numbering may wrap.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "qvbase/qvresult.h"
#include "tp/session/sessionclock.h"
#include "tp/session/tppdu.h"

namespace tpsession {

inline constexpr uint32_t kUdpWindowBytes = 0x20000;
inline constexpr uint32_t kUdpResendIntervalMs = 1000;
inline constexpr uint32_t kUdpSendTimerMs = 2000;
inline constexpr uint32_t kUdpRecvTimerMs = 750;
inline constexpr uint32_t kUdpAckEveryBytes = 8192;
inline constexpr uint32_t kUdpInitialHoleMs = 200;
inline constexpr uint32_t kUdpMaxResendsPerAck = 17;
// How far beyond the expected number an early PDU may be kept; later ones are dropped (the
// sender resends them).
inline constexpr uint32_t kUdpRecvWindowPdus = 1024;
// Bytes of early PDUs kept. A sender holds at most kUdpWindowBytes unacknowledged, so an honest
// peer stays far below; past it early PDUs are dropped like those beyond the window.
inline constexpr uint32_t kUdpRecvEarlyBytes = 4 * kUdpWindowBytes;

class CUdpSendBuffer {
public:
    using SendFn = std::function<QvResult(const std::string&)>;
    CUdpSendBuffer(ISessionClock* clock, SendFn send);

    // Keeps an encoded sequenced PDU that was just sent.
    void Add(std::string bytes, uint32_t sequence);
    // An acknowledgement (11) or negative acknowledgement (10). Whether the window has room.
    bool Ack(const Pdu& pdu);
    bool HasRoom() const { return m_held < kUdpWindowBytes; }
    uint32_t Held() const { return m_held; }
    size_t Count() const { return m_entries.size(); }
    // The sequence numbers held, oldest first.
    std::deque<uint32_t> SequencesForTesting() const;
    void OnTimer();
    void Clear();

private:
    struct Entry {
        std::string bytes;
        uint32_t sequence;
        uint32_t lastSend;
    };
    void Resend(Entry& entry, const char* why);
    // Drops the entries before `sequence`.
    void RemoveBefore(uint32_t sequence);

    ISessionClock* m_clock;
    SendFn m_send;
    std::deque<Entry> m_entries;
    uint32_t m_held = 0;  // bytes of m_entries
    std::unique_ptr<ISessionTimer> m_timer;
};

class CUdpRecvBuffer {
public:
    // One PDU in order (types 8 and 9 have been reassembled into whole messages: `message`).
    using DeliverFn = std::function<void(uint8_t type, std::string& message)>;
    using SendFn = std::function<QvResult(const Pdu&)>;
    CUdpRecvBuffer(ISessionClock* clock, DeliverFn deliver, SendFn send);

    // One sequenced PDU (8, 9, 14 or 15). 0; QV_ERROR_NOT_AVAILABLE when the peer broke the message
    // framing or announced a message over the cap (the session ends).
    QvResult RecvData(Pdu& pdu);
    void SendAck(bool force);
    void SetHoleThreshold(uint32_t ms) { m_holeMs = ms; }
    uint32_t HoleThreshold() const { return m_holeMs; }
    uint32_t Expected() const { return m_expected; }
    size_t EarlyCount() const { return m_early.size(); }
    size_t EarlyBytes() const { return m_earlyBytes; }
    void Clear();

private:
    struct SerialLess {
        bool operator()(uint32_t a, uint32_t b) const { return SerialBefore(a, b); }
    };
    struct Early {
        Pdu pdu;
        uint32_t tick;
    };
    QvResult Deliver(Pdu& pdu);

    ISessionClock* m_clock;
    DeliverFn m_deliver;
    SendFn m_send;
    std::map<uint32_t, Early, SerialLess> m_early;
    size_t m_earlyBytes = 0;  // body bytes of m_early
    uint32_t m_expected = 0;
    uint32_t m_highest = 0;
    uint32_t m_lastArrival = 0;
    uint32_t m_lastAck = 0;
    uint32_t m_deliveredSinceAck = 0;
    uint32_t m_holeMs = kUdpInitialHoleMs;
    bool m_reassembling = false;
    std::string m_message;
    uint32_t m_messageLength = 0;
    std::unique_ptr<ISessionTimer> m_timer;
};

}  // namespace tpsession
