// CSegmentSplitter: the segment policy of a split recording. The media goes into ".grf"
// segments, each a complete FLV file whose time stamps start at 0; this decides when a segment
// changes (at key frames once it is long or large enough, on time for audio alone, when screen
// sharing starts or stops), names the segments, and keeps each segment's event log (display
// state, votes, surveys, key frames) until its multirecord entry of the index is written.
// One thread (the recorder's); owns its event log. The recorder opens and closes the files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flash/flv/segmenteventwriter.h"

class CSegmentSplitter {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    // A segment changes at a key frame once it holds this much media (ms) or this many bytes;
    // a segment below kKeptSegmentBytes is never closed early.
    static constexpr uint32_t kMinSegmentMs = 60000;
    static constexpr int64_t kMaxSegmentBytes = 5242880;
    static constexpr int64_t kKeptSegmentBytes = 1024;
    // Screen sharing that starts or stops this long into a segment begins a new one (ms).
    static constexpr uint32_t kShareSegmentMs = 30000;
    // Offsets and sizes in the index are 32-bit: an audio-only segment changes before this.
    static constexpr int64_t kMaxSegmentOffset = 0xF0000000ll;

    // What the display shows at a segment event.
    struct Display {
        enum Video { kNoVideo, kCamera, kShare, kPhoto };
        bool hasPage = false;
        uint32_t document = 0;
        uint32_t page = 0;
        uint16_t step = 0;
        Video video = kNoVideo;
        uint32_t width = 0;
        uint32_t height = 0;
        std::string photoFile;
        uint32_t layout = kNone;
        std::vector<std::string> annotationIds;
    };

    // What screen sharing starting or stopping asks for.
    enum ShareChange { kShareIgnored, kShareNewSegment, kShareMarkVideo, kShareContentEvent };

    // A new recording cut about every `splitMinutes` (at least a minute).
    void Reset(uint32_t splitMinutes);
    uint32_t Interval() const { return m_dwSplitInterval; }

    // The next segment's file name from a draw (`random`, 0 for none) and the tick, which
    // also tells apart a name drawn twice.
    std::string NextSegmentName(uint32_t random, const std::function<uint32_t()>& tick);
    // A segment begins at `start` (ms on the recording's time line).
    void BeginSegment(uint32_t start);
    uint32_t SegmentStart() const { return m_dwRecordStartTime; }

    // The event log of the current segment, begun at `start`.
    void OpenEventLog(uint32_t start);
    void CloseEventLog() { m_events.reset(); }
    bool HasEventLog() const { return m_events != nullptr; }
    bool EventLogHasDump() const { return m_events && m_events->HasDump(); }
    // The log's events and key frames as index text; the log is emptied.
    std::string TakeEvents();
    // The multirecord element of the finished segment `mediaName` ending at `stop`.
    std::string MultiRecordEntry(const std::string& events, uint32_t stop,
                                 const std::string& mediaName, int64_t fileSize) const;

    // Logs what the display shows at `time`; `final` logs a "none" event at 0 when it shows
    // nothing. False without a log.
    bool AddContentEvent(uint32_t time, const Display& display, bool final);
    // A vote's or survey's XML with an "id=" attribute at `time`.
    void AddSingleEvent(uint32_t time, const std::string& xml);
    // A key frame of the segment file (32-bit offsets only).
    void AddVideoKey(uint32_t time, uint32_t position, bool isConfig);

    // The video changed (first frame, new size, sharing): the next key frame logs the display.
    void MarkVideoChange(uint32_t time) { m_dwLastVideoParamChange = time; }
    bool VideoChangePending() const { return m_dwLastVideoParamChange != kNone; }

    // Audio at `now`: the segment changes on time when no video runs (video ran within an
    // interval of `lastVideoFrame`), or before its offsets outgrow 32 bits.
    bool DueAtAudio(uint32_t now, bool keySeen, uint32_t lastVideoFrame,
                    int64_t fileOffset) const;
    // A key frame at `now`: the segment changes once it holds the interval (a minute while the
    // sequence header is not written yet), at kMaxSegmentBytes, or at the first key frame of a
    // share a minute into it.
    bool DueAtKey(uint32_t now, bool firstKeyOfShare, bool keyAndConfigWritten,
                  int64_t fileBytes) const;
    // Screen sharing starts or stops at `now`.
    ShareChange OnShareChange(uint32_t now, bool start) const;

private:
    uint32_t m_dwSplitInterval = 0;  // ms
    uint32_t m_dwRecordStartTime = 0;
    uint32_t m_dwSegmentCount = 0;
    uint32_t m_dwLastVideoParamChange = kNone;
    std::vector<std::string> m_usedNames;
    std::unique_ptr<CSegmentEventWriter> m_events;
};
