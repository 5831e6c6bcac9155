// The preview of a recording package: unpacks it into the media folder "qzmediatmp/media" under
// the record module's temporary folder, starts the local HTTP server over the web player's
// folder and that media root, and hands back the page's address. One per process, owned by
// the record module; every call on the module's thread. The server's own calls run on the
// platform's default network thread (directly when the caller is that thread).
#pragma once

#include <string>

#include "qvbase/qvresult.h"

class CPreviewRecord {
public:
    CPreviewRecord() = default;
    virtual ~CPreviewRecord();  // StopPreview(true)
    CPreviewRecord(const CPreviewRecord&) = delete;
    CPreviewRecord& operator=(const CPreviewRecord&) = delete;

    // `recordFile` the package, `webStartFile` the full path of the web player page. An earlier
    // preview is stopped first (its files go, its media root stays). 0 and `address` set to the
    // server's address, '/' and the page's name; QV_ERROR_INVALID_ARG an empty text or a page path
    // without a folder; the unpacking's error (no server is started); the server's error.
    QvResult Preview(const std::string& recordFile, const std::string& webStartFile,
                     std::string& address);
    // Stops the server and empties the media root; with `removeAll` the media root itself goes
    // too (when this object made it) and is forgotten. 0.
    QvResult StopPreview(bool removeAll);
    // Unpacks into "<media root>media", making the media root first when there is none. The
    // unpacking's result; QV_ERROR_FAILURE when no temporary folder can be had.
    QvResult CopyToWeb(const std::string& recordFile);
    // Empties `folder`, makes it, and unpacks the package there: a container of the module's
    // kind by the container reader, anything else as a zip with the module's password.
    QvResult CopyRecord2Path(const std::string& recordFile, const std::string& folder);

    // At the player's start: claims the module's temporary folder (CLocalRecorder::
    // ClaimTempPath) and, when no other player of the user uses it, removes the media root an
    // earlier run left there (a run killed before it could remove it). Any thread, before the
    // first preview.
    static void RemoveLeftOversOfEarlierRuns();

    bool ServerStartedForTesting() const { return m_serverStarted; }
    const std::string& MediaRootForTesting() const { return m_mediaRoot; }

private:
    bool m_serverStarted = false;
    std::string m_webFolder;  // ends with '/'
    std::string m_mediaRoot;  // empty, or ends with '/'
    bool m_ownsMediaRoot = false;
};
