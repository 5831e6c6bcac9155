// CRecordSegments: the split recording's segment files. Closes the current ".grf" segment (its
// metadata, its multirecord entry of the index), opens the next one, and logs the segment's
// display events and key frames; CSegmentSplitter decides when. Every call names the recording's
// time now (ms on its time line); the recorder that owns this tells it the running video and
// writes the index through the hooks.
// One thread (the recorder's); owns the splitter and the current segment's name, borrows the
// recorder's media file, index and module data, which outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "flash/flv/recorddatawriter.h"
#include "flash/flv/recordindex.h"
#include "flash/flv/recordmedia.h"
#include "flash/flv/segmentsplitter.h"
#include "qvbase/qvresult.h"

class CRecordSegments {
public:
    // The camera's or the shared screen's video that runs (once a key frame is in the segment).
    struct RunningVideo {
        bool sharing = false;
        uint32_t width = 0;
        uint32_t height = 0;
    };
    struct Hooks {
        std::function<void()> flushIndex;    // writes the index now (as the minute checkpoint)
        std::function<uint32_t()> random;    // the draw of segment names
        std::function<uint32_t()> tick;      // ms, tells apart a name drawn twice
        std::function<RunningVideo()> video;
    };

    CRecordSegments(CRecordMedia* media, CRecordIndex* index, CRecordDataWriter* data)
        : m_media(media), m_index(index), m_data(data) {}
    CRecordSegments(const CRecordSegments&) = delete;
    CRecordSegments& operator=(const CRecordSegments&) = delete;

    // A new recording into `folder` (ends in "/"), cut about every `splitMinutes` (0: one file,
    // and nothing here takes part).
    void Reset(uint32_t splitMinutes, const std::string& folder, Hooks hooks);
    bool Enabled() const { return m_bSplit; }

    // Closes the current segment (when it holds more than CSegmentSplitter::kKeptSegmentBytes or
    // `final`) into the index and, unless `final`, opens the next one. 0 or the open's code.
    QvResult SaveAnotherRecordFile(uint32_t now, bool final);
    // After a failed first open: no event log is kept.
    void Abandon() { m_split.CloseEventLog(); }

    // Logs what the display shows now.
    void WriteContentEvent(uint32_t now) { WriteContentEvent(now, false); }
    // A vote's or survey's XML.
    void AddSingleEvent(uint32_t now, const std::string& xml) { m_split.AddSingleEvent(now, xml); }
    // The video changed (first frame, new size): the next key frame logs the display.
    void MarkVideoChange(uint32_t now) { m_split.MarkVideoChange(now); }
    // Key frames go into the segment's event log while it has one (else into the index).
    bool HasEventLog() const { return m_split.HasEventLog(); }
    void AddVideoKey(uint32_t now, uint32_t position, bool isConfig) {
        m_split.AddVideoKey(now, position, isConfig);
    }

    // Audio arrived: a pending annotation is logged, and the segment changes when due.
    // `lastVideoFrame` is the time of the last video frame.
    void CheckSegmentAtAudio(uint32_t now, uint32_t lastVideoFrame);
    // A key frame arrived (`firstKeyOfShare` the first of a screen share): the segment changes
    // when due, a page change just before moving behind the frame.
    void CheckSegmentAtKey(uint32_t now, bool firstKeyOfShare);
    // Screen sharing started or stopped.
    void SegmentOnShareChange(uint32_t now, bool start);

    // The current segment: its file name, its path, where it began (ms); the bytes of the
    // finished ones.
    const std::string& MediaName() const { return m_strMediaName; }
    const std::string& MediaPath() const { return m_strMediaPath; }
    uint32_t SegmentStart() const { return m_split.SegmentStart(); }
    uint64_t StoredBytes() const { return m_storedBytes; }

private:
    void WriteContentEvent(uint32_t now, bool final);
    CSegmentSplitter::Display CurrentDisplay() const;

    CRecordMedia* m_media;
    CRecordIndex* m_index;
    CRecordDataWriter* m_data;
    Hooks m_hooks;
    CSegmentSplitter m_split;
    bool m_bSplit = false;
    std::string m_strRecordFolder;
    std::string m_strMediaName;
    std::string m_strMediaPath;
    uint64_t m_storedBytes = 0;  // media of finished segments
};
