// CXmlReader: reads a recording's index "record.xml" into what playback needs: header values,
// a time-ordered map of commands, key frames, parts and the side files to fetch.
// One thread at a time (plain reference count). The reader owns every record, entry and part it
// hands out; pointers stay valid until the next Init or Clear, or the reader's end.
//
// The index comes from outside (a downloaded or unpacked recording): the reader is a plain
// substring scanner that checks every position it uses, bounds every loop by the text, and
// answers a malformed index with an error code. Names of side files taken from the index are
// accepted only as one plain file-name component, so they cannot point outside the recording.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qvbase/qvrefptr.h"
#include "qvbase/qvresult.h"
#include "qvbase/referencecontrol.h"

// Kinds of command records. Playback and the record reader's packages carry them: never
// renumber (254, a page file, is the local playback's own).
enum XmlCommandKind : uint32_t {
    kXmlDocument = 0,
    kXmlPage = 1,
    kXmlAnnotation = 2,
    kXmlVote = 3,
    kXmlSurvey = 4,
    kXmlDocumentAction = 5,
    kXmlScreenStart = 6,
    kXmlScreenStop = 7,
    kXmlPhoto = 10,
    kXmlLottery = 11,
    kXmlVideoParam = 12,
    kXmlLayout = 13,
};

// The head every command record shares; the kinds with more fields derive from it.
struct XmlCommandRecord {
    explicit XmlCommandRecord(uint32_t recordKind) : kind(recordKind) {}
    virtual ~XmlCommandRecord() = default;
    // A copy of the same kind with all its fields (the record reader's packages own copies).
    virtual std::unique_ptr<XmlCommandRecord> Clone() const {
        return std::make_unique<XmlCommandRecord>(*this);
    }

    uint32_t kind;
    uint32_t value = 0;  // document id, page id, lottery command, layout type
    std::string text;    // document name, page title, module XML text, photo file, lottery info
};

// Kind 0.
struct XmlDocumentRecord : XmlCommandRecord {
    XmlDocumentRecord() : XmlCommandRecord(kXmlDocument) {}
    std::unique_ptr<XmlCommandRecord> Clone() const override {
        return std::make_unique<XmlDocumentRecord>(*this);
    }
    uint16_t documentType = 0;
};

// Kind 1: `value` is the page id, `text` the title.
struct XmlPageRecord : XmlCommandRecord {
    XmlPageRecord() : XmlCommandRecord(kXmlPage) {}
    std::unique_ptr<XmlCommandRecord> Clone() const override {
        return std::make_unique<XmlPageRecord>(*this);
    }
    std::string thumb;  // thumbnail file name, empty when none
    uint32_t height = 0;
    uint32_t width = 0;
    std::string url;
    std::string animation;  // XML declaration + the page's "slide" element; empty when none
    uint32_t speedup = 0;   // 1 when "speedup" is "true"
    uint16_t step = 0;
};

// Kinds 6 (screen sharing starts) and 12 (video parameters; each value kept in 16 bits).
struct XmlVideoSizeRecord : XmlCommandRecord {
    explicit XmlVideoSizeRecord(uint32_t recordKind) : XmlCommandRecord(recordKind) {}
    std::unique_ptr<XmlCommandRecord> Clone() const override {
        return std::make_unique<XmlVideoSizeRecord>(*this);
    }
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
};

// Kind 10: `text` is the photo's file name.
struct XmlPhotoRecord : XmlCommandRecord {
    XmlPhotoRecord() : XmlCommandRecord(kXmlPhoto) {}
    std::unique_ptr<XmlCommandRecord> Clone() const override {
        return std::make_unique<XmlPhotoRecord>(*this);
    }
    uint8_t flag = 0;
    uint16_t width = 0;
    uint16_t height = 0;
};

// One entry of the command map (or a copy of one, in the photo and video-parameter lists).
struct XmlCommand {
    const XmlCommandRecord* record = nullptr;  // owned by the reader
    uint32_t start = 0;                        // ms
    uint32_t stop = 0;                         // ms, never below start
    std::string text;  // page content file, photo file; empty for other kinds
};

struct XmlVideoKey {
    uint32_t time = 0;     // ms (read through a single-precision float: may be 1 ms off)
    uint32_t filePos = 0;  // byte offset in the stream file
    uint8_t isConfig = 0;  // 1: the offset is that of the AVC sequence header before the key
};

struct XmlScreenPeriod {
    uint32_t start = 0;  // ms
    uint32_t end = 0;    // ms, exclusive: the screen-stop command's time
    uint32_t width = 0;
    uint32_t height = 0;
};

// One part of a stream split into files. Reference counted: playback may keep a part (with an
// CQvRefPtr) beyond the reader's next Init.
class CXmlMultiPart : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    uint32_t start = 0;  // ms
    uint32_t stop = 0;   // ms
    std::string file;    // the part's stream file, one plain file name
    std::vector<XmlVideoKey> videoKeys;
};

// A document with its pages, as the record reader hands documents to its sink.
struct XmlDocumentInfo {
    uint32_t documentId = 0;
    std::string name;
    uint32_t type = 0;  // the document record's 16-bit type
    uint32_t reserved = 0;
    std::vector<XmlPageRecord> pages;  // copies, in key order
};

struct XmlPageInfo {
    uint32_t documentId = 0;  // of the last document command before the page
    uint32_t pageId = 0;
    uint32_t start = 0;  // ms
    std::string text;    // the page's content file
};

class CXmlReader : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    // Largest index read, in bytes; a larger file is refused (QV_ERROR_FAILURE) rather than read
    // whole.
    static constexpr int64_t kMaxIndexBytes = 256 * 1024 * 1024;
    // Times of the index are clamped into 0..kMaxTime ms; 0xFFFFFFFF stays "none".
    static constexpr uint32_t kMaxTime = 0xFFFFFFFEu;
    static constexpr uint32_t kNoTime = 0xFFFFFFFFu;

    CXmlReader();
    ~CXmlReader() override;
    CXmlReader(const CXmlReader&) = delete;
    CXmlReader& operator=(const CXmlReader&) = delete;

    // Reads and parses the index file (path with "\" or "/"). A reader may be initialised again:
    // the old contents go first. Returns 0, or: QV_ERROR_WRONG_STATUS empty name, short read or a
    // module without end; QV_ERROR_NULL_POINTER no file object; QV_ERROR_INVALID_ARG the file
    // cannot be opened or is empty; QV_ERROR_NOT_FOUND no "<conf" or a required header attribute or
    // module name missing; QV_ERROR_FAILURE any other malformed index (a module that holds commands
    // it cannot take, a tag without its ">", an unsafe stream file name, a file above
    // kMaxIndexBytes). After a failure the reader holds what was parsed before it: treat the
    // recording as unplayable.
    QvResult Init(const std::string& fileName, bool loadVotes);
    // Frees every record and empties every collection.
    void Clear();

    uint32_t GetDuration() const { return m_dwDuration; }
    // 0 and the entry at the cursor (a document also sets the current document type), then the
    // cursor moves on; QV_ERROR_NOT_FOUND at the end. After Locate the pending video parameters and
    // photo (those in force at the located time that the cursor will not reach) come first.
    QvResult GetNextCommand(const XmlCommand** entry);
    // Places the cursor for playback from `time` (ms): 0 the first command, 0xFFFFFFFF the
    // end. `document` gets the document whose page the cursor lands on, else null.
    void Locate(uint32_t time, const XmlCommand** document);
    // Side files to fetch: page contents, thumbnails and photos in key order, then the other
    // side files of the index (page texts, the live-text file); each name once.
    void GetFileList(std::vector<std::string>* names) const;
    // Type 0: the document module text; other types: header, document module and "</conf>".
    QvResult GetModuleXml(uint32_t type, std::string* text) const;
    // One document per distinct document id, in key order, each with the pages that follow a
    // document command of its id.
    void GetDocuments(std::vector<XmlDocumentInfo>* documents) const;
    // Every page in key order. With a time other than kNoTime, pages starting at or before it
    // are left out except the last of them, which comes first.
    void GetPages(std::vector<XmlPageInfo>* pages, uint32_t time = kNoTime) const;
    // 1 when a screen-sharing period holds `time` (start <= time < end); `value` then gets
    // its width (which 1) or height (which 2). 0 otherwise.
    int GetScreenSize(uint32_t time, int which, uint32_t* value) const;

    const std::string& GetFlvName() const { return m_strFlv; }
    const std::string& GetSubFlvName() const { return m_strSubFlv; }
    uint32_t GetFlvStartTimeStamp() const { return m_dwFlvStartTimeStamp; }
    // kNoTime when the index names no second stream start.
    uint32_t GetSubFlvStartTimeStamp() const { return m_dwSubFlvStartTimeStamp; }
    bool IsNoVideo() const { return m_bNoVideo; }
    uint32_t GetVideoHeight() const { return m_dwVideoHeight; }
    uint32_t GetVideoWidth() const { return m_dwVideoWidth; }
    uint32_t GetVersion() const { return m_dwVersion; }
    uint32_t GetAudioCodec() const { return m_dwAudioCodec; }
    uint32_t GetVideoCodec() const { return m_dwVideoCodec; }
    uint16_t GetCurrentDocumentType() const { return m_wCurrentDocumentType; }
    const std::string& GetHeaderXml() const { return m_strHeader; }

    const std::vector<XmlVideoKey>& GetVideoKeys() const { return m_videoKeys; }
    // Each part is held by the reader (one reference) until Clear.
    const std::vector<CQvRefPtr<CXmlMultiPart>>& GetMultiParts() const { return m_multiParts; }
    const std::vector<XmlCommand>& GetPhotoList() const { return m_photos; }
    const std::vector<XmlCommand>& GetVideoParamList() const { return m_videoParams; }
    const std::vector<XmlScreenPeriod>& GetScreenList() const { return m_screens; }
    const std::map<uint32_t, XmlCommand>& GetCommands() const { return m_commands; }
    // The side files named by the index itself (live text, page texts, photos), in order.
    const std::vector<std::string>& GetFileSet() const { return m_fileSet; }

private:
    struct Span {
        size_t begin = 0;
        size_t end = 0;  // exclusive
    };

    QvResult ParseHeader(size_t* position);
    QvResult ParseModule(size_t position);
    QvResult ParseCommModule(const std::string& moduleName, Span body);
    QvResult CreateCommPdu(std::string_view element, const std::string& moduleName);
    void ParseDocumentModule(Span body);
    void ParseDocument(std::string_view element);
    void ParsePage(std::string_view element, uint32_t documentId);
    void ParseScreen(std::string_view element);
    void ParseVideoKey(std::string_view element);
    void ParseAnimation(std::string_view element);
    void ParsePhoto(std::string_view element);
    void ParseLottery(std::string_view element);
    void ParseLayout(std::string_view element);
    void ParseVideoParam(std::string_view element);
    void ParseMultiPart(std::string_view element);

    // Files `record` at the first free key at or after `start`. False (the record is dropped)
    // when no key up to kMaxTime is free.
    bool AddCommand(std::unique_ptr<XmlCommandRecord> record, uint32_t start, uint32_t stop,
                    std::string text, uint32_t* key = nullptr);
    void AddFile(const std::string& name);

    std::string m_strText;      // the whole index while Init runs; emptied afterwards
    std::string m_strHeader;    // first byte through the ">" of the "<conf" tag
    std::string m_strDocument;  // the "document" module, "<module" through "</module>"
    std::string m_strFlv;
    std::string m_strSubFlv;
    uint32_t m_dwDuration = 0;
    uint32_t m_dwFlvStartTimeStamp = 0;
    uint32_t m_dwSubFlvStartTimeStamp = kNoTime;
    bool m_bNoVideo = false;
    uint32_t m_dwVideoHeight = 0;
    uint32_t m_dwVideoWidth = 0;
    uint32_t m_dwVersion = 0;
    uint32_t m_dwAudioCodec = 2;
    uint32_t m_dwVideoCodec = 7;
    bool m_bLoadVotes = false;

    std::vector<std::unique_ptr<XmlCommandRecord>> m_records;  // owns what entries point to
    std::map<uint32_t, XmlCommand> m_commands;                 // key: ms, unique
    // Runs of taken keys (first -> last, inclusive, disjoint, not adjacent): a command finds
    // its free key in one look-up however many commands share its time.
    std::map<uint32_t, uint32_t> m_takenKeys;
    std::map<uint32_t, XmlCommand>::const_iterator m_cursor;

    std::vector<XmlVideoKey> m_videoKeys;
    std::vector<XmlCommand> m_photos;
    std::vector<uint32_t> m_photoKeys;  // the command-map key of each entry of m_photos
    std::vector<XmlCommand> m_videoParams;
    std::vector<uint32_t> m_videoParamKeys;
    std::vector<XmlScreenPeriod> m_screens;
    std::map<std::pair<uint32_t, uint32_t>, std::string> m_animations;  // (doc, page) -> slide
    std::vector<CQvRefPtr<CXmlMultiPart>> m_multiParts;
    std::vector<std::string> m_fileSet;
    std::unordered_set<std::string> m_fileSetIndex;

    const XmlCommand* m_pPendingPhoto = nullptr;       // points into m_photos
    const XmlCommand* m_pPendingVideoParam = nullptr;  // points into m_videoParams
    uint16_t m_wCurrentDocumentType = 0;
};
