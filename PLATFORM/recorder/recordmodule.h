// The record module: the process-wide state of the recording pipeline (which container kind and
// password the process works with, the preview of a package) and CLocalRecorder, its static
// helpers (the temporary folder, folder emptying, the record marker, packing a recording folder,
// and the preview entry that turns a package into the web player page's address).
// One thread: the first InitRecordModule binds the state to its caller (the player's main
// thread); calls from other threads are refused. The module owns the preview object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvbase/qvresult.h"

// The conference object a recorder data sink records from (liverecordconference.h).
class IRecordConference;
class CRecorderDataSink;

// One row of the container kinds. Stored by the callers as a number: never renumber.
struct RecordModeInfo {
    uint32_t mode;
    const char* extension;
    const char* defaultPassword;  // a setting may replace it (SetRecordModePassword)
};
inline constexpr RecordModeInfo kRecordModes[] = {
    {0, ".gr", "QWMP7315.volume#tarnek.qzx"},
    {1, ".sgr", "m2k7p4wq5z81#hvoxnr.qzy"},
};

// Replaces the container password of `mode` for later InitRecordModule calls (the program's
// setting; an empty text restores the default). QV_ERROR_INVALID_ARG for an unknown mode.
QvResult SetRecordModePassword(uint32_t mode, const std::string& password);

// Chooses the container kind. QV_ERROR_WRONG_STATUS when a data sink exists; QV_ERROR_INVALID_ARG
// for a mode other than 0 or 1 (nothing changes). Given a conference, the module's recorder data
// sink is made on the calling thread and registers with it (its Init's code is returned). Else 0.
// `flag` is set to 1 when the record marker holds a first line, else left alone.
QvResult InitRecordModule(IRecordConference* sink, uint32_t mode, uint32_t& flag);
// Stops the preview, ends a live recording without keeping it and hands the data sink to its
// deferred deletion; the record download manager goes with its save folder. 0.
QvResult UnInitRecordModule();
// The live recording's sink, or null (owner thread: the module's).
CRecorderDataSink* GetRecorderDataSink();
class CRecordDownloadMgr;
// The process's record download manager, made by the first PreviewRecord and deleted by
// UnInitRecordModule; null outside that span (owner thread: the module's).
CRecordDownloadMgr* GetRecordDownloadMgr();
// The process-wide extension (".gr" until a mode says otherwise) and password. Never log the
// password.
const char* GetRecordFileExt();
const char* GetRecordFilePassword();

class CPreviewRecord;

class CLocalRecorder {
public:
    // Unpacks `recordPath` and serves it; `address` receives the address of the page
    // `pagePath` on the local server. 0; QV_ERROR_INVALID_ARG an empty path; QV_ERROR_FAILURE no
    // such file; else the preview's result.
    static QvResult PreviewRecord(const std::string& recordPath, const std::string& pagePath,
                                  std::string& address);
    // Stops the server and removes the unpacked recording and its folder. 0.
    static QvResult StopPreview();

    // The record module's temporary folder "qzncasttmp", ending in '/', chosen once per
    // process: under the largest local disk's root, else the program folder, else the system's
    // temporary folder, whichever is writable there and gives a folder private to this user
    // (made 0700; an existing one must be a real folder of ours closed to others). Empty when
    // none can.
    static std::string GetTempPath();
    // The choice of GetTempPath over the given roots, in order (empty roots are skipped; where
    // another user holds "qzncasttmp", "qzncasttmp-<uid>" and then a new folder of an
    // unguessable name are tried in the same root).
    static std::string ChooseTempPath(const std::vector<std::string>& roots);
    // Removes the folder GetTempPath chose when this process made it and it is empty now (the
    // record module's end). Any thread.
    static void RemoveTempPathIfEmpty();
    // Replaces the roots GetTempPath tries (the program's setting; before its first use).
    static void SetTempRoots(std::vector<std::string> roots);
    // Fixes the folder GetTempPath returns (ending in '/'); empty: chosen again on next use.
    static void SetTempPathForTesting(const std::string& path);

    // Deletes everything inside `folder` (sub-folders too; links are removed, never followed),
    // and the folder itself when `removeFolder` is set. Failures are logged and the walk goes
    // on. 0; QV_ERROR_INVALID_ARG for an empty text.
    static QvResult RemoveAllFiles(const std::string& folder, bool removeFolder);

    // The marker "reelmaker.rec" in the program folder.
    static std::string RecordMarkerPath();
    // Its first line (at most 1023 bytes, the line end kept). 0; QV_ERROR_FAILURE missing or empty.
    static QvResult ReadRecordMarker(std::string& text);
    // RemoveAllFiles(folder, true), then the marker goes. 0.
    static QvResult RemoveRecordFolder(const std::string& folder);

    // Packs every file of the recording folder `folder` into the container `target` (version
    // 1, tag 0). The container is written beside the target under a temporary name and renamed
    // over it once complete, so a failure leaves no partial package and an earlier file at
    // `target` untouched. 0; QV_ERROR_INVALID_ARG empty texts; else the container writer's result
    // (QV_ERROR_NOT_FOUND an empty folder), or QV_ERROR_FAILURE when the rename fails.
    static QvResult PackRecordFolder(const std::string& folder, const std::string& target);
};
