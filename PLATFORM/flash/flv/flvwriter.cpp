#include "flash/flv/flvwriter.h"

#include "qvbase/logwrapper.h"

CFlvWriter::~CFlvWriter() {
    Close();
}

QvResult CFlvWriter::Init(const std::string& fileName, uint32_t startTimeStamp) {
    m_dwStartTimeStamp = startTimeStamp;
    Close();
    m_file.Reset(CQVFileFactory::CreateQVFile(CQVFileFactory::QV_FILE_BUFFER));
    if (m_file == nullptr) {
        QvAssertFailed("flvwriter.cpp", __LINE__, "m_file");
        return QV_ERROR_NULL_POINTER;
    }
    const QvResult rv = m_file->fopen(fileName, "wb");
    if (rv != QV_OK) {
        m_file = nullptr;
        QV_LOG(QV_LOG_INFO, "CFlvWriter::Init, can't open the file=" << fileName.c_str()
                                                                     << ", rv =" << rv << this);
        return rv;
    }
    CFlashStream stream(kFlvFileHeaderSize);
    CFlvHeader header(true, true);
    header.Encode(stream);
    // The first previous-tag size is 0 in any byte order.
    stream.WriteUI32(0, false);
    CDataPackage* bytes = stream.GetPackage();
    if (bytes != nullptr) {
        m_file->fwrite(bytes->GetReadPtr(), bytes->GetPackageLength());
    }
    return QV_OK;
}

QvResult CFlvWriter::WriteAudioTag(uint32_t timeStamp, CDataPackage* data, uint32_t streamId,
                                   int64_t* filePosition) {
    return WriteTag(FLV_TAG_AUDIO, timeStamp, data, streamId, filePosition, nullptr);
}

QvResult CFlvWriter::WriteVideoTag(uint32_t timeStamp, CDataPackage* data, uint32_t streamId,
                                   int64_t* filePosition) {
    return WriteTag(FLV_TAG_VIDEO, timeStamp, data, streamId, filePosition, nullptr);
}

QvResult CFlvWriter::WriteTag(uint32_t tagType, uint32_t timeStamp, CDataPackage* data,
                              uint32_t streamId, int64_t* filePosition, uint32_t* bytesWritten) {
    if (m_file == nullptr) {
        QvAssertFailed("flvwriter.cpp", __LINE__, "m_file");
        return QV_ERROR_WRONG_STATUS;
    }
    const uint32_t t = timeStamp >= m_dwStartTimeStamp ? timeStamp - m_dwStartTimeStamp : 0;
    const CQvRefPtr<CQVFlvTag> tag(
        new CQVFlvTag(tagType, t & 0xFFFFFF, data, streamId, static_cast<uint8_t>(t >> 24)));
    // The whole tag goes to the file in one write: header, payload, trailer.
    CFlashStream stream(tag->GetDataSize() + kFlvTagHeaderSize + kFlvTagTrailerSize);
    const QvResult rv = tag->Encode(stream);
    if (rv != QV_OK) {
        return rv;
    }
    if (filePosition != nullptr) {
        *filePosition = m_file->ftell();
    }
    CDataPackage* bytes = stream.GetPackage();
    const int64_t written = m_file->fwrite(bytes->GetReadPtr(), bytes->GetPackageLength());
    if (bytesWritten != nullptr) {
        *bytesWritten = written > 0 ? static_cast<uint32_t>(written) : 0;
    }
    return QV_OK;
}

QvResult CFlvWriter::WriteScriptTag(uint32_t timeStamp, const std::string& name, CAmfValue& value,
                                    int64_t* filePosition, uint32_t* bytesWritten) {
    CAmfString amfName(name, false);
    CFlashStream payload(amfName.GetSize() + value.GetSize() + 3);
    QvResult rv = amfName.Encode(payload);
    if (rv == QV_OK) {
        rv = value.Encode(payload);
    }
    if (rv == QV_OK) {
        const UI8 end[3] = {0, 0, AMF_OBJECT_END};
        rv = payload.WriteBytes(end, sizeof end);
    }
    if (rv != QV_OK) {
        return rv;
    }
    return WriteTag(FLV_TAG_SCRIPT, timeStamp, payload.GetPackage(), 0, filePosition, bytesWritten);
}

QvResult CFlvWriter::WriteMetaData(uint32_t duration, uint32_t width, uint32_t height,
                                   uint32_t videoDataRate, uint32_t frameRate,
                                   uint32_t videoCodecId, uint32_t audioDataRate, double audioDelay,
                                   uint32_t audioCodecId, int64_t* filePosition,
                                   uint32_t* bytesWritten, bool allKeys) {
    CAmfEcmaArray metaData;
    if (duration > 0 || allKeys) {
        metaData.AddNumber("duration", duration);
    }
    if ((width != 0 && height != 0) || allKeys) {
        metaData.AddNumber("width", width);
        metaData.AddNumber("height", height);
    }
    if (videoDataRate != 0 || allKeys) {
        metaData.AddNumber("videodatarate", videoDataRate);
    }
    if (frameRate != 0 || allKeys) {
        metaData.AddNumber("framerate", frameRate);
    }
    if (videoCodecId != 0 || allKeys) {
        metaData.AddNumber("videocodecid", videoCodecId);
    }
    if (audioDataRate != 0 || allKeys) {
        metaData.AddNumber("audiodatarate", audioDataRate);
        metaData.AddNumber("audiodelay", audioDelay);
    }
    if (audioCodecId != 0 || allKeys) {
        metaData.AddNumber("audiocodecid", audioCodecId);
    }
    // Time stamp 0 is below any start time stamp, so it is stored as 0.
    return WriteScriptTag(0, "onMetaData", metaData, filePosition, bytesWritten);
}

QvResult CFlvWriter::Seek(int64_t offset, int origin) {
    if (m_file == nullptr) {
        return QV_ERROR_WRONG_STATUS;
    }
    return m_file->fseek(offset, origin);
}

int64_t CFlvWriter::Tell() {
    return m_file != nullptr ? m_file->ftell() : -1;
}

QvResult CFlvWriter::Close() {
    if (m_file != nullptr) {
        m_file->fclose();
        m_file = nullptr;
    }
    return QV_OK;
}

QvResult CFlvWriter::Flush() {
    if (m_file == nullptr) {
        return QV_ERROR_WRONG_STATUS;
    }
    return m_file->fflush();
}
