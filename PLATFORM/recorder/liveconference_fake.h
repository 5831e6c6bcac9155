// Test-only: a scriptable conference for live recordings, and a builder of module PDU bytes.
// The test drives the conference with PDU byte strings on their sessions; the conference keeps
// the options the recording sets and answers its queries from what the test configured.
// One thread at a time (the test's); Deliver may be called from any thread the test chooses.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "liverecordconference.h"

namespace livetest {

// Little-endian PDU bytes, chained: Pdu(0x0203).U8(2).U32(doc).U32(page).U32(0).bytes
class Pdu {
public:
    Pdu() = default;
    // The 3-byte header: a leading 0 and the type.
    explicit Pdu(uint16_t type) { U8(0).U16(type); }
    Pdu& U8(uint8_t v) { return Int(v, 1); }
    Pdu& U16(uint16_t v) { return Int(v, 2); }
    Pdu& U32(uint32_t v) { return Int(v, 4); }
    Pdu& U64(uint64_t v) { return Int(v, 8); }
    Pdu& Str16(const std::string& text) {
        U16(static_cast<uint16_t>(text.size()));
        return Raw(text);
    }
    Pdu& Str32(const std::string& text) {
        U32(static_cast<uint32_t>(text.size()));
        return Raw(text);
    }
    Pdu& Raw(const std::string& more) {
        bytes += more;
        return *this;
    }
    std::string bytes;

private:
    Pdu& Int(uint64_t v, int width) {
        for (int i = 0; i < width; ++i) {
            bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
        return *this;
    }
};

struct PageSpec {
    uint32_t id = 0;
    int16_t width = 0;
    int16_t height = 0;
    std::string thumb;
    std::string text;
    std::string title;
    std::string url;
    std::string animation;
};

// The document module's PDUs.
std::string DocumentOpen(uint32_t id, uint32_t type, const std::string& name,
                         const std::vector<PageSpec>& pages);
std::string ShowPage(uint32_t document, uint32_t page, uint32_t stepAndFlags = 0);
std::string CloseDocument(uint32_t document);
std::string PageInfo(uint8_t kind, uint32_t document, uint32_t page, const std::string& text);
std::string Pointer(uint64_t id, int32_t x, int32_t y);
std::string Line(uint64_t id, uint32_t color, uint8_t size,
                 const std::vector<std::pair<int32_t, int32_t>>& points);
std::string Text(uint64_t id, uint32_t color, uint8_t size, int32_t x, int32_t y,
                 const std::string& text);
std::string RemoveAnnotation(uint64_t id, uint64_t removed);
std::string Action(const std::string& xml);
// Votes (session 6, value b 1) and screen sharing (session 7).
std::string Vote(uint8_t command, const std::string& id, const std::string& content);
std::string ShareParameters(const std::string& config, uint32_t width, uint32_t height,
                            uint8_t fps);
std::string ShareFrame(bool key, uint32_t time, const std::string& frame);
std::string ShareState(uint8_t state);
// The record control session (19).
std::string RecordCommand(uint8_t command);

class FakeConference : public IRecordConference {
public:
    QvResult RegisterRecordSink(CRecorderDataSink* sink) override;
    QvResult QueryInfo(uint32_t query, uint32_t* size) override;
    QvResult SetOption(uint32_t option, uint32_t value) override;
    QvResult GetOption(uint32_t option, std::string* data) override;

    // Hands `bytes` to the registered sink as session `session`'s PDU (values a and b beside
    // it). False when no sink is registered.
    bool Deliver(uint32_t session, const std::string& bytes, uint32_t a = 0, uint32_t b = 1);

    // What GetOption(0x104) answers while (document, page) are the current options.
    void SetPageData(uint32_t document, uint32_t page, std::string data) {
        m_pageData[{document, page}] = std::move(data);
    }
    void SetVideoSize(uint32_t width, uint32_t height) {
        m_size = ((width & 0xFFF) << 12) | (height & 0xFFF);
    }

    CRecorderDataSink* Sink() const { return m_sink; }
    // "0x102=7", "0x103=1", "0x104" (and "0x104-" when nothing was there), in call order.
    const std::vector<std::string>& OptionCalls() const { return m_calls; }
    void ClearOptionCalls() { m_calls.clear(); }

private:
    CRecorderDataSink* m_sink = nullptr;
    uint32_t m_size = (320u << 12) | 240u;
    uint32_t m_document = 0xFFFFFFFF;
    uint32_t m_page = 0xFFFFFFFF;
    std::map<std::pair<uint32_t, uint32_t>, std::string> m_pageData;
    std::vector<std::string> m_calls;
};

}  // namespace livetest
