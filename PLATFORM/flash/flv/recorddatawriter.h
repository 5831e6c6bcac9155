// CRecordDataWriter: the module data of a recording (documents, pages, annotations, votes,
// surveys, actions, live text, photos, lotteries, layouts) into the index's texts and records
// and the side files beside it (page contents, thumbnails, page texts, photos). Keeps what the
// class shows now (document, page, step, layout, photo, annotations) for the segment events of
// a split recording, which it announces through its hooks.
// One thread (the recorder's); borrows the index, which outlives it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "flash/flv/recordindex.h"
#include "qvbase/datapackage.h"
#include "qvbase/qvresult.h"

// Kinds of module data handed to RecordRawData. Stored in recordings' callers: never renumber.
enum RecordDataType : uint32_t {
    kRecordDocument = 0,
    kRecordPage = 1,
    kRecordAnnotation = 2,
    kRecordVote = 3,
    kRecordSurvey = 4,
    kRecordAction = 5,
    kRecordLiveText = 8,
    kRecordDocumentEnd = 9,
    kRecordPhoto = 10,
    kRecordLottery = 11,
    kRecordLayout = 13,
    kRecordBDInfo = 14,
};

// One item of module data. Which fields count depends on `type` (see RecordDataType).
struct RecordDataInfo {
    uint32_t type = 0;
    uint32_t id = 0;    // document id (0, 9), page id (1), lottery command (11), layout (13)
    std::string text;   // document name, page title, module XML, live text, lottery info
    uint16_t docType = 0;       // type 0
    std::string thumb;          // type 1: thumbnail file content
    uint32_t height = 0;        // type 1 (also the photo's height for type 10, 16-bit)
    uint32_t width = 0;         // type 1 (also the photo's width for type 10, 16-bit)
    std::string url;            // type 1
    std::string pageText;       // type 1: text file content
    std::string animation;      // type 1: the page's animation-setting XML
    uint32_t speedup = 0;       // type 1
    uint16_t step = 0;          // type 1
    uint8_t flag = 0;           // type 10
};

class CRecordDataWriter {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;

    // Split recording only: what the display shows changed (a page, an action, a photo, a
    // layout); a vote or survey with this XML happened.
    struct Hooks {
        std::function<void()> displayChanged;
        std::function<void(const std::string& xml)> singleEvent;
    };

    explicit CRecordDataWriter(CRecordIndex* index) : m_index(index) {}
    CRecordDataWriter(const CRecordDataWriter&) = delete;
    CRecordDataWriter& operator=(const CRecordDataWriter&) = delete;

    // A new recording into `folder` (ends in "/"); the hooks are called when `split`.
    void Reset(const std::string& folder, bool split, Hooks hooks);

    // One item at `time` (ms on the recording's time line); `data` as RecordRawData's.
    QvResult Record(uint32_t time, CDataPackage* data, const RecordDataInfo& info);
    QvResult UpdatePageInfo(uint32_t documentId, uint32_t pageId, const std::string& text,
                            uint8_t kind);
    // Writes `content` as `fileName` unless a file of that name has the same bytes.
    QvResult WriteData(const std::string& fileName, const std::string& content);

    // Bytes of the side files written.
    uint64_t StoredBytes() const { return m_storedBytes; }

    // What the class shows now.
    uint32_t CurrentDocument() const { return m_dwCurrentDocument; }
    uint32_t CurrentPage() const { return m_dwCurrentPage; }
    uint16_t StepCount() const { return m_wStepCount; }
    uint32_t CurrentLayout() const { return m_dwCurrentLayout; }
    bool PhotoShown() const { return m_bPhotoShown; }
    // The annotation ids of the page (split recording).
    const std::vector<std::string>& AnnotationIds() const { return m_annotationIds; }
    // An annotation came since the last segment event (split recording).
    bool AnnotationPending() const { return m_dwLastAnnotationTime != kNone; }
    void ClearAnnotationMark() { m_dwLastAnnotationTime = kNone; }
    // A key frame at `time` ends a shown photo.
    void EndPhotoAt(uint32_t time);

    // The document module's closing values at `time`.
    CRecordIndex::DocumentEnd DocumentEndAt(uint32_t time) const;

private:
    using DocPageRecord = CRecordIndex::DocPageRecord;
    using PhotoRecord = CRecordIndex::PhotoRecord;

    QvResult RecordDocumentPath(CDataPackage* data, const RecordDataInfo& info);
    QvResult RecordPage(CDataPackage* data, const RecordDataInfo& info, DocPageRecord* record);
    QvResult RecordAnnotation(const std::string& text);
    QvResult RecordStamped(CRecordIndex::Module module, const std::string& xml,
                           const char* format, const char* caller);
    QvResult RecordAction(const std::string& xml);
    QvResult RecordLiveText(const std::string& text);
    QvResult RecordPhoto(CDataPackage* data, const RecordDataInfo& info);
    QvResult RecordLottery(const RecordDataInfo& info);
    QvResult RecordLayout(const RecordDataInfo& info);
    void DisplayChanged();

    CRecordIndex* m_index;
    std::string m_strRecordFolder;
    bool m_bSplit = false;
    Hooks m_hooks;
    uint32_t m_dwLastTime = 0;  // of the item being recorded, ms
    uint64_t m_storedBytes = 0;

    uint32_t m_dwCurrentPage = kNone;
    uint32_t m_dwCurrentDocument = kNone;
    uint16_t m_wStepCount = 0;
    uint32_t m_dwAnnouncedDocument = kNone;
    uint32_t m_dwLastInfoType = 0xff;
    uint32_t m_dwDocumentEndTime = kNone;
    bool m_bFirstDocumentSeen = false;
    bool m_bPhotoShown = false;
    uint32_t m_dwCurrentLayout = kNone;
    uint32_t m_dwLastAnnotationTime = kNone;
    std::vector<std::string> m_annotationIds;
};
