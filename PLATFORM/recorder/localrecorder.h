// The local recorder's helpers, which the record module, the preview of a package and the live
// recording's sink share: the record module's temporary folder, emptying folders, the record
// marker and packing a recording folder into a container. Any thread unless said otherwise.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qvbase/qvresult.h"

class CLocalRecorder {
public:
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
    // Chooses the folder now (GetTempPath) and marks it in use by this process until it ends (a
    // shared lock on the folder). When no other process holds it (no other player of this user
    // runs from it: another session, another runtime folder), `whenAlone` runs first, with the
    // folder, under an exclusive lock: what it removes cannot be a live player's. Call at the
    // start, before anything is unpacked. The folder; empty when none can be had.
    static std::string ClaimTempPath(const std::function<void(const std::string&)>& whenAlone);
    // Removes the folder GetTempPath chose when this process made it and it is empty now (the
    // record module's end). Any thread.
    static void RemoveTempPathIfEmpty();
    // Replaces the roots GetTempPath tries (the program's setting; before its first use).
    static void SetTempRoots(std::vector<std::string> roots);
    // Fixes the folder GetTempPath returns (ending in '/'); empty: chosen again on next use.
    static void SetTempPathForTesting(const std::string& path);

    // Deletes everything inside `folder` (sub-folders too; links are removed, never followed), and
    // the folder itself when `removeFolder` is set. Failures are logged and the walk goes on. 0;
    // QV_ERROR_INVALID_ARG for an empty text.
    static QvResult RemoveAllFiles(const std::string& folder, bool removeFolder);

    // The marker "reelmaker.rec" in the program folder.
    static std::string RecordMarkerPath();
    // Its first line (at most 1023 bytes, the line end kept). 0; QV_ERROR_FAILURE missing or empty.
    static QvResult ReadRecordMarker(std::string& text);
    // RemoveAllFiles(folder, true), then the marker goes. 0.
    static QvResult RemoveRecordFolder(const std::string& folder);

    // Packs every file of the recording folder `folder` into the container `target` (version 1, tag
    // 0). The container is written beside the target under a temporary name and renamed over it
    // once complete, so a failure leaves no partial package and an earlier file at `target`
    // untouched. 0; QV_ERROR_INVALID_ARG empty texts; else the container writer's result
    // (QV_ERROR_NOT_FOUND an empty folder), or QV_ERROR_FAILURE when the rename fails.
    static QvResult PackRecordFolder(const std::string& folder, const std::string& target);
};
