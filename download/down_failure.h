// Why a download failed, as the download engine knows it: the engine stores it for the uid and
// the downloads page turns it into the words its row shows (down_page::DownloadFailureText).
// Plain values; any thread.
#pragma once

namespace oxla_download {

enum class DownloadFailureCause {
    kNone,              // no failure: finished, paused, started again or removed
    kFileNotWritable,   // the target cannot be opened, written or moved into place
    kDiskFull,          // no room left on the disk (or in the quota), or the free-space bound
    kSizeCeiling,       // the size bound of a file of unknown size
    kServerRefused,     // the server answered an error status (the failure's `code`)
    kNoConnection,      // the server could not be reached: refused, unresolved, timed out
    kIncomplete,        // a whole reply that did not make the file whole
    kReplyMismatch,     // the reply does not fit the file (another range, a longer body)
    kConnectionBroken,  // the transfer broke off
    kRecordingLibrary,  // the recorded lessons' library failed (its error number in `code`)
    kFolderNotWritable,  // no download folder the user can write could be had
};

struct DownloadFailure {
    DownloadFailureCause cause = DownloadFailureCause::kNone;
    long code = 0;  // the HTTP status of kServerRefused, the library's error of kRecordingLibrary

    bool operator==(const DownloadFailure&) const = default;
};

}  // namespace oxla_download
