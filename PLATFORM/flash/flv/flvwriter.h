// CFlvWriter: writes an FLV file (header, tags, the "onMetaData" script tag that
// can be rewritten in place) through a buffered IQVFile. One thread at a time;
// owns one reference to its file; tag payloads are borrowed for the call.
#pragma once

#include <cstdint>
#include <string>

#include "flash/amf/amf.h"
#include "flash/flv/qvflvtag.h"
#include "qvbase/datapackage.h"
#include "qvbase/qvfile.h"
#include "qvbase/qvrefptr.h"

class CFlvWriter {
public:
    CFlvWriter() = default;
    // Closes the file (as Close).
    ~CFlvWriter();
    CFlvWriter(const CFlvWriter&) = delete;
    CFlvWriter& operator=(const CFlvWriter&) = delete;

    // Creates or truncates `fileName` and writes the 13-byte file header. Tag
    // time stamps are stored relative to `startTimeStamp` (ms). Again on an
    // initialised writer the new file replaces the old. 0, QV_ERROR_NULL_POINTER when no file
    // object could be made, or the file's code when it cannot be opened (the
    // writer is then without file).
    QvResult Init(const std::string& fileName, uint32_t startTimeStamp);

    QvResult WriteAudioTag(uint32_t timeStamp, CDataPackage* data, uint32_t streamId,
                           int64_t* filePosition);
    QvResult WriteVideoTag(uint32_t timeStamp, CDataPackage* data, uint32_t streamId,
                           int64_t* filePosition);
    // One tag of `tagType` with the readable bytes of `data` as payload. The out
    // arguments may be null: the offset of the tag's first byte, and the bytes
    // the file took (a short write shows only there). QV_ERROR_WRONG_STATUS without a file
    // (assertion "m_file") or without data.
    QvResult WriteTag(uint32_t tagType, uint32_t timeStamp, CDataPackage* data, uint32_t streamId,
                      int64_t* filePosition, uint32_t* bytesWritten);
    // A type-18 tag: `name` as an AMF0 string, `value` (an ECMA array, whose
    // end marker this writes), then 00 00 09.
    QvResult WriteScriptTag(uint32_t timeStamp, const std::string& name, CAmfValue& value,
                            int64_t* filePosition, uint32_t* bytesWritten);
    // "onMetaData" at time stamp 0. With `allKeys` all nine keys are written, so
    // the tag is always 223 bytes and a second write at the first one's position
    // overwrites it exactly; otherwise zero values are left out.
    QvResult WriteMetaData(uint32_t duration, uint32_t width, uint32_t height,
                           uint32_t videoDataRate, uint32_t frameRate, uint32_t videoCodecId,
                           uint32_t audioDataRate, double audioDelay, uint32_t audioCodecId,
                           int64_t* filePosition, uint32_t* bytesWritten, bool allKeys);

    // The file's fseek (origin 0 start, 1 current, 2 end); QV_ERROR_WRONG_STATUS without a file.
    QvResult Seek(int64_t offset, int origin);
    // The file's position; -1 without a file.
    int64_t Tell();
    // Hands the buffered bytes to the system (fflush); QV_ERROR_WRONG_STATUS without a file.
    QvResult Flush();
    // Writes out, closes and releases the file; 0.
    QvResult Close();

private:
    CQvRefPtr<IQVFile> m_file;        // null when closed
    uint32_t m_dwStartTimeStamp = 0;  // ms
};
