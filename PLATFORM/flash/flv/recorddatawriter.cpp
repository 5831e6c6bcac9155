// CRecordDataWriter: module data into the index's texts and records and the side files.
#include "flash/flv/recorddatawriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "flash/flv/stdflvrecorder_text.h"
#include "qvbase/logwrapper.h"
#include "qvbase/util.h"

namespace {

using flvrecorder_text::Escape;
using flvrecorder_text::Format;

constexpr uint32_t kNone = CRecordDataWriter::kNone;

std::string Flatten(CDataPackage* data) {
    return data == nullptr ? std::string() : data->FlattenPackage().str();
}

// The whole content of `path`, or false when it cannot be read.
bool ReadWhole(const std::string& path, std::string* content) {
    FILE* file = fopen(path.c_str(), "rbe");
    if (file == nullptr) {
        return false;
    }
    char buffer[65536];
    size_t count = 0;
    while ((count = fread(buffer, 1, sizeof buffer, file)) > 0) {
        content->append(buffer, count);
    }
    const bool ok = ferror(file) == 0;
    fclose(file);
    return ok;
}

}  // namespace

void CRecordDataWriter::Reset(const std::string& folder, bool split, Hooks hooks) {
    m_strRecordFolder = folder;
    m_bSplit = split;
    m_hooks = std::move(hooks);
    m_dwLastTime = 0;
    m_storedBytes = 0;
    m_dwCurrentPage = m_dwCurrentDocument = m_dwAnnouncedDocument = kNone;
    m_wStepCount = 0;
    m_dwLastInfoType = 0xff;
    m_dwDocumentEndTime = kNone;
    m_bFirstDocumentSeen = false;
    m_bPhotoShown = false;
    m_dwCurrentLayout = m_dwLastAnnotationTime = kNone;
    m_annotationIds.clear();
}

void CRecordDataWriter::DisplayChanged() {
    if (m_bSplit && m_hooks.displayChanged) {
        m_hooks.displayChanged();
    }
}

void CRecordDataWriter::EndPhotoAt(uint32_t time) {
    if (!m_bPhotoShown) {
        return;
    }
    m_bPhotoShown = false;
    std::vector<PhotoRecord>& photos = m_index->Photos();
    if (!photos.empty() && photos.back().stop == 0) {
        photos.back().stop = time;
    }
}

CRecordIndex::DocumentEnd CRecordDataWriter::DocumentEndAt(uint32_t time) const {
    CRecordIndex::DocumentEnd end;
    end.lastWasPage = m_dwLastInfoType == kRecordPage;
    end.documentEndTime = m_dwDocumentEndTime;
    end.lastTime = time;
    return end;
}

QvResult CRecordDataWriter::Record(uint32_t time, CDataPackage* data,
                                   const RecordDataInfo& info) {
    m_dwLastTime = time;
    switch (info.type) {
        case kRecordAnnotation:
            return RecordAnnotation(info.text);
        case kRecordVote:
            return RecordStamped(CRecordIndex::kModVote, info.text, " timestamp=\"%.3f \"",
                                 "CSTDFLVRecorder::RecordVote");
        case kRecordSurvey:
            return RecordStamped(CRecordIndex::kModSurvey, info.text, " timestamp=\"%.3f\"",
                                 "CSTDFLVRecorder::RecordSurvey");
        case kRecordAction:
            return RecordAction(info.text);
        case kRecordLiveText:
            return RecordLiveText(info.text);
        case kRecordPhoto:
            return RecordPhoto(data, info);
        case kRecordLottery:
            return RecordLottery(info);
        case kRecordLayout:
            return RecordLayout(info);
        case kRecordBDInfo:
            QV_LOG(QV_LOG_INFO,
                   "CSTDFLVRecorder::RecordBDInfo, string=" << info.text.c_str() << this);
            return QV_OK;
        case kRecordDocument:
        case kRecordPage:
        case kRecordDocumentEnd:
            return RecordDocumentPath(data, info);
        default:
            return QV_OK;
    }
}

QvResult CRecordDataWriter::RecordDocumentPath(CDataPackage* data, const RecordDataInfo& info) {
    QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::RecordRawData, type=" << info.type << ", id=" << info.id
                                                                << this);
    if (info.type == kRecordDocumentEnd) {
        if (info.id == m_dwAnnouncedDocument) {
            m_dwDocumentEndTime = m_dwLastTime;
        }
        return QV_OK;
    }
    if (info.type == kRecordDocument) {
        if (info.id == m_dwAnnouncedDocument) {
            return QV_OK;
        }
        m_dwAnnouncedDocument = info.id;
        if (info.id == m_dwCurrentDocument) {
            return QV_OK;
        }
        if (!m_index->Records().empty() && m_index->Records().back().type == kRecordDocument) {
            QV_LOG(QV_LOG_WARN,
                   "CSTDFLVRecorder::RecordRawData, the last info is also document change, "
                   "remove it, id="
                       << m_index->Records().back().id << this);
            m_index->Records().pop_back();
        }
    } else {
        if (m_dwAnnouncedDocument == m_dwCurrentDocument && info.id == m_dwCurrentPage) {
            return QV_OK;
        }
        m_dwCurrentDocument = m_dwAnnouncedDocument;
        m_dwCurrentPage = info.id;
    }
    m_dwDocumentEndTime = kNone;
    m_dwLastInfoType = info.type;
    DocPageRecord record;
    record.type = info.type;
    record.id = info.id;
    record.name = info.text;
    record.time = m_dwLastTime;
    if (info.type == kRecordPage) {
        return RecordPage(data, info, &record);
    }
    record.docType = info.docType;
    bool pagesFirst = false;
    for (const DocPageRecord& entry : m_index->Records()) {
        pagesFirst = pagesFirst || entry.type == kRecordPage;
    }
    if (!m_bFirstDocumentSeen && pagesFirst) {
        QV_LOG(QV_LOG_WARN, "CSTDFLVRecorder::RecordRawData, get document after page, set it "
                            "as first document"
                                << this);
        m_index->Records().insert(m_index->Records().begin(), std::move(record));
    } else {
        m_index->Records().push_back(std::move(record));
    }
    m_bFirstDocumentSeen = true;
    return QV_OK;
}

QvResult CRecordDataWriter::RecordPage(CDataPackage* data, const RecordDataInfo& info,
                                     DocPageRecord* record) {
    const uint32_t document = m_dwCurrentDocument;
    const std::string content = Format("%u_%u.swf", document, info.id);
    WriteData(m_strRecordFolder + content, Flatten(data));
    record->attributes = Format(" content =\"%s\"", content.c_str());
    if (!info.thumb.empty()) {
        const std::string thumb = Format("thumb%u_%u.swf", document, info.id);
        WriteData(m_strRecordFolder + thumb, info.thumb);
        record->attributes += Format(" thumb = \"%s\"", thumb.c_str());
    }
    if (!info.pageText.empty()) {
        const std::string text = Format("page%u_%u.txt", document, info.id);
        WriteData(m_strRecordFolder + text, info.pageText);
        record->attributes += Format(" text = \"%s\" ", text.c_str());
    }
    record->height = info.height;
    record->width = info.width;
    record->url = info.url;
    record->speedup = info.speedup;
    record->step = info.step;
    if (!info.url.empty()) {
        QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::RecordRawData, PAGE URL=" << info.url.c_str()
                                                                        << this);
    }
    if (!info.animation.empty()) {
        m_index->AddAnimation(document, info.id, info.animation);
    }
    m_wStepCount = 0;
    m_annotationIds.clear();
    DisplayChanged();
    m_index->Records().push_back(std::move(*record));
    return QV_OK;
}

QvResult CRecordDataWriter::RecordAnnotation(const std::string& text) {
    static const std::string kOpen = "<command";
    static const std::string kClose = "</command>";
    size_t position = 0;
    for (;;) {
        const size_t begin = text.find(kOpen, position);
        if (begin == std::string::npos) {
            break;
        }
        const size_t end = text.find(kClose, begin);
        if (end == std::string::npos) {
            break;
        }
        position = end + kClose.size();
        RecordStamped(CRecordIndex::kModAnnotation, text.substr(begin, position - begin),
                      " timestamp=\"%.3f \"", "CSTDFLVRecorder::RecordAnno");
    }
    return QV_OK;
}

QvResult CRecordDataWriter::RecordStamped(CRecordIndex::Module module, const std::string& xml,
                                        const char* format, const char* caller) {
    const size_t at = xml.find("timestamp");
    const size_t open = at == std::string::npos ? at : xml.find('"', at);
    const size_t close = open == std::string::npos ? open : xml.find('"', open + 1);
    if (close == std::string::npos) {
        QV_LOG(QV_LOG_INFO, caller << ", wrong xml, strAnnoXML=" << xml.c_str() << this);
        return QV_ERROR_INVALID_ARG;
    }
    std::string& out = m_index->Text(module);
    out.append(xml, 0, at);
    out += Format(format, m_dwLastTime * 0.001);
    out.append(xml, close + 1, std::string::npos);
    if (m_bSplit) {
        CStringWrapper id;
        if (module != CRecordIndex::kModAnnotation) {
            if (m_hooks.singleEvent) {
                m_hooks.singleEvent(xml);
            }
        } else if (CUtilAPI::XMLGetAttribute(CStringWrapper(xml), "id=", id) == QV_OK) {
            m_annotationIds.push_back(id.str());
            m_dwLastAnnotationTime = m_dwLastTime;
        }
    }
    return QV_OK;
}

QvResult CRecordDataWriter::RecordAction(const std::string& xml) {
    QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::RecordAction, strAction=" << xml.c_str() << this);
    if (m_dwCurrentDocument == kNone || m_dwCurrentPage == kNone) {
        QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::RecordAction, no page, strAction=" << xml.c_str()
                                                                                 << this);
        return QV_OK;
    }
    size_t cut = xml.find("timestamp");
    size_t keep = std::string::npos;
    if (cut != std::string::npos) {
        const size_t open = xml.find('"', cut);
        const size_t close = open == std::string::npos ? open : xml.find('"', open + 1);
        keep = close == std::string::npos ? close : close + 1;
    } else {
        cut = xml.find("/>");
        keep = cut;
    }
    bool quoted = true;
    const size_t pageId = xml.find("pageid");
    if (pageId != std::string::npos) {
        const size_t open = xml.find('"', pageId);
        quoted = open != std::string::npos && xml.find('"', open + 1) != std::string::npos;
    }
    if (keep == std::string::npos || !quoted) {
        QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::RecordAction, wrong xml, strAnnoXML=" << xml.c_str()
                                                                                    << this);
        return QV_ERROR_INVALID_ARG;
    }
    std::string& out = m_index->Text(CRecordIndex::kModAction);
    out.append(xml, 0, cut);
    if (pageId == std::string::npos) {
        out += Format(" timestamp=\"%.3f\" documentid=\"%u\" pageid=\"%u\"", m_dwLastTime * 0.001,
                      m_dwCurrentDocument, m_dwCurrentPage);
    } else {
        out += Format(" timestamp=\"%.3f\"", m_dwLastTime * 0.001);
    }
    out.append(xml, keep, std::string::npos);
    ++m_wStepCount;
    DisplayChanged();
    return QV_OK;
}

QvResult CRecordDataWriter::RecordLiveText(const std::string& text) {
    if (text.empty()) {
        return QV_OK;
    }
    m_index->LiveText() += Format("<LiveTextItem timestamp=\"%u\"><![CDATA[", m_dwLastTime);
    // A "]]>" inside the text would end the section early: split it across two sections.
    size_t from = 0;
    for (size_t at = text.find("]]>"); at != std::string::npos; at = text.find("]]>", from)) {
        m_index->LiveText().append(text, from, at + 2 - from).append("]]><![CDATA[");
        from = at + 2;
    }
    m_index->LiveText().append(text, from, std::string::npos).append("]]></LiveTextItem>");
    return QV_OK;
}

QvResult CRecordDataWriter::RecordPhoto(CDataPackage* data, const RecordDataInfo& info) {
    const std::string picture = Flatten(data);
    if (picture.empty()) {
        QvAssertFailed("recorddatawriter.cpp", __LINE__,
                       "data.GetPackageLength() > 0 && pInfo");
        return QV_ERROR_INVALID_ARG;
    }
    QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::RecordPhoto" << this);
    unsigned char digestBytes[16];
    CUtilAPI::MD5(picture.data(), static_cast<uint32_t>(picture.size()), digestBytes);
    const std::string digest(reinterpret_cast<const char*>(digestBytes), 16);
    std::string fileName;
    for (const PhotoRecord& photo : m_index->Photos()) {
        if (photo.digest == digest) {
            fileName = photo.fileName;
            break;
        }
    }
    if (fileName.empty()) {
        fileName = Format("photo%u.jpg", static_cast<uint32_t>(m_index->Photos().size()));
        WriteData(m_strRecordFolder + fileName, picture);
    }
    if (!m_index->Photos().empty() && m_index->Photos().back().stop == 0 && m_index->Photos().back().fileName == fileName) {
        m_bPhotoShown = true;
        return QV_OK;
    }
    PhotoRecord photo;
    photo.type = info.type;
    photo.id = info.id;
    photo.fileName = fileName;
    photo.flag = info.flag;
    photo.width = static_cast<uint16_t>(info.width);
    photo.height = static_cast<uint16_t>(info.height);
    photo.start = m_dwLastTime + 1000;
    photo.digest = digest;
    m_index->Photos().push_back(std::move(photo));
    m_bPhotoShown = true;
    DisplayChanged();
    return QV_OK;
}

QvResult CRecordDataWriter::RecordLottery(const RecordDataInfo& info) {
    std::string& module = m_index->Text(CRecordIndex::kModLottery);
    if (info.text.empty()) {
        module += Format("<lottery cmd=\"%u\" timestamp =\"%.3f\" />", info.id,
                         m_dwLastTime * 0.001);
    } else {
        module += Format("<lottery cmd=\"%u\" timestamp =\"%.3f\" info=\"%s\" />", info.id,
                         m_dwLastTime * 0.001, Escape(info.text).c_str());
    }
    return QV_OK;
}

QvResult CRecordDataWriter::RecordLayout(const RecordDataInfo& info) {
    m_index->Text(CRecordIndex::kModLayout) +=
        Format("<layout type=\"%u\" timestamp=\"%.3f\" />", info.id, m_dwLastTime * 0.001);
    m_dwCurrentLayout = info.id;
    DisplayChanged();
    return QV_OK;
}

QvResult CRecordDataWriter::UpdatePageInfo(uint32_t documentId, uint32_t pageId,
                                         const std::string& text, uint8_t kind) {
    QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::UpdatePageInfo, dwFileHandle="
                            << documentId << ", dwBlockID=" << pageId << ", strInfo="
                            << text.c_str() << ", byType=" << unsigned{kind} << this);
    uint32_t document = kNone;
    for (DocPageRecord& record : m_index->Records()) {
        if (record.type == kRecordDocument) {
            document = record.id;
        } else if (document == documentId && record.id == pageId) {
            if (kind == 1) {
                record.name = text;
            } else if (kind == 2) {
                record.url = text;
            }
        }
    }
    return QV_OK;
}

QvResult CRecordDataWriter::WriteData(const std::string& fileName, const std::string& content) {
    // Same length is not enough: a stale file of equal size would keep old bytes.
    std::string existing;
    if (ReadWhole(fileName, &existing) && existing == content) {
        return QV_OK;
    }
    QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::WriteData, filename="
                            << fileName.c_str() << ", data len="
                            << static_cast<unsigned long long>(content.size()) << this);
    FILE* file = fopen(fileName.c_str(), "wbe");
    if (file == nullptr) {
        QV_LOG(QV_LOG_ERROR, "CSTDFLVRecorder::WriteData, fopen failed, filename="
                                 << fileName.c_str() << ", errno=" << errno << this);
        QvAssertFailed("recorddatawriter.cpp", __LINE__, "RV_SUCCEEDED(rv)");
        return QV_ERROR_FILE_OPEN;
    }
    const size_t written = fwrite(content.data(), 1, content.size(), file);
    const bool closed = fclose(file) == 0;
    if (written != content.size() || !closed) {
        QvAssertFailed("recorddatawriter.cpp", __LINE__, "nNum == data.length()");
        return QV_ERROR_FAILURE;
    }
    m_storedBytes += content.size();
    return QV_OK;
}
