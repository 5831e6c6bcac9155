// CPDFakeSvr: the document module's handler of a live recording. It keeps what a document
// server would (open documents with their pages, the current document and page) and records what
// a viewer of the recording needs: the document and page shown, page title and url changes,
// annotation commands and actions as XML.
// One thread: the recorder data sink's owner thread. Borrows the target and the conference
// (both outlive it); owns its tables.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "livemodulesink.h"

class IRecordConference;

class CPDFakeSvr : public CRecordModuleSink {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFF;

    // `conference` may be null: then nothing past the document record is announced.
    CPDFakeSvr(IRecordTarget* target, IRecordConference* conference)
        : CRecordModuleSink(target), m_gcc(conference) {}

    void OnDataIndication(uint32_t a, uint32_t b, CDataPackage* package) override;
    void SetEnable(bool enable) override;
    uint32_t GetModuleType() const override { return 0; }

    uint32_t CurrentDocument() const { return m_currentDocument; }
    uint32_t CurrentPage() const { return m_currentPage; }
    size_t DocumentCount() const { return m_documents.size(); }

private:
    struct Page {
        std::string thumb;
        int32_t width = 0;
        int32_t height = 0;
        std::string pageText;
        std::string title;
        std::string url;
        std::string animation;
    };
    struct Document {
        uint32_t type = 0;
        std::string name;
        std::map<uint32_t, Page> pages;
    };

    void OnDocumentOpen(CDataPackage* package);
    void OnDocumentCommand(CDataPackage* package);
    void OnPageInfo(CDataPackage* package);
    void OnAnnotation(uint16_t type, CDataPackage* package);
    void OnAction(CDataPackage* package);
    void AnnouncePage(bool documentChanged);
    void RecordXml(uint32_t type, const std::string& xml);

    IRecordConference* m_gcc;  // outlives this; may be null
    std::map<uint32_t, Document> m_documents;
    uint32_t m_currentDocument = kNone;
    uint32_t m_currentPage = kNone;
    uint32_t m_announcedDocument = kNone;  // the document of the last document record
    uint16_t m_step = 0;
    bool m_bSpeedup = false;
};
