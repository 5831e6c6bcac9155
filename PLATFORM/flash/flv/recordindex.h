// CRecordIndex: the content of a recording's index "record.xml" and of "livetext.xml": the
// module texts (one per kind of class activity), the document and page records, the photos,
// the page animations, the pauses and the live text, and the writing of both files. Each file
// is rewritten whole, through a temporary file that replaces the old one only once it is
// complete on disk: a crash mid-write leaves the previous index as it was.
// One thread (the recorder's); owns its texts and records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qvbase/qvresult.h"

class CRecordIndex {
public:
    enum Module : size_t {
        kModDocument,
        kModAnnotation,
        kModVote,
        kModSurvey,
        kModAction,
        kModAs,
        kModVideoKey,
        kModAnimation,
        kModLottery,
        kModVideoParam,
        kModLayout,
        kModMultiRecord,
        kModuleCount
    };

    // A document (type 0) or page (type 1) shown during the class.
    struct DocPageRecord {
        uint32_t type = 0;
        uint32_t id = 0;
        std::string name;  // document name or page title
        uint16_t docType = 0;
        uint32_t height = 0;
        uint32_t width = 0;
        std::string url;
        uint32_t speedup = 0;
        uint16_t step = 0;
        std::string attributes;  // page: the " content", " thumb" and " text" attributes
        uint32_t time = 0;       // ms
    };
    struct PhotoRecord {
        uint32_t type = 0;
        uint32_t id = 0;
        std::string fileName;  // short name
        uint8_t flag = 0;
        uint16_t width = 0;
        uint16_t height = 0;
        uint32_t start = 0;  // ms
        uint32_t stop = 0;   // ms, 0 while shown
        std::string digest;  // 16 bytes
    };

    // The recording's own values in the index's root element.
    struct Header {
        std::string confID;
        std::string id;
        int64_t startTime = 0;  // wall clock, s
        int64_t endTime = 0;    // wall clock, s (raised to start plus duration)
        uint32_t lastTime = 0;  // recording's length, ms
        uint64_t storage = 0;   // bytes stored so far
        bool split = false;
        bool noVideo = true;
        uint32_t videoHeight = 0;
        uint32_t videoWidth = 0;
        uint32_t audioCodec = 0;
        // Single file only.
        std::string mediaName;
        uint32_t flvStart = 0;  // ms
        uint32_t flvStop = 0;   // ms
    };

    // The document module's closing values (see WriteDocumentModule).
    struct DocumentEnd {
        bool lastWasPage = false;
        uint32_t documentEndTime = 0xFFFFFFFFu;  // ms, none when 0xFFFFFFFF
        uint32_t lastTime = 0;                   // ms
    };

    // Empties every text and record.
    void Reset();
    // The text of `module`, opened with its tag; callers append their elements.
    std::string& Text(Module module) { return m_modules[module]; }
    void ResetModule(Module module);

    std::vector<DocPageRecord>& Records() { return m_records; }
    std::vector<PhotoRecord>& Photos() { return m_photos; }
    const std::vector<PhotoRecord>& Photos() const { return m_photos; }
    // Remembers a page's animation setting (the first one of a page counts).
    void AddAnimation(uint32_t document, uint32_t page, const std::string& setting);
    void ClearAnimations() { m_animations.clear(); }
    // A pause begins (end 0 while paused) or the running one ends; wall clock, s.
    void BeginPause(int64_t now) { m_pauses.emplace_back(now, 0); }
    void EndPause(int64_t now);
    std::string& LiveText() { return m_strLiveText; }

    // Writes the document and animation modules from the records; `final` empties them.
    void WriteDocumentModule(bool final, const DocumentEnd& end);
    // Writes `path` whole; "livetext.xml" at `liveTextPath` too when there is live text.
    // `shareRunning` leaves the screen-sharing module out (its element is not closed yet).
    void WriteIndex(const std::string& path, const std::string& liveTextPath,
                    const Header& header, bool final, bool shareRunning);

private:
    struct DPState {
        uint32_t lastType = 0xff;
        uint32_t lastTime = 0;
        uint32_t lastDocument = 0;
        uint32_t lastPageTime = 0;
    };

    bool HasContent(Module module) const;
    std::string ComposeHeader(const std::string& liveTextPath, const Header& header);
    void ComposeModules(bool final, bool shareRunning, std::string* out);
    QvResult WriteDPXML(const DocPageRecord& record, DPState* state);
    QvResult WritePhotoModule(bool final, std::string* text);

    std::string m_modules[kModuleCount];
    std::vector<DocPageRecord> m_records;
    std::vector<PhotoRecord> m_photos;
    std::map<std::pair<uint32_t, uint32_t>, std::string> m_animations;
    std::vector<std::pair<int64_t, int64_t>> m_pauses;  // wall clock, s; end 0 while paused
    std::string m_strLiveText;
};
