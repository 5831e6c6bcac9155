// The kit's record downloader: fetches a recording's index and downloads the files it lists
// into the recording package, which the replay player opens. When the index gives every length
// the bytes go, once, straight into the package, kept in the cache folder until it is whole and
// then, synced, moved to the output path (packagefinish.h); otherwise the files are kept in the
// cache folder and packed after each one. Partial work resumes with Range requests; an unfinished package is taken up
// only for the bytes that read back with the checksums its record keeps (packagestate.h).
// The object's operations run on the caller's thread (one thread); the work runs on a network
// thread of qvnet (recordjob.h) and reports through IRecordDownloadSink::OnProcess
// (recorddownloadsink.h) there.
#pragma once

#include <string>

#include "qvbase/qvresult.h"
#include "recorddownloadsink.h"

class IRecordDownload {
public:
    // 0 when the download started; QV_ERROR_INVALID_ARG no sink or an index address that is not
    // http(s); QV_ERROR_WRONG_STATUS already started or stopped; QV_ERROR_FAILURE the cache folder
    // cannot be made.
    virtual QvResult Start(IRecordDownloadSink* sink, const std::string* xmlUrl,
                           const std::string* localPath, const std::string* trackId) = 0;
    // Ends the download; the sink hears nothing more once Stop returns (a report running on
    // the network thread is waited for, so never stop from inside OnProcess). What arrived stays
    // in the cache folder for a later start (an unfinished package with what it holds, or the
    // partial files). Idempotent.
    virtual QvResult Stop() = 0;
    // Pause drops the running transfer (what arrived stays); Resume goes on with a Range
    // request from where the file ends. Both 0; harmless when not running.
    virtual QvResult Pause() = 0;
    virtual QvResult Resume() = 0;
    virtual ~IRecordDownload() = default;
};

// A record downloader working in `cachePath` (made when missing). Never null.
IRecordDownload* CreateRecordDownload(const char* cachePath);
// Stops and destroys it; null is ignored.
void DestroyRecordDownload(IRecordDownload* download);

// Test-only: `hook` (null: none) is called on a download's network thread at its named points,
// so that a test can stop the process at one: "index" a piece of the recording's index received;
// "written" a batch of a file's bytes written into the package; "counted" the counts of the
// bytes a sync of the package took to the disk recorded beside it ("uncounted" a sync that
// recorded none); "held" the transfer holds until the record catches up ("holding" the same
// bytes offered again while it holds); "file" a file whole; "closing" the package whole, before
// it is closed and moved to the output path; "synced" its data synced, before the rename;
// "placed" renamed to the output path and the folder synced, before the cache folder is
// cleared. Set before a download starts.
void SetRecordDownloadPointHookForTesting(void (*hook)(const char* point));
