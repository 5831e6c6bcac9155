// Moving a finished download into place: the recorded-lesson library writes its own file beside
// the record's, and the queue and the class window each turn it into the record's file. Plain
// function without state; any thread. It touches only the two files it names.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace oxla_download {

// rename(2) as MoveFileReplacing calls it; tests replace it to fail.
using RenameFunction = int (*)(const char* from, const char* to);
// fsync(2) as MoveFileReplacing calls it; tests replace it to record the order of the steps.
using SyncFunction = int (*)(int fd);

// Moves `from` onto `to`, replacing a file there, so that the move is on the disk when this
// returns: after the rename the folder of `to` is synced. When the two are on different file
// systems (EXDEV) the file is copied beside `to`, the copy synced, renamed onto it, the folder
// synced, and only then the source removed. 0 on success, else the errno of the step that
// failed; the source is then left where it was, and `to` as it was unless the failed step was
// the removal of the source (then `to` is gone). The failed step is logged with its paths and
// errno; a folder that cannot be synced only is (the move itself is done).
int MoveFileReplacing(const std::string& from, const std::string& to,
                      RenameFunction renameFile = &std::rename, SyncFunction syncFile = &::fsync);

}  // namespace oxla_download
