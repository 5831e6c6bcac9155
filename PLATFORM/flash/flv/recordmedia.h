// CRecordMedia: the media file of a recording: one FLV file (or one ".grf" segment) through
// CFlvWriter, its "onMetaData" tag (written at the open, rewritten with the duration at the
// end), the audio tag header, and the AVC sequence header with when it was last written and
// whether a key frame followed it.
// One thread (the recorder's, which owns it); owns its writer and the configuration copy, borrows
// the data packages for the duration of a call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "flash/flv/flvwriter.h"
#include "qvbase/datapackage.h"
#include "qvbase/qvresult.h"

// The audio of a recording: FLV sound format, rate index (0..3), 8-bit and mono flags.
struct AudioFormat {
    uint32_t codecId = 2;
    uint32_t rateIndex = 1;
    uint32_t is8Bit = 0;
    uint32_t isMono = 1;
};

class CRecordMedia {
public:
    // The sequence header is written again before a key frame this long after it, in ms.
    static constexpr uint32_t kConfigRepeatMs = 30000;

    // A new recording with `format` whose metadata names a `width` x `height` video; forgets the
    // configuration. The writer (when one is left) is kept.
    void Reset(const AudioFormat& format, uint32_t width, uint32_t height);

    // Opens `path` (a writer is made when there is none) with tag times relative to `startTime`
    // (ms) and writes the metadata with a zero duration. 0; the writer's code when the file
    // cannot be made (logged as `caller`'s) or the metadata not written: the writer is then kept,
    // without a file.
    QvResult Open(const std::string& path, uint32_t startTime, const char* caller);
    // A writer exists: from Open (even a failed one) to Drop. The recording runs.
    bool HasWriter() const { return m_pWriter != nullptr; }
    // Rewrites the metadata with `duration` (s) in place and goes back to the end of the file.
    void RewriteMetaData(uint32_t duration);
    // Writes out and closes the file; the writer stays.
    void Close();
    // Releases the writer.
    void Drop() { m_pWriter.reset(); }
    // The file's position (its length while writing); -1 without a writer or file.
    int64_t Tell() const;
    // Hands the buffered bytes to the system; nothing without a writer.
    void Flush();

    // The video size the metadata names; the audio codec.
    void SetVideoSize(uint32_t width, uint32_t height);
    uint32_t VideoWidth() const { return m_dwVideoWidth; }
    uint32_t VideoHeight() const { return m_dwVideoHeight; }
    uint32_t AudioCodec() const { return m_dwAudioCodec; }

    // One audio frame (the audio tag header goes before `data`) at `time` (ms).
    QvResult WriteAudio(uint32_t time, CDataPackage* data);
    // A frame between key frames.
    QvResult WriteInterFrame(uint32_t time, CDataPackage* data);
    // A key frame, after the sequence header when that is not written yet or, with
    // `repeatConfig`, was written kConfigRepeatMs or longer ago. `position` gets the offset the
    // frame's tags begin at, `isConfig` whether the sequence header went first. Marks the key
    // seen (also on a failure). 0 or the writer's code.
    QvResult WriteKeyFrame(uint32_t time, CDataPackage* data, bool repeatConfig, int64_t* position,
                           bool* isConfig);

    // The AVC configuration record; a different one than stored is written before the next key
    // frame.
    void SetConfig(const std::string& record);
    bool HasConfig() const { return !m_avcConfig.empty(); }
    void ForgetConfig() { m_avcConfig.clear(); }
    // Whether the stored sequence header is in the file already (a file opened without one
    // counts as written: the next SetConfig clears it).
    bool ConfigWritten() const { return m_bConfigWritten; }
    void SetConfigWritten(bool written) { m_bConfigWritten = written; }
    // A key frame has been written since the start, a resume or a new segment: other frames may
    // follow.
    bool KeySeen() const { return m_bKeySeen; }
    void NeedKeyFrame() { m_bKeySeen = false; }

private:
    std::unique_ptr<CFlvWriter> m_pWriter;
    int64_t m_metaDataPosition = 0;
    uint32_t m_metaDataSize = 0;
    int64_t m_mediaFilePosition = 0;
    uint8_t m_audioTagHeader = 0;
    uint32_t m_dwAudioCodec = 2;
    uint32_t m_dwVideoWidth = 0;
    uint32_t m_dwVideoHeight = 0;

    std::string m_avcConfig;  // 5-byte tag header + configuration record; empty when none
    bool m_bConfigWritten = false;
    uint32_t m_dwConfigWrittenTime = 0;
    bool m_bKeySeen = false;
};
