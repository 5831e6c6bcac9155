// CSTDFLVRecorder: lifecycle, time line and pauses, module data (to CRecordDataWriter) and the
// index (to CRecordIndex). Audio and video sit in stdflvrecorder_media.cpp, split recording in
// stdflvrecorder_segments.cpp.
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

