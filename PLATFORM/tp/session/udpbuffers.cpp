#include "tp/session/udpbuffers.h"

#include "qvbase/logwrapper.h"

namespace tpsession {

CUdpSendBuffer::CUdpSendBuffer(ISessionClock* clock, SendFn send)
    : m_clock(clock), m_send(std::move(send)) {
    m_timer = m_clock->NewTimer([this] { OnTimer(); });
}

void CUdpSendBuffer::Add(std::string bytes, uint32_t sequence) {
    m_held += static_cast<uint32_t>(bytes.size());
    m_entries.push_back(Entry{std::move(bytes), sequence, m_clock->NowMs()});
    if (!m_timer->IsRunning()) {
        m_timer->Start(kUdpSendTimerMs, true);
    }
}

void CUdpSendBuffer::Resend(Entry& entry, const char* why) {
    QV_LOG(QV_LOG_INFO, why << ", send again, sn=" << entry.sequence << " this=" << this);
    m_send(entry.bytes);
    entry.lastSend = m_clock->NowMs();
}

void CUdpSendBuffer::RemoveBefore(uint32_t sequence) {
    while (!m_entries.empty() && SerialBefore(m_entries.front().sequence, sequence)) {
        m_held -= static_cast<uint32_t>(m_entries.front().bytes.size());
        m_entries.pop_front();
    }
    if (m_entries.empty()) {
        m_timer->Stop();
    }
}

bool CUdpSendBuffer::Ack(const Pdu& pdu) {
    if (m_entries.empty()) {
        return true;
    }
    if (pdu.type == kPduAck) {
        // Everything before the peer's next expected number arrived; 0 before anything did.
        RemoveBefore(pdu.value);
        if (pdu.flag == 0) {
            uint32_t resent = 0;
            for (Entry& entry : m_entries) {
                if (resent++ == kUdpMaxResendsPerAck) {
                    break;
                }
                Resend(entry, "CUdpSendBuffer::Ack");
            }
        }
    } else if (pdu.type == kPduNack && !pdu.list.empty()) {
        RemoveBefore(pdu.list.front());
        size_t at = 0;
        uint32_t resent = 0;
        for (uint32_t missing : pdu.list) {
            if (resent == kUdpMaxResendsPerAck) {
                break;
            }
            while (at < m_entries.size() && SerialBefore(m_entries[at].sequence, missing)) {
                ++at;
            }
            if (at < m_entries.size() && m_entries[at].sequence == missing) {
                Resend(m_entries[at], "CUdpSendBuffer::Ack");
                ++resent;
            }
        }
    }
    return HasRoom();
}

void CUdpSendBuffer::OnTimer() {
    const uint32_t now = m_clock->NowMs();
    for (Entry& entry : m_entries) {
        if (now - entry.lastSend < kUdpResendIntervalMs) {
            break;
        }
        Resend(entry, "CUdpSendBuffer::OnTimer");
    }
}

std::deque<uint32_t> CUdpSendBuffer::SequencesForTesting() const {
    std::deque<uint32_t> out;
    for (const Entry& entry : m_entries) {
        out.push_back(entry.sequence);
    }
    return out;
}

void CUdpSendBuffer::Clear() {
    m_entries.clear();
    m_held = 0;
    m_timer->Stop();
}

CUdpRecvBuffer::CUdpRecvBuffer(ISessionClock* clock, DeliverFn deliver, SendFn send)
    : m_clock(clock), m_deliver(std::move(deliver)), m_send(std::move(send)) {
    m_timer = m_clock->NewTimer([this] { SendAck(true); });
}

void CUdpRecvBuffer::Clear() {
    m_early.clear();
    m_earlyBytes = 0;
    m_message.clear();
    m_reassembling = false;
    m_timer->Stop();
}

QvResult CUdpRecvBuffer::RecvData(Pdu& pdu) {
    if (!m_timer->IsRunning()) {
        m_timer->Start(kUdpRecvTimerMs, true);
    }
    const uint32_t now = m_clock->NowMs();
    const uint32_t sequence = pdu.value;
    if (SerialBefore(m_highest, sequence)) {
        m_highest = sequence;
    }
    m_lastArrival = now;
    if (sequence == m_expected) {
        QvResult rv = Deliver(pdu);
        while (rv == QV_OK && !m_early.empty() && m_early.begin()->first == m_expected) {
            Pdu next = std::move(m_early.begin()->second.pdu);
            m_early.erase(m_early.begin());
            m_earlyBytes -= next.body.size();
            rv = Deliver(next);
        }
        if (rv != QV_OK) {
            return rv;
        }
    } else if (SerialBefore(m_expected, sequence)) {
        if (sequence - m_expected >= kUdpRecvWindowPdus) {
            QV_LOG(QV_LOG_INFO, "CUdpRecvBuffer::RecvData, beyond the window, sn="
                                    << sequence << ", expected=" << m_expected << " this=" << this);
            return QV_OK;
        }
        if (m_early.count(sequence) == 0) {  // (a copy of one kept already changes nothing)
            if (m_earlyBytes + pdu.body.size() > kUdpRecvEarlyBytes) {
                QV_LOG(QV_LOG_INFO, "CUdpRecvBuffer::RecvData, early data full, sn="
                                        << sequence << ", bytes=" << m_earlyBytes
                                        << " this=" << this);
                return QV_OK;
            }
            m_earlyBytes += pdu.body.size();
            m_early.emplace(sequence, Early{std::move(pdu), now});
        }
    } else {
        QV_LOG(QV_LOG_INFO, "CUdpRecvBuffer::RecvData, re-receive data, sn=" << sequence
                                                                           << " this=" << this);
        return QV_OK;
    }
    SendAck(false);
    return QV_OK;
}

QvResult CUdpRecvBuffer::Deliver(Pdu& pdu) {
    m_deliveredSinceAck += static_cast<uint32_t>(pdu.body.size());
    ++m_expected;
    switch (pdu.type) {
    case kPduSeqFirst:
        if (m_reassembling || pdu.value2 > kMaxMessageLength || pdu.value2 < pdu.body.size()) {
            QV_LOG(QV_LOG_ERROR, "CUdpRecvBuffer::Deliver, bad message length="
                                     << pdu.value2 << " this=" << this);
            return QV_ERROR_NOT_AVAILABLE;
        }
        m_message = std::move(pdu.body);
        m_messageLength = pdu.value2;
        m_reassembling = m_message.size() < m_messageLength;
        if (!m_reassembling) {
            m_deliver(kPduSeqData, m_message);
        }
        return QV_OK;
    case kPduSeqData:
        if (!m_reassembling) {
            m_deliver(kPduSeqData, pdu.body);
            return QV_OK;
        }
        if (m_message.size() + pdu.body.size() > m_messageLength) {
            QV_LOG(QV_LOG_ERROR, "CUdpRecvBuffer::Deliver, piece beyond the message, length="
                                     << m_messageLength << " this=" << this);
            return QV_ERROR_NOT_AVAILABLE;
        }
        m_message += pdu.body;
        if (m_message.size() == m_messageLength) {
            m_reassembling = false;
            m_deliver(kPduSeqData, m_message);
            m_message.clear();
        }
        return QV_OK;
    default:
        m_deliver(pdu.type, pdu.body);
        return QV_OK;
    }
}

void CUdpRecvBuffer::SendAck(bool force) {
    const uint32_t now = m_clock->NowMs();
    Pdu out;
    if (m_deliveredSinceAck >= kUdpAckEveryBytes && m_early.empty()) {
        m_deliveredSinceAck = 0;
        out.type = kPduAck;
        out.value = m_expected;
        out.flag = 1;
    } else {
        uint32_t known = m_expected;
        for (const auto& [sequence, early] : m_early) {
            if (now - early.tick < m_holeMs || out.list.size() >= kMaxNackEntries) {
                break;
            }
            // The list stops at its cap also in the middle of a gap.
            for (uint32_t missing = known;
                 missing != sequence && out.list.size() < kMaxNackEntries; ++missing) {
                out.list.push_back(missing);
            }
            known = sequence + 1;
        }
        if (!out.list.empty()) {
            out.type = kPduNack;
        } else if (force) {
            out.type = kPduAck;
            out.value = m_expected;
            out.flag = 1;
        } else {
            return;
        }
    }
    if (m_send(out) == QV_OK) {
        m_lastAck = now;
    }
}

}  // namespace tpsession
