// CSTDFLVRecorder: lifecycle, time line and pauses, audio and video (to CRecordMedia, with the
// split recording's segment changes in CRecordSegments), module data (to CRecordDataWriter) and
// the index (to CRecordIndex).
#include "flash/flv/stdflvrecorder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/homepath.h"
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

uint32_t CSTDFLVRecorder::Random() const {
    if (m_clock.random) {
        return m_clock.random();
    }
    srand(static_cast<unsigned>(Now()));
    return static_cast<uint32_t>(rand());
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
    m_storedBytes = 0;
    m_dwASStartTime = m_dwAsFps = kNone;
    m_dwBackwardStep = 1;
    m_bNoVideo = true;
    m_bASStarted = false;
    m_tStartTime = m_tLastIndexSave = Now();
    m_index.Reset();
    m_dwLastVideoFrameTime = 0;
}

// QV_OK while a writer is open and the recording is not paused; otherwise the failure, asserted
// at the caller's `line`.
QvResult CSTDFLVRecorder::ReadyToRecord(int line) const {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    if (!m_media.HasWriter()) {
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
    if (m_media.HasWriter()) {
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

    m_media.Reset(audioFormat, width, height);
    m_wLastVideoWidth = width;
    m_wLastVideoHeight = height;
    ResetState();
    m_strConfID = confID;
    m_strId = id;
    CRecordSegments::Hooks segmentHooks;
    segmentHooks.flushIndex = [this] { FlushIndex(); };
    segmentHooks.random = [this] { return Random(); };
    segmentHooks.tick = [this] { return Tick(); };
    segmentHooks.video = [this] { return RunningVideo(); };
    m_segments.Reset(splitMinutes, m_strRecordFolder, std::move(segmentHooks));
    const bool split = m_segments.Enabled();
    CRecordDataWriter::Hooks hooks;
    if (split) {
        hooks.displayChanged = [this] { m_segments.WriteContentEvent(m_dwLastTime); };
        hooks.singleEvent = [this](const std::string& xml) {
            m_segments.AddSingleEvent(m_dwLastTime, xml);
        };
    }
    m_data.Reset(m_strRecordFolder, split, std::move(hooks));
    if (split) {
        const QvResult rv = m_segments.SaveAnotherRecordFile(m_dwLastTime, false);
        if (rv != QV_OK) {
            m_media.Drop();
            m_segments.Abandon();
        }
        return rv;
    }
    return OpenMedia();
}

QvResult CSTDFLVRecorder::OpenMedia() {
    const QvResult rv = m_media.Open(m_strMediaPath, 0, "CSTDFLVRecorder::Start");
    if (rv != QV_OK) {
        m_media.Drop();
        return rv;
    }
    // A configuration stored later (before the first key frame) clears this again.
    m_media.SetConfigWritten(true);
    return QV_OK;
}

QvResult CSTDFLVRecorder::Stop() {
    if (!m_media.HasWriter()) {
        return QV_ERROR_WRONG_STATUS;
    }
    QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::Stop" << this);
    if (m_segments.Enabled()) {
        m_segments.SaveAnotherRecordFile(m_dwLastTime, true);
    } else {
        const int64_t length = m_media.Tell();
        m_storedBytes += length > 0 ? static_cast<uint64_t>(length) : 0;
        const uint32_t duration =
            m_dwLastMediaTime > m_dwStartAVTime ? (m_dwLastMediaTime - m_dwStartAVTime) / 1000 : 0;
        m_media.RewriteMetaData(duration);
        m_media.Close();
    }
    WriteDocumentModule(true);
    // The final index closes a share still running.
    if (m_bASStarted) {
        AsStop();
    }
    WriteDataIndex(true);
    m_media.Drop();
    m_media.ForgetConfig();
    m_index.ClearAnimations();
    return QV_OK;
}

void CSTDFLVRecorder::FlushIndex() {
    m_tLastIndexSave = Now();
    WriteDocumentModule(false);
    WriteDataIndex(false);
    m_index.ResetModule(CRecordIndex::kModDocument);
    m_index.ResetModule(CRecordIndex::kModAnimation);
    m_media.Flush();
}

QvResult CSTDFLVRecorder::Pause(uint32_t bPlay, uint32_t dwTimeStamp) {
    if (!OnOwnerThread()) {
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
        m_media.NeedKeyFrame();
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
    if (!m_segments.Enabled() && Now() >= m_tLastIndexSave + kCheckpointSeconds) {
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
    if (m_segments.Enabled()) {
        m_segments.CheckSegmentAtAudio(m_dwLastTime, m_dwLastVideoFrameTime);
    }
    return m_media.WriteAudio(m_dwLastTime, data);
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
    if (!m_media.HasConfig() || frameType == 0) {
        return QV_ERROR_WRONG_STATUS;
    }
    if (m_segments.Enabled() && m_data.AnnotationPending()) {
        m_segments.WriteContentEvent(m_dwLastTime);
    }
    if (frameType == 1) {
        if (m_bNoVideo && !m_bASStarted) {
            m_bNoVideo = false;
            if (m_dwLastTime != 0 || m_data.CurrentPage() == kNone) {
                m_segments.MarkVideoChange(m_dwLastTime);
            }
        }
        bool firstKeyOfShare = false;
        if (m_bASStarted && m_dwASStartTime == kNone) {
            m_dwASStartTime = m_dwLastTime;
            firstKeyOfShare = true;
        }
        if (m_segments.Enabled()) {
            m_segments.CheckSegmentAtKey(m_dwLastTime, firstKeyOfShare);
        }
        QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::RecordRawAVC, get key, m_dwStartAVTime="
                                << m_dwStartAVTime << ", dwTimeStamp=" << dwTimeStamp << this);
        return WriteVideoFrame(data, true);
    }
    if (!m_media.KeySeen()) {
        QV_LOG(QV_LOG_WARN, "CSTDFLVRecorder::RecordRawAVC, still not get the key" << this);
        return QV_ERROR_WRONG_STATUS;
    }
    return WriteVideoFrame(data, false);
}

QvResult CSTDFLVRecorder::WriteVideoFrame(CDataPackage* data, bool key) {
    if (!key) {
        return m_media.WriteInterFrame(m_dwLastTime, data);
    }
    m_data.EndPhotoAt(m_dwLastTime);
    int64_t position = 0;
    bool isConfig = false;
    // A split recording writes the sequence header once a segment; one file every half minute.
    const QvResult rv =
        m_media.WriteKeyFrame(m_dwLastTime, data, !m_segments.Enabled(), &position, &isConfig);
    if (rv != QV_OK) {
        return rv;
    }
    // The index stores 32-bit offsets: a key frame beyond 4 GB is found by scanning instead.
    if (m_segments.Enabled() && m_segments.HasEventLog()) {
        if (position >= 0 && position <= 0xFFFFFFFFll) {
            m_segments.AddVideoKey(m_dwLastTime, static_cast<uint32_t>(position), isConfig);
        }
    } else if (position >= 0 && position <= 0xFFFFFFFFll) {
        char text[128];
        snprintf(text, sizeof text, "<videokey timestamp=\"%.3f\" filepos = \"%u\" isconfig=\"%u\"/>",
                 m_dwLastTime * 0.001, static_cast<uint32_t>(position), isConfig ? 1u : 0u);
        m_index.Text(CRecordIndex::kModVideoKey) += text;
    }
    return QV_OK;
}

QvResult CSTDFLVRecorder::SetAVCConfigure(CDataPackage* data) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    const std::string record = data == nullptr ? std::string() : data->FlattenPackage().str();
    QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::SetAVCConfigure, data len="
                            << static_cast<unsigned long long>(record.size()) << this);
    m_media.SetConfig(record);
    return QV_OK;
}

QvResult CSTDFLVRecorder::SetVideoParameters(uint16_t width, uint16_t height, uint16_t fps) {
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    QV_LOG(QV_LOG_INFO, "CSTDFLVRecorder::SetVideoParameters, dwWidth="
                            << width << ", dwHeight=" << height << ", dwFPS=" << fps << this);
    if (m_bASStarted) {
        QvAssertFailed("stdflvrecorder.cpp", __LINE__, "!m_bASStarted");
        return QV_ERROR_WRONG_STATUS;
    }
    if (m_bNoVideo) {
        m_media.SetVideoSize(width, height);
        m_wLastVideoWidth = width;
        m_wLastVideoHeight = height;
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
    if (m_segments.Enabled()) {
        m_segments.MarkVideoChange(m_dwLastTime);
    }
    m_wLastVideoWidth = width;
    m_wLastVideoHeight = height;
    return QV_OK;
}

QvResult CSTDFLVRecorder::AsStart(uint16_t width, uint16_t height, uint16_t fps) {
    if (!OnOwnerThread()) {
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
        m_media.SetVideoSize(width, height);
        m_wLastVideoWidth = width;
        m_wLastVideoHeight = height;
    }
    m_dwAsWidth = width;
    m_dwAsHeight = height;
    m_dwAsFps = fps;
    m_bASStarted = true;
    m_dwASStartTime = kNone;
    if (m_segments.Enabled()) {
        m_segments.SegmentOnShareChange(m_dwLastTime, true);
    }
    return QV_OK;
}

QvResult CSTDFLVRecorder::AsStop() {
    if (!OnOwnerThread()) {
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
        if (m_segments.Enabled()) {
            m_segments.SegmentOnShareChange(m_dwLastTime, false);
        }
        return QV_OK;
    }
    m_bASStarted = false;
    m_dwAsFps = kNone;
    return QV_OK;
}

CRecordSegments::RunningVideo CSTDFLVRecorder::RunningVideo() const {
    CRecordSegments::RunningVideo video;
    video.sharing = m_bASStarted;
    video.width = m_bASStarted ? m_dwAsWidth : m_wLastVideoWidth;
    video.height = m_bASStarted ? m_dwAsHeight : m_wLastVideoHeight;
    return video;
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
    if (!OnOwnerThread()) {
        return QV_ERROR_THREAD_NOT_MATCH;
    }
    return m_data.UpdatePageInfo(documentId, pageId, text, kind);
}

QvResult CSTDFLVRecorder::WriteData(const std::string& fileName, const std::string& content) {
    if (!OnOwnerThread()) {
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
    header.storage = m_storedBytes + m_segments.StoredBytes() + m_data.StoredBytes();
    if (m_media.HasWriter() && !final) {
        const int64_t length = m_media.Tell();
        header.storage += length > 0 ? static_cast<uint64_t>(length) : 0;
    }
    header.split = m_segments.Enabled();
    header.noVideo = m_bNoVideo;
    header.videoHeight = m_media.VideoHeight();
    header.videoWidth = m_media.VideoWidth();
    header.audioCodec = m_media.AudioCodec();
    header.mediaName = MediaName();
    header.flvStart = m_dwStartAVTime - m_dwStartTime;
    header.flvStop = m_dwLastMediaTime >= m_dwStartTime ? m_dwLastMediaTime - m_dwStartTime : 0;
    m_index.WriteIndex(m_strIndexPath, m_strLiveTextPath, header, final, m_bASStarted);
}

