// Internal to qvrecorder. A recording package reaches its output path only whole and on the
// disk, and a start that finds it there takes it up instead of fetching it again.
//
// While it downloads, the package is written in the cache folder (or, where the output lies on
// another file system, under a hidden name beside the output: PartPathOf), never at the output
// path. The finish (PutPackageInPlace, then ClearFinishedCache) syncs the package's data, renames
// it onto the output path, syncs the output's folder so that the rename is on the disk too, and
// only then removes what the download kept in the cache folder, the record of the package last:
// until the package is in place, a start after a kill still finds the package with its record.
//
// What "whole" means for a package found at the output path (TakeUpWholePackage): a regular
// file of the user's own with one name, read without following a link or waiting on a FIFO,
// whose entries' heads are the bytes the writer gives for their names and lengths (the first
// with the container head of the output's extension), one after another with each entry's data
// between them, the last data ending at the file's end; and, while the cache folder keeps the
// copy of the index it was downloaded for, the entries are the index's files in its order with
// their listed lengths. Its data bytes are not read again: only the finish puts a package
// there, after a sync of all of it, and the record's checksums of it (while the record is
// there) were taken from the same synced bytes. An unfinished package in the cache folder is
// taken up by its record's checksums instead (packagestate.h).
// File-system calls only, no state: any thread.
#pragma once

#include <string>
#include <vector>

#include "recordindex.h"

namespace qvrecorder {

class CPackageState;

// The copy of the index a cache folder was filled for, in that folder.
inline constexpr const char kIndexCopy[] = ".qvindex";

// Where a package for `outputPath` is written when it cannot be kept in the cache folder: a
// hidden name beside the output with the output's extension ("/d/.a.qvpart.gr" for "/d/a.gr").
std::string PartPathOf(const std::string& outputPath);

// Puts the whole package written at `packagePath` at `outputPath`: its data synced, renamed onto
// `outputPath`, then the output's folder synced. `point` (may be null) is called after the sync
// ("synced") and after the folder's sync ("placed"). False when a step fails (logged with its
// errno): a failed sync leaves the package where it was, a failed folder sync leaves it at
// `outputPath` (where the next start finds it).
bool PutPackageInPlace(const std::string& packagePath, const std::string& outputPath,
                       void (*point)(const char*));

// Removes what a finished download kept in `cacheFolder`: the plain copies of `files`, the index
// copy, and last `state`'s package and record.
void ClearFinishedCache(const std::string& cacheFolder, const std::vector<RecordFileEntry>& files,
                        CPackageState& state);

// Whether the file at `outputPath` is a whole package (above); logs at information level what
// it found, and when whole clears `cacheFolder` as the finish does. The caller holds the cache
// folder (no download writes into it).
bool TakeUpWholePackage(const std::string& cacheFolder, const std::string& outputPath);

}  // namespace qvrecorder
