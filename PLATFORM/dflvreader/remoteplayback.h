// CRemotePlayback: fetches a recording from an HTTP server into a local save folder so that local
// playback can play it while it arrives: the index "record.xml" first, then the main video
// file(s), the second video file and the data files the index names, one CHttpSimpleGet each.
// Names not yet complete are kept in the resume list ".downloadinfo.lst" of the save folder.
// Owner thread: the record reader's (a platform thread with a timer queue); every call and every
// download callback runs there. Owns its downloads and its index reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dflvreader/httprequest.h"
#include "dflvreader/localxmlreader.h"
#include "qvbase/qvrefptr.h"
#include "qvbase/qvresult.h"

// One plain file-name component: not empty, not "." or "..", no '/', '\' or NUL, no control
// character. Names from an index or a resume list must be one before they reach a path.
bool IsPlainFileName(const std::string& name);

// The resume list's records (a 16-bit little-endian length and that many bytes each). Takes
// records until the bytes end or one cannot be read (a short record, a length of 32767 or
// more): false then, with the names taken so far in `names`.
bool ParseDownloadInfo(const std::string& bytes, std::vector<std::string>* names);
std::string FormatDownloadInfo(const std::vector<std::string>& names);

// Where a recording requested by address is cached: `cacheHome` (ending in '/'), then the
// address behind its "://" without query or fragment, ':' replaced by '_', each '/' a folder.
// False for an address whose path holds "..", '\' or NUL, or a result over 511 characters.
bool BuildCachePath(const std::string& url, const std::string& cacheHome, std::string* file,
                    std::string* folder);

class CRemotePlayback : public IHttpSimpleGetSink {
public:
    // Download states read by the record reader. Stored in no file.
    enum State : uint32_t {
        kFetchingIndex = 0,
        kVideoArriving = 1,  // the main video file is arriving (or being resumed)
        kIndexStored = 2,    // no main video file pending
        kFailed = 3,         // not started, or failed
    };
    static constexpr char kListName[] = ".downloadinfo.lst";

    CRemotePlayback() = default;
    // Stores or removes the resume list (nothing when Init never ran) and drops the downloads.
    ~CRemotePlayback();
    CRemotePlayback(const CRemotePlayback&) = delete;
    CRemotePlayback& operator=(const CRemotePlayback&) = delete;

    // Owner thread. `resume`: a cached copy exists; finish what its resume list names. 0, or
    // the error of starting the index download.
    QvResult Init(const std::string& strXMLURL, const std::string& strSaveXMLFilename,
                  const std::string& strSavePath, bool resume);
    // Starts the next data file when none is running.
    void StartDown();
    // Marks `name` (a path whose last component is compared) complete, then stores the list
    // (`write`) or removes it when no name is pending.
    void SaveDownloadInfo(bool write, const std::string& name);
    // Reads the resume list into the lists; the first two video names come out.
    void RebuildDownloadInfo(std::string* mainVideo, std::string* secondVideo);

    uint32_t GetState() const { return m_state; }
    const std::string& GetIndexFileName() const { return m_strIndexFile; }
    const std::string& GetBaseUrl() const { return m_strProxyURL; }
    const std::vector<std::string>& GetPendingNames() const { return m_pending; }

    void OnInit(QvResult result, CHttpSimpleGet* download) override;
    void OnEnd(QvResult result, CHttpSimpleGet* download) override;

private:
    // A download of base address + name into save folder + name, resuming. 0 or its error.
    QvResult StartGet(CQvRefPtr<CHttpSimpleGet>* slot, const std::string& name);
    void Release(CQvRefPtr<CHttpSimpleGet>* slot);
    bool AddPending(const std::string& name);
    void OnIndexStored();
    void OnMainVideoEnd();
    std::string ListPath() const { return m_strSavePath + kListName; }

    CQvRefPtr<CHttpSimpleGet> m_indexGet;
    CQvRefPtr<CHttpSimpleGet> m_dataGet;
    CQvRefPtr<CHttpSimpleGet> m_mainGet;
    CQvRefPtr<CHttpSimpleGet> m_secondGet;
    CQvRefPtr<CXmlReader> m_reader;
    std::string m_strProxyURL;  // the base address, ending in '/'
    std::string m_strSavePath;  // ends in '/'
    std::string m_strIndexFile;
    bool m_bIndexFetched = false;
    uint32_t m_state = kFailed;
    std::vector<std::string> m_dataFiles;
    std::vector<std::string> m_pending;
    std::vector<std::string> m_mainVideos;  // the first is being fetched
};
