// CSTDFLVRecorder: lifecycle, time line, audio and video, and the files of split recording;
// module data goes to CRecordDataWriter, the index to CRecordIndex.
#include "flash/flv/stdflvrecorder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/homepath.h"
#include "flash/flv/qvflvtag.h"
#include "qvbase/logwrapper.h"
#include "qvbase/timevalue.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// Wraps `bytes` (borrowed for the call) as a package.
struct BorrowedPackage {
    explicit BorrowedPackage(std::string& bytes)
        : package(static_cast<uint32_t>(bytes.size()), bytes.data(), CDataPackage::DONT_DELETE,
                  static_cast<uint32_t>(bytes.size())) {}
    CDataPackage package;
};

std::string Flatten(CDataPackage* data) {
    return data == nullptr ? std::string() : data->FlattenPackage().str();
}

// "\" separators of callers become "/".
std::string NormalizeSeparators(std::string path) {
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return path;
}

}  // namespace

CSTDFLVRecorder::CSTDFLVRecorder() = default;

CSTDFLVRecorder::~CSTDFLVRecorder() {
    Stop();
}

void CSTDFLVRecorder::SetClockForTesting(RecorderClock clock) {
    m_clock = std::move(clock);
}

int64_t CSTDFLVRecorder::Now() const {
    return m_clock.wallSeconds ? m_clock.wallSeconds() : static_cast<int64_t>(time(nullptr));
}

uint32_t CSTDFLVRecorder::Tick() const {
    return m_clock.tickMs ? m_clock.tickMs() : CTimeValueWrapper::GetTickCount();
}

uint32_t CSTDFLVRecorder::Relative(uint32_t dwTimeStamp, const char* caller) const {
    const uint64_t base = static_cast<uint64_t>(m_dwStartTime) + m_dwPauseTimeInterval;
    if (dwTimeStamp < base) {
        QV_LOG(QV_LOG_INFO, caller << ", dwTimeStamp=" << dwTimeStamp << ", m_dwStartTime="
                                   << m_dwStartTime << ", m_dwPauseTimeInterval="
                                   << m_dwPauseTimeInterval << this);
        return 0;
    }
    return static_cast<uint32_t>(dwTimeStamp - base);
}

void CSTDFLVRecorder::ResetState() {
    m_dwStartTime = m_dwStartAVTime = m_dwLastMediaTime = m_dwLastAudioTime = m_dwLastTime = 0;
    m_dwPauseTimeStamp = m_dwPauseTimeInterval = 0;
    m_bKeySeen = false;
    m_storedBytes = 0;
    m_dwConfigWrittenTime = 0;
    m_dwASStartTime = m_dwAsFps = kNone;
    m_dwBackwardStep = 1;
    m_bNoVideo = true;
    m_bASStarted = false;
    m_avcConfig.clear();
    m_tStartTime = m_tLastIndexSave = Now();
    m_index.Reset();
    m_dwLastVideoFrameTime = 0;
}

// QV_OK while a writer is open and the recording is not paused; otherwise the failure, asserted
// at the caller's `line`.
QvResult CSTDFLVRecorder::ReadyToRecord(int line) const {
    if (!OnOwnerThread("Record")) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (!m_pWriter) {
        QvAssertFailed("stdflvrecorder.cpp", line, "m_pWriter");
        return QV_ERROR_NOT_INITIALIZED;
    }
    if (m_dwPauseTimeStamp != 0) {
        QvAssertFailed("stdflvrecorder.cpp", line, "m_dwPauseTimeStamp == 0");
        return QV_ERROR_WRONG_STATUS;
    }
    return QV_OK;
}

QvResult CSTDFLVRecorder::Start(const std::string& confID, const std::string& id,
                                const std::string& fileName, uint16_t width, uint16_t height,
                                const AudioFormat& audioFormat, uint32_t useRecordHome,
                                uint32_t splitMinutes) {
    if (fileName.empty()) {
        return QV_ERROR_INVALID_ARG;
    }
    if (m_pWriter) {
        return QV_ERROR_WRONG_STATUS;
    }
    m_owner.Bind();  // the recording's thread from now on
    QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::Start, confID=" << confID.c_str()
                                                         << ", strRecordFileName="
                                                         << fileName.c_str() << this);
    m_bUseRecordHome = useRecordHome;
    std::string fullName = NormalizeSeparators(fileName);
    if (fullName[0] != '/' && useRecordHome != 0) {
        fullName = NormalizeSeparators(GetHomePath(0)) + fullName;
    }
    const size_t slash = fullName.rfind('/');
    m_strRecordFolder = slash == std::string::npos ? std::string("./")
                                                   : fullName.substr(0, slash + 1);
    m_strMediaName = slash == std::string::npos ? fullName : fullName.substr(slash + 1);
    std::error_code error;
    std::filesystem::create_directories(m_strRecordFolder, error);
    if (error) {
        QV_LOG(QV_LOG_WARN, "CSTDFLVRecorder::Start, can't make the folder="
                                << m_strRecordFolder.c_str() << ", errno=" << error.value()
                                << this);
    }
    const size_t xmlInName = m_strMediaName.find(".xml");
    if (xmlInName != std::string::npos) {
        m_strMediaName.replace(xmlInName, 4, ".flv");
    }
    const size_t xmlInPath = fullName.find(".xml");
    if (xmlInPath != std::string::npos) {
        m_strIndexPath = fullName;
        m_strMediaPath = fullName;
        m_strMediaPath.replace(xmlInPath, 4, ".flv");
    } else {
        m_strMediaPath = fullName;
        m_strIndexPath = fullName.substr(0, fullName.size() >= 3 ? fullName.size() - 3 : 0) + "xml";
    }
    m_strLiveTextPath = m_strRecordFolder + "livetext.xml";

    m_audioTagHeader = MakeAudioTagHeader(audioFormat.codecId, audioFormat.rateIndex,
                                          audioFormat.is8Bit, audioFormat.isMono);
    m_dwAudioCodec = audioFormat.codecId;
    m_dwVideoWidth = m_wLastVideoWidth = width;
    m_dwVideoHeight = m_wLastVideoHeight = height;
    ResetState();
    m_strConfID = confID;
    m_strId = id;
    m_bSplit = splitMinutes != 0;
    m_split.Reset(splitMinutes);
    CRecordDataWriter::Hooks hooks;
    if (m_bSplit) {
        hooks.displayChanged = [this] { WriteContentEvent(false); };
        hooks.singleEvent = [this](const std::string& xml) {
            m_split.AddSingleEvent(m_dwLastTime, xml);
        };
    }
    m_data.Reset(m_strRecordFolder, m_bSplit, std::move(hooks));
    if (m_bSplit) {
        m_splitAudio = audioFormat;
        const QvResult rv = SaveAnotherRecordFile(false);
        if (rv != QV_OK) {
            m_pWriter.reset();
            m_split.CloseEventLog();
        }
        return rv;
    }
    return OpenMedia();
}

QvResult CSTDFLVRecorder::OpenMedia() {
    m_pWriter = std::make_unique<CFlvWriter>();
    QvResult rv = m_pWriter->Init(m_strMediaPath, 0);
    if (rv != QV_OK) {
        QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::Start, can't open the file, strFullFileName="
                                << m_strMediaPath.c_str() << ", rv =" << rv << this);
        m_pWriter.reset();
        return rv;
    }
    rv = m_pWriter->WriteMetaData(0, m_dwVideoWidth, m_dwVideoHeight, 0, 0, 7, 0, 0.0,
                                  m_dwAudioCodec, &m_metaDataPosition, &m_metaDataSize, true);
    if (rv != QV_OK) {
        m_pWriter.reset();
        return rv;
    }
    // A configuration stored later (before the first key frame) clears this again.
    m_bConfigWritten = true;
    m_mediaFilePosition = m_metaDataPosition + m_metaDataSize;
    return QV_OK;
}

QvResult CSTDFLVRecorder::Stop() {
    if (!m_pWriter) {
        return QV_ERROR_WRONG_STATUS;
    }
    QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::Stop" << this);
    if (m_bSplit) {
        SaveAnotherRecordFile(true);
    } else {
        const int64_t length = m_pWriter->Tell();
        m_storedBytes += length > 0 ? static_cast<uint64_t>(length) : 0;
        RewriteMetaData();
        m_pWriter->Close();
    }
    WriteDocumentModule(true);
    // The final index closes a share still running.
    if (m_bASStarted) {
        AsStop();
    }
    WriteDataIndex(true);
    m_pWriter.reset();
    m_avcConfig.clear();
    m_index.ClearAnimations();
    return QV_OK;
}

void CSTDFLVRecorder::RewriteMetaData() {
    if (m_pWriter->Seek(m_metaDataPosition, 0) != QV_OK) {
        return;
    }
    // A segment's length is taken on the recording's own time line at both ends (the sender's
    // clock would count the pauses before the segment and its start offset).
    uint32_t duration = 0;
    if (m_bSplit) {
        duration = (m_dwLastTime - m_split.SegmentStart()) / 1000;
    } else if (m_dwLastMediaTime > m_dwStartAVTime) {
        duration = (m_dwLastMediaTime - m_dwStartAVTime) / 1000;
    }
    uint32_t size = 0;
    m_pWriter->WriteMetaData(duration, m_dwVideoWidth, m_dwVideoHeight, 0, 0, 7, 0, 0.0,
                             m_dwAudioCodec, nullptr, &size, true);
    m_pWriter->Seek(0, 2);
}

void CSTDFLVRecorder::FlushIndex() {
    m_tLastIndexSave = Now();
    WriteDocumentModule(false);
    WriteDataIndex(false);
    m_index.ResetModule(CRecordIndex::kModDocument);
    m_index.ResetModule(CRecordIndex::kModAnimation);
    if (m_pWriter) {
        m_pWriter->Flush();
    }
}

QvResult CSTDFLVRecorder::Pause(uint32_t bPlay, uint32_t dwTimeStamp) {
    if (!OnOwnerThread("Pause")) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (dwTimeStamp == 0) {
        dwTimeStamp = Tick();
    }
    QV_LOG(QV_LOG_INFO,
           "CSTDFLVRecorder::Pause, bPlay=" << bPlay << ", dwTimeStamp=" << dwTimeStamp << this);
    if (bPlay != 0) {
        if (m_dwPauseTimeStamp == 0) {
            return QV_ERROR_WRONG_STATUS;
        }
        if (m_dwStartAVTime != 0) {
            m_dwPauseTimeInterval += dwTimeStamp - m_dwPauseTimeStamp;
        }
        m_dwPauseTimeStamp = 0;
        m_bKeySeen = false;
        m_index.EndPause(Now());
        return QV_OK;
    }
    if (m_dwPauseTimeStamp != 0) {
        return QV_ERROR_WRONG_STATUS;
    }
    m_dwPauseTimeStamp = dwTimeStamp;
    m_index.BeginPause(Now());
    QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::Pause, m_dwPauseTimeStamp=" << m_dwPauseTimeStamp
                                                                      << this);
    return QV_OK;
}

QvResult CSTDFLVRecorder::RecordRawMP3(uint32_t dwTimeStamp, CDataPackage* data,
                                       uint32_t header) {
    if (const QvResult ready = ReadyToRecord(__LINE__); ready != QV_OK) {
        return ready;
    }
    if (!m_bSplit && Now() >= m_tLastIndexSave + kCheckpointSeconds) {
        FlushIndex();
    }
    if (m_dwStartTime == 0) {
        if (header != 0) {
            return QV_OK;
        }
        m_dwStartTime = dwTimeStamp;
    } else if (header != 0) {
        QvAssertFailed("stdflvrecorder.cpp", __LINE__, "FALSE");
        return QV_ERROR_WRONG_STATUS;
    }
    if (m_dwStartAVTime == 0) {
        m_dwStartAVTime = dwTimeStamp;
    }
    uint32_t used = dwTimeStamp;
    if (m_dwLastAudioTime == 0) {
        m_dwLastAudioTime = dwTimeStamp;
        QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::RecordRawMP3, begin get audio, dwTimeStamp="
                                << dwTimeStamp << this);
    } else if (dwTimeStamp < m_dwLastAudioTime) {
        used = m_dwLastAudioTime + m_dwBackwardStep;
    }
    const uint32_t relative = Relative(used, "CSTDFLVRecorder::RecordRawMP3");
    if (relative >= m_dwLastTime) {
        m_dwLastAudioTime = used;
        m_dwLastTime = relative;
    } else {
        m_dwLastAudioTime = m_dwStartTime + m_dwLastTime + m_dwPauseTimeInterval;
        QV_LOG(QV_LOG_WARN, "CSTDFLVRecorder::RecordRawMP3, dwTimeStamp="
                                << dwTimeStamp << ", m_dwLastAudioTime=" << m_dwLastAudioTime
                                << ", dwLastTime=" << relative << ", m_dwLastTime="
                                << m_dwLastTime << this);
    }
    m_dwLastMediaTime = m_dwLastAudioTime - m_dwPauseTimeInterval;
    if (m_bSplit) {
        CheckSegmentAtAudio();
    }

    std::string body(1, static_cast<char>(m_audioTagHeader));
    body += Flatten(data);
    BorrowedPackage payload(body);
    const QvResult rv = m_pWriter->WriteAudioTag(m_dwLastTime, &payload.package, 0, nullptr);
    m_mediaFilePosition = m_pWriter->Tell();
    return rv;
}

QvResult CSTDFLVRecorder::RecordRawAVC(uint32_t dwTimeStamp, CDataPackage* data,
                                       uint32_t frameType) {
    if (const QvResult ready = ReadyToRecord(__LINE__); ready != QV_OK) {
        return ready;
    }
    if (m_dwStartTime == 0) {
        m_dwStartTime = dwTimeStamp;
    }
    m_dwLastMediaTime = dwTimeStamp - m_dwPauseTimeInterval;
    if (m_dwStartAVTime == 0) {
        m_dwStartAVTime = dwTimeStamp;
    }
    const uint32_t relative = Relative(dwTimeStamp, "CSTDFLVRecorder::RecordRawAVC");
    if (relative >= m_dwLastTime) {
        m_dwLastTime = relative;
    } else {
        QV_LOG(QV_LOG_WARN, "CSTDFLVRecorder::RecordRawAVC, dwTimeStamp="
                                << dwTimeStamp << ", m_dwLastTime=" << m_dwLastTime
                                << ", dwLastTime=" << relative << ", m_dwStartTime="
                                << m_dwStartTime << this);
    }
    m_dwLastVideoFrameTime = m_dwLastTime;
    if (m_avcConfig.empty() || frameType == 0) {
        return QV_ERROR_WRONG_STATUS;
    }
    if (m_bSplit && m_data.AnnotationPending()) {
        WriteContentEvent(false);
    }
    if (frameType == 1) {
        if (m_bNoVideo && !m_bASStarted) {
            m_bNoVideo = false;
            if (m_dwLastTime != 0 || m_data.CurrentPage() == kNone) {
                m_split.MarkVideoChange(m_dwLastTime);
            }
        }
        bool firstKeyOfShare = false;
        if (m_bASStarted && m_dwASStartTime == kNone) {
            m_dwASStartTime = m_dwLastTime;
            firstKeyOfShare = true;
        }
        if (m_bSplit) {
            CheckSegmentAtKey(firstKeyOfShare);
        }
        m_bKeySeen = true;
        QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::RecordRawAVC, get key, m_dwStartAVTime="
                                << m_dwStartAVTime << ", dwTimeStamp=" << dwTimeStamp << this);
        return WriteVideoFrame(data, true);
    }
    if (!m_bKeySeen) {
        QV_LOG(QV_LOG_WARN, "CSTDFLVRecorder::RecordRawAVC, still not get the key" << this);
        return QV_ERROR_WRONG_STATUS;
    }
    return WriteVideoFrame(data, false);
}

QvResult CSTDFLVRecorder::WriteVideoFrame(CDataPackage* data, bool key) {
    static const char kKeyHeader[] = {0x17, 0x01, 0, 0, 0};
    static const char kInterHeader[] = {0x27, 0x01, 0, 0, 0};
    std::string body(key ? kKeyHeader : kInterHeader, 5);
    body += Flatten(data);
    if (!key) {
        BorrowedPackage payload(body);
        const QvResult rv = m_pWriter->WriteVideoTag(m_dwLastTime, &payload.package, 0, nullptr);
        m_mediaFilePosition = m_pWriter->Tell();
        return rv;
    }
    m_data.EndPhotoAt(m_dwLastTime);
    const int64_t position = m_pWriter->Tell();
    if (!m_bSplit && m_bConfigWritten && m_dwLastTime - m_dwConfigWrittenTime >= kConfigRepeatMs) {
        m_bConfigWritten = false;
    }
    uint32_t isConfig = 0;
    if (!m_bConfigWritten) {
        BorrowedPackage config(m_avcConfig);
        const QvResult rv = m_pWriter->WriteVideoTag(m_dwLastTime, &config.package, 0, nullptr);
        if (rv != QV_OK) {
            return rv;
        }
        m_bConfigWritten = true;
        m_dwConfigWrittenTime = m_dwLastTime;
        isConfig = 1;
    }
    BorrowedPackage payload(body);
    const QvResult rv = m_pWriter->WriteVideoTag(m_dwLastTime, &payload.package, 0, nullptr);
    m_mediaFilePosition = m_pWriter->Tell();
    if (rv != QV_OK) {
        return rv;
    }
    // The index stores 32-bit offsets: a key frame beyond 4 GB is found by scanning instead.
    if (m_bSplit && m_split.HasEventLog()) {
        if (position >= 0 && position <= 0xFFFFFFFFll) {
            m_split.AddVideoKey(m_dwLastTime, static_cast<uint32_t>(position), isConfig != 0);
        }
    } else if (position >= 0 && position <= 0xFFFFFFFFll) {
        char text[128];
        snprintf(text, sizeof text, "<videokey timestamp=\"%.3f\" filepos = \"%u\" isconfig=\"%u\"/>",
                 m_dwLastTime * 0.001, static_cast<uint32_t>(position), isConfig);
        m_index.Text(CRecordIndex::kModVideoKey) += text;
    }
    return QV_OK;
}

QvResult CSTDFLVRecorder::SetAVCConfigure(CDataPackage* data) {
    if (!OnOwnerThread("SetAVCConfigure")) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    const std::string record = Flatten(data);
    QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::SetAVCConfigure, data len="
                            << static_cast<unsigned long long>(record.size()) << this);
    if (m_avcConfig.size() >= 5 && m_avcConfig.compare(5, std::string::npos, record) == 0) {
        return QV_OK;
    }
    static const char kConfigHeader[] = {0x17, 0x00, 0, 0, 0};
    m_avcConfig.assign(kConfigHeader, 5).append(record);
    m_bConfigWritten = false;
    return QV_OK;
}

QvResult CSTDFLVRecorder::SetVideoParameters(uint16_t width, uint16_t height, uint16_t fps) {
    if (!OnOwnerThread("SetVideoParameters")) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::SetVideoParameters, dwWidth="
                            << width << ", dwHeight=" << height << ", dwFPS=" << fps << this);
    if (m_bASStarted) {
        QvAssertFailed("stdflvrecorder.cpp", __LINE__, "!m_bASStarted");
        return QV_ERROR_WRONG_STATUS;
    }
    if (m_bNoVideo) {
        m_dwVideoWidth = m_wLastVideoWidth = width;
        m_dwVideoHeight = m_wLastVideoHeight = height;
        return QV_OK;
    }
    if (width == m_wLastVideoWidth && height == m_wLastVideoHeight) {
        return QV_OK;
    }
    char text[128];
    snprintf(text, sizeof text,
             "<videoparam timestamp=\"%.3f\" width=\"%u\" height=\"%u\" fps=\"%u\" />",
             m_dwLastTime * 0.001, unsigned{width}, unsigned{height}, unsigned{fps});
    m_index.Text(CRecordIndex::kModVideoParam) += text;
    if (m_bSplit) {
        m_split.MarkVideoChange(m_dwLastTime);
    }
    m_wLastVideoWidth = width;
    m_wLastVideoHeight = height;
    return QV_OK;
}

QvResult CSTDFLVRecorder::AsStart(uint16_t width, uint16_t height, uint16_t fps) {
    if (!OnOwnerThread("AsStart")) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::AsStart, dwWidth=" << width << ", dwHeight=" << height
                                                             << ", dwFPs=" << fps << this);
    if (m_bASStarted) {
        if (m_dwAsWidth == width && m_dwAsHeight == height && m_dwAsFps == fps) {
            QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::AsStart, same parameters, return" << this);
            return QV_OK;
        }
        AsStop();
    }
    if (m_bNoVideo) {
        m_dwVideoWidth = m_wLastVideoWidth = width;
        m_dwVideoHeight = m_wLastVideoHeight = height;
    }
    m_dwAsWidth = width;
    m_dwAsHeight = height;
    m_dwAsFps = fps;
    m_bASStarted = true;
    m_dwASStartTime = kNone;
    if (m_bSplit) {
        SegmentOnShareChange(true);
    }
    return QV_OK;
}

QvResult CSTDFLVRecorder::AsStop() {
    if (!OnOwnerThread("AsStop")) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::AsStop, m_bASStarted="
                            << static_cast<int>(m_bASStarted) << ", m_dwASStartTime="
                            << m_dwASStartTime << ", m_dwLastTime=" << m_dwLastTime << this);
    if (m_bASStarted && m_dwASStartTime != kNone) {
        char text[256];
        snprintf(text, sizeof text,
                 "<screen width=\"%u\" height=\"%u\" fps=\"%u\" timestamp=\"%.3f\" "
                 "stop=\"%.3f\"/>",
                 m_dwAsWidth, m_dwAsHeight, m_dwAsFps, m_dwASStartTime * 0.001,
                 m_dwLastTime * 0.001);
        m_index.Text(CRecordIndex::kModAs) += text;
        m_bASStarted = false;
        m_dwAsFps = kNone;
        m_dwASStartTime = kNone;
        if (m_bSplit) {
            SegmentOnShareChange(false);
        }
        return QV_OK;
    }
    m_bASStarted = false;
    m_dwAsFps = kNone;
    return QV_OK;
}

QvResult CSTDFLVRecorder::RecordRawData(uint32_t dwTimeStamp, CDataPackage* data,
                                        const RecordDataInfo* info) {
    if (const QvResult ready = ReadyToRecord(__LINE__); ready != QV_OK) {
        return ready;
    }
    if (info == nullptr) {
        return QV_OK;
    }
    if (m_dwLastMediaTime == 0) {
        m_dwLastTime = 0;
    } else {
        if (m_dwStartTime == 0) {
            m_dwStartTime = dwTimeStamp;
        }
        const uint32_t relative = Relative(dwTimeStamp, "CSTDFLVRecorder::RecordRawData");
        if (relative > m_dwLastTime) {
            m_dwLastTime = relative;
        }
    }
    return m_data.Record(m_dwLastTime, data, *info);
}

QvResult CSTDFLVRecorder::UpdatePageInfo(uint32_t documentId, uint32_t pageId,
                                         const std::string& text, uint8_t kind) {
    if (!OnOwnerThread("UpdatePageInfo")) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    return m_data.UpdatePageInfo(documentId, pageId, text, kind);
}

QvResult CSTDFLVRecorder::WriteData(const std::string& fileName, const std::string& content) {
    if (!OnOwnerThread("WriteData")) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    return m_data.WriteData(fileName, content);
}

void CSTDFLVRecorder::WriteDocumentModule(bool final) {
    m_index.WriteDocumentModule(final, m_data.DocumentEndAt(m_dwLastTime));
}

void CSTDFLVRecorder::WriteDataIndex(bool final) {
    CRecordIndex::Header header;
    header.endTime = Now();
    if (m_dwStartAVTime < m_dwStartTime) {
        QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::WriteDataIndex, m_dwStartAVTime="
                                << m_dwStartAVTime << ", m_dwStartTime=" << m_dwStartTime
                                << this);
        m_dwStartAVTime = m_dwStartTime;
    }
    header.confID = m_strConfID;
    header.id = m_strId;
    header.startTime = m_tStartTime;
    header.lastTime = m_dwLastTime;
    header.storage = m_storedBytes + m_data.StoredBytes();
    if (m_pWriter && !final) {
        const int64_t length = m_pWriter->Tell();
        header.storage += length > 0 ? static_cast<uint64_t>(length) : 0;
    }
    header.split = m_bSplit;
    header.noVideo = m_bNoVideo;
    header.videoHeight = m_dwVideoHeight;
    header.videoWidth = m_dwVideoWidth;
    header.audioCodec = m_dwAudioCodec;
    header.mediaName = m_strMediaName;
    header.flvStart = m_dwStartAVTime - m_dwStartTime;
    header.flvStop = m_dwLastMediaTime >= m_dwStartTime ? m_dwLastMediaTime - m_dwStartTime : 0;
    m_index.WriteIndex(m_strIndexPath, m_strLiveTextPath, header, final, m_bASStarted);
}

QvResult CSTDFLVRecorder::SaveAnotherRecordFile(bool final) {
    if (m_pWriter) {
        const int64_t length = m_pWriter->Tell();
        if (length >= 0 && length < kKeptSegmentBytes && !final) {
            FlushIndex();
            return QV_OK;
        }
        if (length >= 0) {
            RewriteMetaData();
            m_pWriter->Close();
            if (m_split.HasEventLog() && !m_split.EventLogHasDump()) {
                WriteContentEvent(true);
            }
            const std::string events = m_split.TakeEvents();
            m_index.Text(CRecordIndex::kModMultiRecord) +=
                m_split.MultiRecordEntry(events, m_dwLastTime, m_strMediaName, length);
            m_storedBytes += static_cast<uint64_t>(length);
        }
        if (final) {
            m_pWriter.reset();
            m_split.CloseEventLog();
            return QV_OK;
        }
        FlushIndex();
    } else {
        m_pWriter = std::make_unique<CFlvWriter>();
    }
    uint32_t random = 0;
    if (m_clock.random) {
        random = m_clock.random();
    } else {
        srand(static_cast<unsigned>(Now()));
        random = static_cast<uint32_t>(rand());
    }
    m_strMediaName = m_split.NextSegmentName(random, [this] { return Tick(); });
    m_split.BeginSegment(m_dwLastTime);
    QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::SaveAnotherRecordFile, filename="
                            << m_strMediaName.c_str()
                            << ", m_dwRecordStartTime=" << m_split.SegmentStart() << this);
    m_strMediaPath = m_strRecordFolder + m_strMediaName;
    QvResult rv = m_pWriter->Init(m_strMediaPath, m_dwLastTime);
    if (rv != QV_OK) {
        QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::SaveAnotherRecordFile, can't open the file, "
                            "strFullFileName="
                                << m_strMediaPath.c_str() << ", rv =" << rv << this);
        return rv;
    }
    rv = m_pWriter->WriteMetaData(0, m_dwVideoWidth, m_dwVideoHeight, 0, 0, 7, 0, 0.0,
                                  m_splitAudio.codecId, &m_metaDataPosition, &m_metaDataSize,
                                  true);
    if (rv != QV_OK) {
        return rv;
    }
    m_mediaFilePosition = m_metaDataPosition + m_metaDataSize;
    m_split.OpenEventLog(m_dwLastTime);
    WriteContentEvent(false);
    // Video of the new segment begins with the sequence header and a key frame.
    m_bConfigWritten = false;
    m_bKeySeen = false;
    return QV_OK;
}

CSegmentSplitter::Display CSTDFLVRecorder::CurrentDisplay() const {
    CSegmentSplitter::Display display;
    if (m_data.CurrentDocument() != kNone && m_data.CurrentPage() != kNone) {
        display.hasPage = true;
        display.document = m_data.CurrentDocument();
        display.page = m_data.CurrentPage();
        display.step = m_data.StepCount();
    }
    const std::vector<CRecordIndex::PhotoRecord>& photos = m_index.Photos();
    if (m_bKeySeen) {
        display.video = m_bASStarted ? CSegmentSplitter::Display::kShare
                                     : CSegmentSplitter::Display::kCamera;
        display.width = m_bASStarted ? m_dwAsWidth : m_wLastVideoWidth;
        display.height = m_bASStarted ? m_dwAsHeight : m_wLastVideoHeight;
    } else if (m_data.PhotoShown() && !photos.empty()) {
        display.video = CSegmentSplitter::Display::kPhoto;
        display.width = photos.back().width;
        display.height = photos.back().height;
        display.photoFile = photos.back().fileName;
    }
    display.layout = m_data.CurrentLayout();
    display.annotationIds = m_data.AnnotationIds();
    return display;
}

void CSTDFLVRecorder::WriteContentEvent(bool final) {
    if (m_split.AddContentEvent(m_dwLastTime, CurrentDisplay(), final)) {
        m_data.ClearAnnotationMark();
    }
}

void CSTDFLVRecorder::CheckSegmentAtAudio() {
    if (m_data.AnnotationPending()) {
        WriteContentEvent(false);
    }
    if (m_split.DueAtAudio(m_dwLastTime, m_bKeySeen, m_dwLastVideoFrameTime,
                           m_pWriter->Tell())) {
        SaveAnotherRecordFile(false);
    }
}

void CSTDFLVRecorder::CheckSegmentAtKey(bool firstKeyOfShare) {
    // A page change just before the key frame follows it in the new segment.
    std::vector<CRecordIndex::DocPageRecord>& records = m_index.Records();
    if (!records.empty() && records.back().type == kRecordPage &&
        records.back().time <= m_dwLastTime && m_dwLastTime - records.back().time <= 1000) {
        records.back().time = m_dwLastTime + 1;
    }
    if (m_split.DueAtKey(m_dwLastTime, firstKeyOfShare, m_bKeySeen && m_bConfigWritten,
                         m_pWriter->Tell())) {
        SaveAnotherRecordFile(false);
    }
    if (m_split.VideoChangePending()) {
        WriteContentEvent(false);
    }
}

void CSTDFLVRecorder::SegmentOnShareChange(bool start) {
    switch (m_split.OnShareChange(m_dwLastTime, start)) {
        case CSegmentSplitter::kShareNewSegment:
            SaveAnotherRecordFile(false);
            break;
        case CSegmentSplitter::kShareMarkVideo:
            m_split.MarkVideoChange(m_dwLastTime);
            break;
        case CSegmentSplitter::kShareContentEvent:
            WriteContentEvent(false);
            break;
        case CSegmentSplitter::kShareIgnored:
            break;
    }
}
