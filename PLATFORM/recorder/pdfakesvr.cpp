#include "pdfakesvr.h"

#include "flash/flv/stdflvrecorder_text.h"
#include "liverecordconference.h"
#include "qvbase/logwrapper.h"

using flvrecorder_text::Format;

namespace {

constexpr uint16_t kPduDocumentOpen = 0x0201;
constexpr uint16_t kPduDocumentCommand = 0x0203;
constexpr uint16_t kPduPageInfo = 0x0206;
constexpr uint16_t kPduRemove = 0x0801;
constexpr uint16_t kPduPointer = 0x0802;
constexpr uint16_t kPduLine = 0x0803;
constexpr uint16_t kPduText = 0x0804;
constexpr uint16_t kPduAction = 0xFFF1;

// The animation of a page: its source from the first "<slide" on.
std::string Animation(const std::string& source) {
    const size_t at = source.find("<slide");
    return at == std::string::npos ? std::string() : source.substr(at);
}

long long Signed(uint64_t id) { return static_cast<long long>(id); }

}  // namespace

void CPDFakeSvr::OnDataIndication(uint32_t, uint32_t, CDataPackage* package) {
    switch (const uint16_t type = ModulePduReader::PeekType(package)) {
        case kPduDocumentOpen:
            return OnDocumentOpen(package);
        case kPduDocumentCommand:
            return OnDocumentCommand(package);
        case kPduPageInfo:
            return OnPageInfo(package);
        case kPduRemove:
        case kPduPointer:
        case kPduLine:
        case kPduText:
            return OnAnnotation(type, package);
        case kPduAction:
            return OnAction(package);
        default:
            return;
    }
}

// Every page item is read before the table changes: a document whose last page is cut short
// leaves the table as it was.
void CPDFakeSvr::OnDocumentOpen(CDataPackage* package) {
    ModulePduReader reader(package);
    uint32_t unused32 = 0;
    uint64_t unused64 = 0;
    uint8_t unused8 = 0;
    Document document;
    int16_t count = 0;
    uint32_t id = 0;
    reader.Header() >> unused32 >> document.type >> count >> document.name >> unused64 >> id >>
        unused8;
    for (int16_t i = 0; i < count && reader.Good(); ++i) {
        Page page;
        std::string unusedText;
        int16_t width = 0;
        int16_t height = 0;
        uint32_t pageId = 0;
        std::string source;
        reader.Header() >> unused32 >> unusedText >> unused32 >> unused8 >> width >> height >>
            pageId >> page.thumb;
        reader.String32(page.pageText).String32(page.title) >> page.url;
        reader.String32(source) >> unused32;
        page.width = width;
        page.height = height;
        page.animation = Animation(source);
        document.pages[pageId] = std::move(page);
    }
    if (!reader.Good()) {
        return;
    }
    m_documents[id] = std::move(document);
}

void CPDFakeSvr::OnDocumentCommand(CDataPackage* package) {
    ModulePduReader reader(package);
    uint8_t command = 0;
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t c = 0;
    reader.Header() >> command >> a >> b >> c;
    if (!reader.Good()) {
        return;
    }
    if (command == 1) {
        if (m_documents.erase(a) > 0 && a == m_currentDocument) {
            m_currentDocument = kNone;
            m_currentPage = kNone;
        }
        if (a == m_announcedDocument) {
            m_announcedDocument = kNone;
        }
    } else if (command == 2) {
        if (a == m_currentDocument && b == m_currentPage) {
            return;
        }
        const bool documentChanged = a != m_currentDocument;
        m_currentDocument = a;
        m_currentPage = b;
        m_step = static_cast<uint16_t>(c & 0xFFFF);
        m_bSpeedup = (c & 0x10000) != 0;
        AnnouncePage(documentChanged);
    }
}

void CPDFakeSvr::AnnouncePage(bool documentChanged) {
    if (!m_bEnable) {
        return;
    }
    auto document = m_documents.find(m_currentDocument);
    if (document == m_documents.end()) {
        return;
    }
    // A page switch inside a document that was not open when it became current has no document
    // record before it yet: record the document first, so the page is not filed under the
    // previous one.
    if (documentChanged || m_announcedDocument != m_currentDocument) {
        m_announcedDocument = m_currentDocument;
        RecordDataInfo info;
        info.type = kRecordDocument;
        info.id = m_currentDocument;
        info.text = document->second.name;
        info.docType = static_cast<uint16_t>(document->second.type);
        m_target->RecordModuleData(info, nullptr);
        if (m_gcc == nullptr) {
            return;
        }
        m_gcc->SetOption(IRecordConference::kOptionCurrentDocument, m_currentDocument);
    }
    auto page = document->second.pages.find(m_currentPage);
    if (page == document->second.pages.end() || m_gcc == nullptr) {
        return;
    }
    m_gcc->SetOption(IRecordConference::kOptionCurrentPage, m_currentPage);
    std::string bytes;
    if (m_gcc->GetOption(IRecordConference::kOptionPageData, &bytes) != QV_OK) {
        return;
    }
    const Page& record = page->second;
    RecordDataInfo info;
    info.type = kRecordPage;
    info.id = m_currentPage;
    info.text = record.title;
    info.thumb = record.thumb;
    info.height = static_cast<uint32_t>(record.height);
    info.width = static_cast<uint32_t>(record.width);
    info.url = record.url;
    info.pageText = record.pageText;
    info.animation = record.animation;
    info.speedup = m_bSpeedup ? 1 : 0;
    info.step = m_step;
    PackagePtr data = MakePackage(bytes);
    m_target->RecordModuleData(info, data.get());
}

void CPDFakeSvr::OnPageInfo(CDataPackage* package) {
    ModulePduReader reader(package);
    uint8_t kind = 0;
    uint32_t documentId = 0;
    uint32_t pageId = 0;
    std::string text;
    uint32_t unused = 0;
    reader.Header() >> kind >> documentId >> pageId >> text >> unused;
    if (!reader.Good()) {
        return;
    }
    auto document = m_documents.find(documentId);
    if (document == m_documents.end()) {
        return;
    }
    auto page = document->second.pages.find(pageId);
    if (page == document->second.pages.end()) {
        return;
    }
    if (kind == 1) {
        page->second.title = text;
    } else if (kind == 2) {
        page->second.url = text;
    } else {
        QvAssertFailed(__FILE__, __LINE__, "FALSE");
        return;
    }
    if (m_bEnable) {
        m_target->UpdatePageInfo(documentId, pageId, text, kind);
    }
}

void CPDFakeSvr::OnAnnotation(uint16_t type, CDataPackage* package) {
    ModulePduReader reader(package);
    uint64_t id = 0;
    uint32_t unused = 0;
    std::string xml;
    reader.Header() >> id;
    if (type == kPduRemove) {
        uint64_t removed = 0;
        reader >> removed >> unused >> unused;
        xml = Format("<command id=\"%lld\" type=\"%d\" removed=\"%lld\" timestamp=\"\"></command>",
                     Signed(id), 3, Signed(removed));
    } else if (type == kPduPointer) {
        int32_t x = 0;
        int32_t y = 0;
        reader >> unused >> unused >> unused >> x >> y;
        xml = Format("<command id=\"%lld\" type=\"%d\" timestamp=\"\"><p>%ld,%ld</p></command>",
                     Signed(id), 1, static_cast<long>(x), static_cast<long>(y));
    } else if (type == kPduLine) {
        uint32_t color = 0;
        uint8_t size = 0;
        uint32_t points = 0;
        reader >> unused >> unused >> unused >> color >> size;
        reader.Count(points, 8);
        xml = Format("<command id=\"%lld\" type=\"%d\" timestamp=\"\" color=\"%s\" linesize=\"%d\">",
                     Signed(id), 2, FormatColor(color).c_str(), size);
        for (uint32_t i = 0; i < points && reader.Good(); ++i) {
            int32_t x = 0;
            int32_t y = 0;
            reader >> x >> y;
            xml += Format("<p>%ld,%ld</p>", static_cast<long>(x), static_cast<long>(y));
        }
        xml += "</command>";
    } else {
        uint32_t color = 0;
        uint8_t size = 0;
        int32_t x = 0;
        int32_t y = 0;
        std::string text;
        reader >> unused >> unused >> unused >> color >> size >> x >> y >> unused >> unused >> text;
        xml = Format("<command id=\"%lld\" type=\"%d\" color=\"%s\" fontsize=\"%d\" timestamp=\"\">",
                     Signed(id), 4, FormatColor(color).c_str(), size);
        xml += Format("<p>%d,%d</p><![CDATA[", x, y) + CDataText(text) + "]]></command>";
    }
    if (reader.Good()) {
        RecordXml(kRecordAnnotation, xml);
    }
}

void CPDFakeSvr::OnAction(CDataPackage* package) {
    ModulePduReader reader(package);
    std::string text;
    reader.Header() >> text;
    if (!reader.Good() || !m_bEnable) {
        return;
    }
    const size_t begin = text.find("<command");
    const size_t end = text.rfind("/>");
    if (begin == std::string::npos || end == std::string::npos || end < begin) {
        return;
    }
    RecordXml(kRecordAction, text.substr(begin, end + 2 - begin));
}

void CPDFakeSvr::RecordXml(uint32_t type, const std::string& xml) {
    if (!m_bEnable) {
        return;
    }
    RecordDataInfo info;
    info.type = type;
    info.text = xml;
    m_target->RecordModuleData(info, nullptr);
}

void CPDFakeSvr::SetEnable(bool enable) {
    m_bEnable = enable;
    if (enable && m_currentDocument != kNone && m_currentPage != kNone) {
        AnnouncePage(true);
    }
}
