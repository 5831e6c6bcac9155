// The session protocol's wire units: the sixteen PDU types, their fixed sizes, encoding into a
// byte string and the cutter that takes a received byte stream apart again. Plain values, no
// threads: any thread may use them, an object belongs to whoever made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tpsession {

// Type bytes on the wire: stored, never renumber.
enum PduType : uint8_t {
    kPduConnReq = 0,
    kPduConnResp = 1,
    kPduDisconn = 2,
    kPduKeepAlive = 3,
    kPduDataShort = 4,
    kPduDataLong = 5,
    kPduRttReq = 6,
    kPduRttResp = 7,
    kPduSeqData = 8,
    kPduSeqFirst = 9,
    kPduNack = 10,
    kPduAck = 11,
    kPduStatReq = 12,
    kPduStatResp = 13,
    kPduSeqStatReq = 14,
    kPduSeqStatResp = 15,
    kPduNone = 255,
};

// The largest body or reassembled message a peer may announce (bytes). Past it the session
// disconnects with QV_ERROR_NOT_AVAILABLE instead of buffering what the peer claims is coming.
inline constexpr uint32_t kMaxMessageLength = 16u * 1024u * 1024u;
// The most numbers one negative acknowledgement carries.
inline constexpr size_t kMaxNackEntries = 17;

// The type byte plus the fixed fields of `type`; 0 for a byte that is no PDU type.
uint32_t GetPduFixedSize(uint8_t type);

struct Pdu {
    uint8_t type = kPduNone;
    // Result (1), reason (2), tick count (6, 7, 12, 13), sequence number (8, 9, 14, 15), next
    // expected sequence number (11).
    uint32_t value = 0;
    // Sender's bytes sent (12) or responder's bytes received (13); whole length (9).
    uint32_t value2 = 0;
    uint8_t flag = 0;            // acknowledgement flag (11)
    std::string body;            // connection text (0), data (4, 5, 8, 9, 14, 15)
    std::vector<uint32_t> list;  // missing sequence numbers (10), ascending
    // Data PDUs (4, 5) cut from a stream leave their body where the cutter holds it: `view`
    // shows it, valid until the cutter is next fed, lent to or cleared (`body` stays empty). A
    // body begun in the cutter's own bytes and ended in lent ones comes in two parts: `view`,
    // then `viewTail` (empty otherwise).
    std::string_view view;
    std::string_view viewTail;
};

// Appends the bytes of `pdu` to `out`. Types 4 and 5 are chosen by the caller; a connection
// text, a short data body or a list longer than one byte can count is cut to 255 entries.
void EncodePdu(const Pdu& pdu, std::string& out);
// Appends the header of a data PDU for `length` bytes: type 4 up to 255, type 5 above.
void AppendDataHeader(uint32_t length, std::string& out);
// Appends the header of a sequenced data PDU (8, or 9 when `wholeLength` is not 0).
void AppendSeqHeader(uint32_t sequence, uint16_t length, uint32_t wholeLength, std::string& out);

// Cuts a byte stream into PDUs. Bytes are fed as they arrive; Next hands out one whole PDU at a
// time and keeps the rest. After kInvalidType or kTooLong the stream cannot be resynchronised:
// the caller ends the connection (Clear makes the cutter usable again).
//
// Bytes come in two ways. Feed copies them into the cutter's own buffer. Lend lets the cutter
// read them where they lie until KeepLent: whole PDUs are then cut straight out of the lent
// bytes (a data body's view points into them), and only a PDU that runs past their end is
// copied, into the own buffer, where the next bytes complete it (a data body's last part is
// not copied but shown where it was lent).
class PduCutter {
public:
    enum class Status { kPdu, kNeedMore, kInvalidType, kTooLong };

    PduCutter() = default;
    PduCutter(const PduCutter&) = delete;
    PduCutter& operator=(const PduCutter&) = delete;

    void Feed(const char* data, size_t length);
    // Appends `length` bytes of room to the own buffer and returns where to write them.
    char* FeedSpace(size_t length);
    // `data` stays the caller's and must stay unchanged until KeepLent or Clear; the cutter
    // reads it after what it holds already. One lending at a time.
    void Lend(const char* data, size_t length);
    // Copies what Next has not taken of the lent bytes into the own buffer and forgets them.
    void KeepLent();
    Status Next(Pdu& out);
    // The type byte at the head of the buffered bytes (kPduNone when empty).
    uint8_t HeadType() const;
    size_t Buffered() const { return (m_size - m_pos) + (m_lentSize - m_lentPos); }
    void Clear();

private:
    // The bytes the next PDU starts in: the own buffer while it holds any, else the lent ones.
    const char* HeadAt() const;
    size_t HeadAvailable() const;
    // Moves from the lent bytes into the own buffer what the PDU begun there still needs.
    void TopUp();
    void Take(const char* data, size_t length);
    void Reserve(size_t extra);

    std::unique_ptr<char[]> m_data;  // the own buffer, never zero-filled
    size_t m_capacity = 0;
    size_t m_size = 0;  // bytes in the own buffer
    size_t m_pos = 0;   // first unconsumed byte there
    const char* m_lent = nullptr;
    size_t m_lentSize = 0;
    size_t m_lentPos = 0;
};

}  // namespace tpsession
