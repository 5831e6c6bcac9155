#include "tp/session/tppdu.h"

#include <algorithm>
#include <cstring>

namespace tpsession {

namespace {

void PutU8(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
}
void PutU16(std::string& out, uint32_t v) {
    PutU8(out, v);
    PutU8(out, v >> 8);
}
void PutU32(std::string& out, uint32_t v) {
    PutU16(out, v);
    PutU16(out, v >> 16);
}
uint32_t GetU16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8;
}
uint32_t GetU32(const char* p) {
    return GetU16(p) | GetU16(p + 2) << 16;
}

}  // namespace

uint32_t GetPduFixedSize(uint8_t type) {
    static constexpr uint8_t kSizes[16] = {2, 5, 5, 1, 2, 5, 5, 5, 7, 11, 2, 6, 9, 9, 7, 7};
    return type < 16 ? kSizes[type] : 0;
}

void AppendDataHeader(uint32_t length, std::string& out) {
    if (length <= 255) {
        PutU8(out, kPduDataShort);
        PutU8(out, length);
    } else {
        PutU8(out, kPduDataLong);
        PutU32(out, length);
    }
}

void AppendSeqHeader(uint32_t sequence, uint16_t length, uint32_t wholeLength, std::string& out) {
    PutU8(out, wholeLength != 0 ? kPduSeqFirst : kPduSeqData);
    PutU32(out, sequence);
    PutU16(out, length);
    if (wholeLength != 0) {
        PutU32(out, wholeLength);
    }
}

void EncodePdu(const Pdu& pdu, std::string& out) {
    switch (pdu.type) {
    case kPduConnReq: {
        const size_t n = std::min<size_t>(pdu.body.size(), 255);
        PutU8(out, kPduConnReq);
        PutU8(out, static_cast<uint32_t>(n));
        out.append(pdu.body, 0, n);
        break;
    }
    case kPduConnResp:
    case kPduDisconn:
    case kPduRttReq:
    case kPduRttResp:
        PutU8(out, pdu.type);
        PutU32(out, pdu.value);
        break;
    case kPduKeepAlive:
        PutU8(out, kPduKeepAlive);
        break;
    case kPduDataShort: {
        const size_t n = std::min<size_t>(pdu.body.size(), 255);
        PutU8(out, kPduDataShort);
        PutU8(out, static_cast<uint32_t>(n));
        out.append(pdu.body, 0, n);
        break;
    }
    case kPduDataLong:
        PutU8(out, kPduDataLong);
        PutU32(out, static_cast<uint32_t>(pdu.body.size()));
        out += pdu.body;
        break;
    case kPduSeqData:
    case kPduSeqStatReq:
    case kPduSeqStatResp:
        PutU8(out, pdu.type);
        PutU32(out, pdu.value);
        PutU16(out, static_cast<uint32_t>(pdu.body.size()));
        out += pdu.body;
        break;
    case kPduSeqFirst:
        // Written out here: AppendSeqHeader takes a whole length of 0 for type 8.
        PutU8(out, kPduSeqFirst);
        PutU32(out, pdu.value);
        PutU16(out, static_cast<uint32_t>(pdu.body.size()));
        PutU32(out, pdu.value2);
        out += pdu.body;
        break;
    case kPduNack: {
        const size_t k = std::min<size_t>(pdu.list.size(), 255);
        PutU8(out, kPduNack);
        PutU8(out, static_cast<uint32_t>(k));
        for (size_t i = 0; i < k; ++i) {
            PutU32(out, pdu.list[i]);
        }
        break;
    }
    case kPduAck:
        PutU8(out, kPduAck);
        PutU32(out, pdu.value);
        PutU8(out, pdu.flag);
        break;
    case kPduStatReq:
    case kPduStatResp:
        PutU8(out, pdu.type);
        PutU32(out, pdu.value);
        PutU32(out, pdu.value2);
        break;
    default:
        break;
    }
}

void PduCutter::Reserve(size_t extra) {
    if (m_pos == m_size) {
        m_pos = m_size = 0;
    } else if (m_pos > 4096 && m_pos * 2 > m_size) {
        std::memmove(m_data.get(), m_data.get() + m_pos, m_size - m_pos);
        m_size -= m_pos;
        m_pos = 0;
    }
    if (m_capacity - m_size >= extra) {
        return;
    }
    size_t capacity = std::max<size_t>(m_capacity * 2, 4096);
    while (capacity < m_size - m_pos + extra) {
        capacity *= 2;
    }
    std::unique_ptr<char[]> grown(new char[capacity]);
    if (m_size != m_pos) {
        std::memcpy(grown.get(), m_data.get() + m_pos, m_size - m_pos);
    }
    m_size -= m_pos;
    m_pos = 0;
    m_data = std::move(grown);
    m_capacity = capacity;
}

void PduCutter::Take(const char* data, size_t length) {
    Reserve(length);
    std::memcpy(m_data.get() + m_size, data, length);
    m_size += length;
}

void PduCutter::Feed(const char* data, size_t length) {
    if (length != 0) {
        Take(data, length);
    }
}

char* PduCutter::FeedSpace(size_t length) {
    Reserve(length);
    char* at = m_data.get() + m_size;
    m_size += length;
    return at;
}

void PduCutter::Lend(const char* data, size_t length) {
    KeepLent();
    m_lent = data;
    m_lentSize = length;
    m_lentPos = 0;
}

void PduCutter::KeepLent() {
    if (m_lentPos < m_lentSize) {
        Take(m_lent + m_lentPos, m_lentSize - m_lentPos);
    }
    m_lent = nullptr;
    m_lentSize = m_lentPos = 0;
}

void PduCutter::Clear() {
    m_size = m_pos = 0;
    m_lent = nullptr;
    m_lentSize = m_lentPos = 0;
}

const char* PduCutter::HeadAt() const {
    return m_pos != m_size ? m_data.get() + m_pos : m_lent + m_lentPos;
}

size_t PduCutter::HeadAvailable() const {
    return m_pos != m_size ? m_size - m_pos : m_lentSize - m_lentPos;
}

uint8_t PduCutter::HeadType() const {
    return Buffered() == 0 ? static_cast<uint8_t>(kPduNone) : static_cast<uint8_t>(*HeadAt());
}

namespace {

// Body length announced by the fixed part at `head` (fixed part there).
uint32_t BodyLength(uint8_t type, const char* head) {
    const char* fixed = head + 1;
    switch (type) {
    case kPduConnReq:
    case kPduDataShort:
        return static_cast<unsigned char>(fixed[0]);
    case kPduDataLong:
        return GetU32(fixed);
    case kPduSeqData:
    case kPduSeqFirst:
    case kPduSeqStatReq:
    case kPduSeqStatResp:
        return GetU16(fixed + 4);
    case kPduNack:
        return 4u * static_cast<unsigned char>(fixed[0]);
    default:
        return 0;
    }
}

}  // namespace

void PduCutter::TopUp() {
    if (m_pos == m_size || m_lentPos == m_lentSize) {
        return;
    }
    const uint8_t type = static_cast<uint8_t>(m_data[m_pos]);
    const uint32_t fixedSize = GetPduFixedSize(type);
    if (fixedSize == 0) {
        return;  // Next reports it
    }
    auto move = [this](size_t wanted) {
        const size_t n = std::min(wanted, m_lentSize - m_lentPos);
        Take(m_lent + m_lentPos, n);
        m_lentPos += n;
    };
    if (m_size - m_pos < fixedSize) {
        move(fixedSize - (m_size - m_pos));
        if (m_size - m_pos < fixedSize) {
            return;
        }
    }
    if (type == kPduDataShort || type == kPduDataLong) {
        return;  // a data body is handed out in two parts where it lies (see Next)
    }
    const uint32_t body = BodyLength(type, m_data.get() + m_pos);
    if (body > kMaxMessageLength) {
        return;  // refused before anything of it is buffered
    }
    const size_t whole = fixedSize + static_cast<size_t>(body);
    if (m_size - m_pos < whole) {
        move(whole - (m_size - m_pos));
    }
}

PduCutter::Status PduCutter::Next(Pdu& out) {
    TopUp();
    if (Buffered() == 0) {
        return Status::kNeedMore;
    }
    const char* head = HeadAt();
    const size_t available = HeadAvailable();
    const uint8_t type = static_cast<uint8_t>(head[0]);
    const uint32_t fixedSize = GetPduFixedSize(type);
    if (fixedSize == 0) {
        return Status::kInvalidType;
    }
    if (available < fixedSize) {
        return Status::kNeedMore;
    }
    const uint32_t body = BodyLength(type, head);
    // A data PDU without data is no PDU of this protocol (the sender never builds one).
    if ((type == kPduDataShort || type == kPduDataLong) && body == 0) {
        return Status::kInvalidType;
    }
    if (body > kMaxMessageLength) {
        return Status::kTooLong;
    }
    const bool data = type == kPduDataShort || type == kPduDataLong;
    const bool inOwn = m_pos != m_size;
    const size_t whole = fixedSize + static_cast<size_t>(body);
    const size_t here = std::min(available, whole);
    // A data body begun in the own bytes ends in the lent ones: neither part is moved.
    const size_t fromLent = whole - here;
    if (fromLent != 0 && (!data || !inOwn || m_lentSize - m_lentPos < fromLent)) {
        return Status::kNeedMore;
    }
    const char* fixed = head + 1;
    out = Pdu{};
    out.type = type;
    switch (type) {
    case kPduConnResp:
    case kPduDisconn:
    case kPduRttReq:
    case kPduRttResp:
    case kPduSeqData:
    case kPduSeqStatReq:
    case kPduSeqStatResp:
        out.value = GetU32(fixed);
        break;
    case kPduSeqFirst:
        out.value = GetU32(fixed);
        out.value2 = GetU32(fixed + 6);
        break;
    case kPduAck:
        out.value = GetU32(fixed);
        out.flag = static_cast<uint8_t>(fixed[4]);
        break;
    case kPduStatReq:
    case kPduStatResp:
        out.value = GetU32(fixed);
        out.value2 = GetU32(fixed + 4);
        break;
    default:
        break;
    }
    const char* bodyAt = head + fixedSize;
    if (type == kPduNack) {
        for (uint32_t i = 0; i < body; i += 4) {
            out.list.push_back(GetU32(bodyAt + i));
        }
    } else if (data) {
        out.view = std::string_view(bodyAt, here - fixedSize);
        if (fromLent != 0) {
            out.viewTail = std::string_view(m_lent + m_lentPos, fromLent);
        }
    } else if (body != 0) {
        out.body.assign(bodyAt, body);
    }
    if (inOwn) {
        m_pos += here;
        m_lentPos += fromLent;
    } else {
        m_lentPos += whole;
    }
    return Status::kPdu;
}

}  // namespace tpsession
