#include "dflvreader/localplayback.h"

#include <cstdio>

#include "qvbase/logwrapper.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint8_t kCodecAvc = 7;

// The first two payload bytes of a tag (0 when missing).
void PeekVideoHeader(const FlvTagView& view, uint8_t* first, uint8_t* second) {
    *first = view.dataSize >= 1 ? static_cast<uint8_t>(view.payload[0]) : 0;
    *second = view.dataSize >= 2 ? static_cast<uint8_t>(view.payload[1]) : 0;
}

// A video tag of another codec than AVC.
bool IsOtherVideoCodec(const FlvTagView& view) {
    uint8_t first = 0;
    uint8_t second = 0;
    PeekVideoHeader(view, &first, &second);
    return view.type == FLV_TAG_VIDEO && (first & 0x0F) != kCodecAvc;
}

bool IsAvcSequenceHeader(const FlvTagView& view) {
    uint8_t first = 0;
    uint8_t second = 0;
    PeekVideoHeader(view, &first, &second);
    return view.type == FLV_TAG_VIDEO && first == 0x17 && second == 0;
}

}  // namespace

CLocalPlayback::CLocalPlayback() = default;

CLocalPlayback::~CLocalPlayback() {
    QV_LOG(QV_LOG_INFO, "CLocalPlayback::~CLocalPlayback" << this);
}

QvResult CLocalPlayback::Init(const std::string& indexPath, bool stepMode, bool mergeMode) {
    std::string path = indexPath;
    for (char& c : path) {
        c = c == '\\' ? '/' : c;
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        QV_LOG(QV_LOG_INFO, "CLocalPlayback::Init, wrong file name=" << path.c_str() << this);
        return QV_ERROR_WRONG_STATUS;
    }
    m_strFolder = path.substr(0, slash + 1);
    m_bIndexRetryPending = false;
    QvResult rv = m_reader.Init(path, stepMode || mergeMode);
    if (rv != QV_OK) {
        return rv;
    }
    m_bStepMode = stepMode;
    m_bMergeMode = mergeMode;
    LoadPages(0);
    if (m_reader.GetVersion() != 0) {
        auto multi = std::make_unique<CFlvMultiReader>();
        rv = multi->Open(m_strFolder);
        for (const CQvRefPtr<CXmlMultiPart>& part : m_reader.GetMultiParts()) {
            multi->AddFlv(part->file, part->start);
        }
        m_pMulti = multi.get();
        m_pMain = std::move(multi);
    } else {
        m_pMain = std::make_unique<CFlvReader>();
        m_pMulti = nullptr;
        rv = m_pMain->Open(m_strFolder + m_reader.GetFlvName());
    }
    if (rv != QV_OK) {
        return rv;
    }
    CFlvHeader header;
    rv = m_pMain->ReadHeader(header);
    if (rv != QV_OK) {
        QvAssertFailed("localplayback.cpp", __LINE__, "RV_SUCCEEDED(rv)");
        return rv;
    }
    m_mainFirst = m_pMain->Tell();
    m_dwFlvStart = m_reader.GetFlvStartTimeStamp();
    m_currentTagPosition = 0;
    m_bHaveSecond = false;
    m_secondFirst = -1;
    m_dwSecondStart = m_dwSecondTime = kNone;
    if (m_reader.GetSubFlvStartTimeStamp() != CXmlReader::kNoTime &&
        !m_reader.GetSubFlvName().empty()) {
        m_bHaveSecond = m_second.Open(m_strFolder + m_reader.GetSubFlvName()) == QV_OK &&
                        m_second.ReadHeader(header) == QV_OK;
        m_secondFirst = m_bHaveSecond ? m_second.Tell() : -1;
        m_dwSecondStart = m_reader.GetSubFlvStartTimeStamp();
        m_dwSecondTime = 0;
    }
    m_strIndexPath = path;
    m_dwMainTime = m_dwEventTime = m_dwLastKeyTimeStamp = 0;
    // Known in every mode, so that seeks of normal playback land on key frames (found by the
    // grown index or a scan) rather than on audio.
    m_bVideoIndex = !m_reader.GetScreenList().empty() || !m_reader.IsNoVideo();
    if (stepMode || mergeMode) {
        BuildAVIndex();
    }
    m_pMain->Seek(m_mainFirst, 0);
    m_pEvent = nullptr;
    return QV_OK;
}

void CLocalPlayback::LoadPages(uint32_t time) {
    std::vector<XmlPageInfo> pages;
    m_reader.GetPages(&pages, time);
    m_pages.clear();
    for (XmlPageInfo& page : pages) {
        m_pages.push_back({page.documentId, page.pageId, page.start, std::move(page.text)});
    }
}

QvResult CLocalPlayback::BuildAVIndex() {
    m_bHaveAVIndex = false;
    m_bVideoIndex = !m_reader.GetScreenList().empty() || !m_reader.IsNoVideo();
    if (!m_bVideoIndex) {
        return QV_OK;
    }
    if (m_pMulti != nullptr) {
        return RetryMultiRecordIndex();
    }
    if (!m_reader.GetVideoKeys().empty()) {
        m_keys.clear();
        for (const XmlVideoKey& key : m_reader.GetVideoKeys()) {
            m_keys.push_back({key.time, key.filePos, key.isConfig != 0});
        }
        m_bHaveAVIndex = true;
    }
    CollectAvcConfigs();
    return QV_OK;
}

QvResult CLocalPlayback::RetryMultiRecordIndex() {
    if (m_pMulti == nullptr) {
        return QV_ERROR_WRONG_STATUS;
    }
    const std::vector<CQvRefPtr<CXmlMultiPart>>& parts = m_reader.GetMultiParts();
    for (uint32_t i = 0; i < m_pMulti->GetFlvCount(); ++i) {
        if (m_pMulti->RefreshFlvLength(i) <= 0) {
            m_bIndexRetryPending = true;
            return QV_ERROR_FAILURE;  // a segment not on disk yet
        }
    }
    m_bIndexRetryPending = false;
    QV_LOG(QV_LOG_INFO, "CLocalPlayback::BuildAVIndex_MultiRecord" << this);
    m_keys.clear();
    for (uint32_t i = 0; i < parts.size() && i < m_pMulti->GetFlvCount(); ++i) {
        const int64_t offset = m_pMulti->GetFileOffset(i);
        for (const XmlVideoKey& key : parts[i]->videoKeys) {
            m_keys.push_back({parts[i]->start + key.time, offset + key.filePos, key.isConfig != 0});
        }
    }
    m_bHaveAVIndex = !m_keys.empty();
    const int64_t position = m_pMain->Tell();
    CollectAvcConfigs();
    m_pMain->Seek(position, 0);
    return QV_OK;
}

void CLocalPlayback::CollectAvcConfigs() {
    // Headers only: a tag object is made for each configuration kept.
    m_avcConfigs.clear();
    FlvTagView view;
    if (!m_keys.empty()) {
        for (const KeyEntry& key : m_keys) {
            if (!key.isConfig || m_pMain->Seek(key.position, 0) != QV_OK ||
                m_pMain->ScanTag(view) != QV_OK) {
                continue;
            }
            if (IsOtherVideoCodec(view)) {
                QvAssertFailed("localplayback.cpp", __LINE__,
                               "videoCodec == FLV_VIDEO_CODEC_AVC");
                return;
            }
            if (IsAvcSequenceHeader(view)) {
                m_avcConfigs.push_back({key.time, CQvRefPtr<CQVFlvTag>::Adopt(TagFromView(view))});
            }
        }
        return;
    }
    // No index: every configuration counts from 0, so a seek uses the last one found.
    while (m_pMain->ScanTag(view) == QV_OK) {
        if (IsOtherVideoCodec(view)) {
            return;
        }
        if (IsAvcSequenceHeader(view)) {
            m_avcConfigs.push_back({0, CQvRefPtr<CQVFlvTag>::Adopt(TagFromView(view))});
        }
    }
}

CQVFlvTag* CLocalPlayback::FindAvcConfig(uint32_t time) const {
    CQVFlvTag* found = nullptr;
    for (const AvcConfig& config : m_avcConfigs) {
        if (config.time <= time) {
            found = config.tag.Get();
        }
    }
    return found;
}

void CLocalPlayback::Assign(ReaderPackage* package, uint32_t time, CQVFlvTag* tag,
                            uint32_t stream, bool growIndex) {
    package->time = time;
    package->type = tag->GetTagType();
    package->stream = stream;
    package->record.reset();
    CDataPackage* data = tag->GetData();
    package->data = data != nullptr ? data->FlattenPackage().str() : std::string();
    if (package->type == FLV_TAG_AUDIO) {
        package->data.erase(0, 1);
    } else if (package->type == FLV_TAG_VIDEO) {
        const uint8_t first = package->data.empty() ? 0 : static_cast<uint8_t>(package->data[0]);
        const uint8_t second =
            package->data.size() < 2 ? 0 : static_cast<uint8_t>(package->data[1]);
        package->data.erase(0, 5);
        const bool key = (first >> 4) == 1;
        if (key && (first & 0x0F) == kCodecAvc && second == 0) {
            package->type = kPackageAvcConfig;
        } else if (key) {
            package->type = kPackageKeyFrame;
            if (m_bStepMode) {
                m_bKeyFirst = false;
            }
        } else {
            package->type = kPackageFrame;
        }
        // The growing index takes key frames of the main stream only: its positions are
        // offsets in the main stream.
        const uint32_t streamTime = time - m_dwFlvStart;
        if (growIndex && key && stream == 1 && !m_bHaveAVIndex && m_pMulti == nullptr &&
            (m_keys.empty() || streamTime > m_dwLastKeyTimeStamp)) {
            QV_LOG(QV_LOG_STATE,
                   "CLocalPlayback::Assign, KEY TIMESTAMP=" << streamTime << this);
            m_dwLastKeyTimeStamp = streamTime;
            m_keys.push_back(
                {streamTime, m_currentTagPosition, package->type == kPackageAvcConfig});
        }
    }
}

bool CLocalPlayback::ReadSideFile(const std::string& name, std::string* bytes) const {
    FILE* file = fopen((m_strFolder + name).c_str(), "rbe");
    if (file == nullptr) {
        return false;
    }
    char buffer[65536];
    size_t count = 0;
    while ((count = fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes->append(buffer, count);
    }
    fclose(file);
    return true;
}

QvResult CLocalPlayback::DataChange(const XmlCommand& event, ReaderPackage* package) {
    if (event.record == nullptr) {
        QvAssertFailed("localplayback.cpp", __LINE__, "dt.m_dataInfo");
        return QV_ERROR_WRONG_STATUS;
    }
    QV_LOG(QV_LOG_STATE, "CLocalPlayback::DataChange, data type=" << event.record->kind
                                                                  << ", timestamp="
                                                                  << event.start << this);
    package->time = event.start;
    package->type = kPackageModule;
    package->stream = 1;
    package->data.clear();
    package->record = event.record->Clone();
    const uint32_t kind = event.record->kind;
    if (kind == kXmlPhoto || (kind == kXmlPage && m_bMergeMode)) {
        if (!ReadSideFile(event.text, &package->data)) {
            QV_LOG(QV_LOG_WARN, "CLocalPlayback::GetPageData, can't find the swf file="
                                    << event.text.c_str() << this);
        }
    }
    return QV_OK;
}

QvResult CLocalPlayback::GetNextPagePackage(ReaderPackage* package, uint32_t latestTime) {
    if (m_pages.empty() || m_pages.front().time > latestTime) {
        return QV_ERROR_FAILURE;
    }
    const PageEntry entry = m_pages.front();
    m_pages.erase(m_pages.begin());
    auto record = std::make_unique<XmlPageFileRecord>();
    if (!ReadSideFile(entry.name, &record->text)) {
        QV_LOG(QV_LOG_WARN, "CLocalPlayback::GetNextPagePackage, can't find the file="
                                << entry.name.c_str() << this);
        return QV_ERROR_FAILURE;
    }
    record->value = entry.blockId;
    record->fileHandle = entry.fileHandle;
    package->time = entry.time;
    package->type = kPackageModule;
    package->stream = 1;
    package->data.clear();
    package->record = std::move(record);
    QV_LOG(QV_LOG_INFO, "CLocalPlayback::GetNextPagePackage, filehandle="
                            << entry.fileHandle << ", blockid=" << entry.blockId
                            << " filename=" << entry.name.c_str() << this);
    return QV_OK;
}
