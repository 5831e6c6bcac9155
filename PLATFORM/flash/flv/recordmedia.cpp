// CRecordMedia: the media file of a recording (see recordmedia.h).
#include "flash/flv/recordmedia.h"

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

void CRecordMedia::Reset(const AudioFormat& format, uint32_t width, uint32_t height) {
    m_audioTagHeader =
        MakeAudioTagHeader(format.codecId, format.rateIndex, format.is8Bit, format.isMono);
    m_dwAudioCodec = format.codecId;
    m_dwVideoWidth = width;
    m_dwVideoHeight = height;
    m_avcConfig.clear();
    m_bConfigWritten = false;
    m_dwConfigWrittenTime = 0;
    m_bKeySeen = false;
}

QvResult CRecordMedia::Open(const std::string& path, uint32_t startTime, const char* caller) {
    if (!m_pWriter) {
        m_pWriter = std::make_unique<CFlvWriter>();
    }
    QvResult rv = m_pWriter->Init(path, startTime);
    if (rv != QV_OK) {
        QV_LOG(QV_LOG_INFO, caller << ", can't open the file, strFullFileName=" << path.c_str()
                                   << ", rv =" << rv << this);
        return rv;
    }
    rv = m_pWriter->WriteMetaData(0, m_dwVideoWidth, m_dwVideoHeight, 0, 0, 7, 0, 0.0,
                                  m_dwAudioCodec, &m_metaDataPosition, &m_metaDataSize, true);
    if (rv != QV_OK) {
        return rv;
    }
    m_mediaFilePosition = m_metaDataPosition + m_metaDataSize;
    return QV_OK;
}

void CRecordMedia::RewriteMetaData(uint32_t duration) {
    if (m_pWriter->Seek(m_metaDataPosition, 0) != QV_OK) {
        return;
    }
    uint32_t size = 0;
    m_pWriter->WriteMetaData(duration, m_dwVideoWidth, m_dwVideoHeight, 0, 0, 7, 0, 0.0,
                             m_dwAudioCodec, nullptr, &size, true);
    m_pWriter->Seek(0, 2);
}

void CRecordMedia::Close() {
    m_pWriter->Close();
}

int64_t CRecordMedia::Tell() const {
    return m_pWriter ? m_pWriter->Tell() : -1;
}

void CRecordMedia::Flush() {
    if (m_pWriter) {
        m_pWriter->Flush();
    }
}

void CRecordMedia::SetVideoSize(uint32_t width, uint32_t height) {
    m_dwVideoWidth = width;
    m_dwVideoHeight = height;
}

QvResult CRecordMedia::WriteAudio(uint32_t time, CDataPackage* data) {
    std::string body(1, static_cast<char>(m_audioTagHeader));
    body += Flatten(data);
    BorrowedPackage payload(body);
    const QvResult rv = m_pWriter->WriteAudioTag(time, &payload.package, 0, nullptr);
    m_mediaFilePosition = m_pWriter->Tell();
    return rv;
}

QvResult CRecordMedia::WriteInterFrame(uint32_t time, CDataPackage* data) {
    static const char kInterHeader[] = {0x27, 0x01, 0, 0, 0};
    std::string body(kInterHeader, 5);
    body += Flatten(data);
    BorrowedPackage payload(body);
    const QvResult rv = m_pWriter->WriteVideoTag(time, &payload.package, 0, nullptr);
    m_mediaFilePosition = m_pWriter->Tell();
    return rv;
}

QvResult CRecordMedia::WriteKeyFrame(uint32_t time, CDataPackage* data, bool repeatConfig,
                                     int64_t* position, bool* isConfig) {
    m_bKeySeen = true;
    static const char kKeyHeader[] = {0x17, 0x01, 0, 0, 0};
    std::string body(kKeyHeader, 5);
    body += Flatten(data);
    *position = m_pWriter->Tell();
    *isConfig = false;
    if (repeatConfig && m_bConfigWritten && time - m_dwConfigWrittenTime >= kConfigRepeatMs) {
        m_bConfigWritten = false;
    }
    if (!m_bConfigWritten) {
        BorrowedPackage config(m_avcConfig);
        const QvResult rv = m_pWriter->WriteVideoTag(time, &config.package, 0, nullptr);
        if (rv != QV_OK) {
            return rv;
        }
        m_bConfigWritten = true;
        m_dwConfigWrittenTime = time;
        *isConfig = true;
    }
    BorrowedPackage payload(body);
    const QvResult rv = m_pWriter->WriteVideoTag(time, &payload.package, 0, nullptr);
    m_mediaFilePosition = m_pWriter->Tell();
    return rv;
}

void CRecordMedia::SetConfig(const std::string& record) {
    if (m_avcConfig.size() >= 5 && m_avcConfig.compare(5, std::string::npos, record) == 0) {
        return;
    }
    static const char kConfigHeader[] = {0x17, 0x00, 0, 0, 0};
    m_avcConfig.assign(kConfigHeader, 5).append(record);
    m_bConfigWritten = false;
}
