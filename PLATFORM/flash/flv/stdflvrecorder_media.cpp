// CSTDFLVRecorder's audio and video: MP3 frames, AVC frames and their configuration, the video
// size and screen sharing's start and stop, into the media file (see stdflvrecorder.h).
#include "flash/flv/stdflvrecorder.h"

#include "flash/flv/qvflvtag.h"
#include "qvbase/logwrapper.h"

namespace {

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

}  // namespace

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
