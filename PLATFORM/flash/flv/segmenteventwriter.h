// CSegmentEventWriter: the event and key-frame log of one media segment of a split recording,
// which the recorder writes into the segment's multirecord entry of the index. One thread (the
// recorder's); owns its texts.
#pragma once

#include <cstdint>
#include <string>

#include "qvbase/qvresult.h"

class CSegmentEventWriter {
public:
    // Starts the log of a segment that begins at `start` (ms on the recording's time line).
    // QV_ERROR_WRONG_STATUS when the previous segment's texts were not taken (GetXML with clear).
    QvResult Reset(uint32_t start);
    // An event at `time` (0: the segment's start): "single" or "dump". The first dump event of
    // a segment goes in front of the events recorded before it. QV_ERROR_FAILURE for a time before
    // the segment's start (nothing recorded).
    QvResult AddEvent(uint32_t time, const std::string& content, bool single);
    // A key frame at `time` whose tag (or the sequence header before it, `isConfig`) starts at
    // `filePosition` in the segment file. QV_ERROR_FAILURE for a time before the segment's start.
    QvResult AddVideoKey(uint32_t time, uint32_t filePosition, bool isConfig);
    // "<events>…</events>" when there are events, then "<videokeys>…</videokeys>" when there
    // are key frames; `clear` empties both afterwards.
    void GetXML(std::string* text, bool clear);

    bool HasDump() const { return m_bDump; }
    uint32_t GetRelativeTime() const { return m_dwRelativeTime; }

private:
    uint32_t m_dwRelativeTime = 0;   // segment start, ms
    uint32_t m_dwLastEventTime = 0;  // ms
    std::string m_strEventXML;
    std::string m_strVideoKeyXML;
    bool m_bDump = false;
};
