/*
 * Builds module PDU byte strings for tests and plays a conference that a live recording can drive.
 * Each builder starts a Pdu with its type header, appends the fields in wire order and returns the
 * bytes. FakeConference keeps the current document and page that SetOption sets and answers
 * GetOption from page data stored under that pair. It logs every option call in order. Deliver
 * wraps bytes in a package for the sink given to RegisterRecordSink, so registration has to come
 * first.
 */
#include "liveconference_fake.h"

#include <cstdio>

#include "livemodulesink.h"
#include "recorderdatasink.h"

namespace livetest {

namespace {

// One page entry of DocumentOpen, carrying its own type header. The 16-bit casts keep the low
// bytes, so a width of -1 goes out as FF FF.
Pdu PageItem(const PageSpec& page) {
    Pdu item(0x0202);
    item.U32(0).Str16("").U32(0).U8(0);
    item.U16(static_cast<uint16_t>(page.width)).U16(static_cast<uint16_t>(page.height));
    item.U32(page.id).Str16(page.thumb).Str32(page.text).Str32(page.title).Str16(page.url);
    item.Str32(page.animation).U32(0);
    return item;
}

std::string Hex(uint32_t value) {
    char text[16];
    // Sixteen bytes hold the longest result, "0xFFFFFFFF" (ten characters) plus its terminator.
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

}  // namespace

std::string DocumentOpen(uint32_t id, uint32_t type, const std::string& name,
                         const std::vector<PageSpec>& pages) {
    Pdu pdu(0x0201);
    // The page count is 16 bits: 65536 pages would go out as count 0 while every item is still
    // appended below.
    pdu.U32(0).U32(type).U16(static_cast<uint16_t>(pages.size())).Str16(name).U64(0).U32(id).U8(0);
    for (const PageSpec& page : pages) {
        // Items are appended whole, header included, right after the document fields.
        pdu.Raw(PageItem(page).bytes);
    }
    return pdu.bytes;
}

std::string ShowPage(uint32_t document, uint32_t page, uint32_t stepAndFlags) {
    // Shares its type with CloseDocument; the byte after the header (2 here, 1 there) tells them
    // apart.
    return Pdu(0x0203).U8(2).U32(document).U32(page).U32(stepAndFlags).bytes;
}

std::string CloseDocument(uint32_t document) {
    return Pdu(0x0203).U8(1).U32(document).U32(0).U32(0).bytes;
}

std::string PageInfo(uint8_t kind, uint32_t document, uint32_t page, const std::string& text) {
    return Pdu(0x0206).U8(kind).U32(document).U32(page).Str16(text).U32(0).bytes;
}

std::string Pointer(uint64_t id, int32_t x, int32_t y) {
    // Negative coordinates keep their two's-complement bytes: -1 goes out as FF FF FF FF.
    return Pdu(0x0802)
        .U64(id).U32(0).U32(0).U32(0)
        .U32(static_cast<uint32_t>(x)).U32(static_cast<uint32_t>(y))
        .bytes;
}

std::string Line(uint64_t id, uint32_t color, uint8_t size,
                 const std::vector<std::pair<int32_t, int32_t>>& points) {
    Pdu pdu(0x0803);
    // The count is followed by that many (x, y) pairs of 8 bytes each.
    pdu.U64(id).U32(0).U32(0).U32(0).U32(color).U8(size).U32(static_cast<uint32_t>(points.size()));
    for (const auto& [x, y] : points) {
        pdu.U32(static_cast<uint32_t>(x)).U32(static_cast<uint32_t>(y));
    }
    return pdu.bytes;
}

std::string Text(uint64_t id, uint32_t color, uint8_t size, int32_t x, int32_t y,
                 const std::string& text) {
    return Pdu(0x0804)
        .U64(id).U32(0).U32(0).U32(0).U32(color).U8(size)
        .U32(static_cast<uint32_t>(x)).U32(static_cast<uint32_t>(y)).U32(0).U32(0)
        .Str16(text)
        .bytes;
}

std::string RemoveAnnotation(uint64_t id, uint64_t removed) {
    return Pdu(0x0801).U64(id).U64(removed).U32(0).U32(0).bytes;
}

std::string Action(const std::string& xml) { return Pdu(0xFFF1).Str16(xml).bytes; }

std::string Vote(uint8_t command, const std::string& id, const std::string& content) {
    return Pdu(0x0702).U8(command).Str16(id).U64(0).Str16(content).bytes;
}

std::string ShareParameters(const std::string& config, uint32_t width, uint32_t height,
                            uint8_t fps) {
    return Pdu(0x0901).Str16(config).U32(width).U32(height).U8(fps).U8(0).bytes;
}

std::string ShareFrame(bool key, uint32_t time, const std::string& frame) {
    // The frame is appended with no length field, so a reader takes everything after the time as
    // the frame (CRecordASSink uses Rest).
    return Pdu(0x0902).U8(key ? 1 : 0).U32(time).Raw(frame).bytes;
}

std::string ShareState(uint8_t state) { return Pdu(0x0903).U8(state).Str16("").bytes; }

// A default Pdu has no header, so this writes a zero byte, a zero 16-bit value and then the
// command, the layout of a header with type 0.
std::string RecordCommand(uint8_t command) { return Pdu().U8(0).U16(0).U8(command).bytes; }

QvResult FakeConference::RegisterRecordSink(CRecorderDataSink* sink) {
    // A null sink is accepted and makes later Deliver calls return false.
    m_sink = sink;
    return QV_OK;
}

QvResult FakeConference::QueryInfo(uint32_t query, uint32_t* size) {
    if (query != kQueryInfo || size == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    *size = m_size;
    return QV_OK;
}

QvResult FakeConference::SetOption(uint32_t option, uint32_t value) {
    // Logged before the option is checked, so rejected options also appear in OptionCalls.
    m_calls.push_back(Hex(option) + "=" + std::to_string(value));
    if (option == kOptionCurrentDocument) {
        m_document = value;
    } else if (option == kOptionCurrentPage) {
        m_page = value;
    } else {
        return QV_ERROR_INVALID_ARG;
    }
    return QV_OK;
}

QvResult FakeConference::GetOption(uint32_t option, std::string* data) {
    if (option != kOptionPageData || data == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    // Keyed by the pair from the latest SetOption calls; both start at 0xFFFFFFFF until set.
    auto it = m_pageData.find({m_document, m_page});
    m_calls.push_back(Hex(option) + (it == m_pageData.end() ? "-" : ""));
    if (it == m_pageData.end()) {
        return QV_ERROR_NOT_FOUND;
    }
    *data = it->second;
    return QV_OK;
}

bool FakeConference::Deliver(uint32_t session, const std::string& bytes, uint32_t a, uint32_t b) {
    if (m_sink == nullptr) {
        return false;
    }
    // The package is freed when Deliver returns, so a sink that keeps data past OnSessionData has
    // to duplicate it.
    PackagePtr package = MakePackage(bytes);
    m_sink->OnSessionData(session, a, b, package.get());
    return true;
}

}  // namespace livetest
