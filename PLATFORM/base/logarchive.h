// Zipped archives of the player's old log files: each closed or left-over log
// becomes one password-protected ".tra" archive beside it, and archives older
// than a day are removed when the log starts. Any thread; the log calls these
// under its own lock. Borrows the paths it is given; owns nothing.
#pragma once

#include <cstdint>
#include <string>

#include "qvbase/qvresult.h"

// The section and key of the archive password in "conf/setup.cfg". The
// default is the password the player has always used, so archives stay
// readable by the tools that open them.
inline constexpr char kLogArchiveSection[] = "log";
inline constexpr char kLogArchivePasswordKey[] = "archivepassword";

// Archives the log file `path` ("\" or "/") as
// "<path without extension><local time %Y_%m_%d_%I_%M_%S>[crash].tra": one
// deflated entry named after the file, under traditional zip encryption with
// the archive password. The log file is removed only once the archive was
// written and closed. Returns 0; QV_ERROR_NOT_FOUND when there is no such file; QV_ERROR_FAILURE
// when the archive could not be written (the log file then stays, no ".tra"
// appears) or could not be renamed. Never logs: the log itself calls it.
QvResult ArchiveLogFile(const std::string& path, bool crashed);

// Removes every plain file "*.tra" in `folder` last written more than 86400
// seconds ago (an archive is written once, so that is when it was made), and
// of the younger ones all but the newest 10. Returns the number removed.
// Never logs.
int DeleteOldLogArchives(const std::string& folder);
// DeleteOldLogArchives the first time the process calls it; later calls remove nothing and
// return 0 (the log looks at the old archives once per process start).
int DeleteOldLogArchivesOncePerProcess(const std::string& folder);

// Reads the archive password setting now, once per process; later calls do
// nothing. The log calls it at its start, so that the archiving at process
// exit reads no configuration.
void LoadLogArchiveSettings();
// The next LoadLogArchiveSettings reads the setting again, and the next
// DeleteOldLogArchivesOncePerProcess looks at the old archives again. Tests only, while nothing
// archives.
void ForgetLogArchiveSettingsForTesting();

// Replaces the clock of the one-day rule (seconds since 1970); null restores
// the system clock. Process-wide.
using ArchiveClockForTesting = int64_t (*)();
void SetArchiveClockForTesting(ArchiveClockForTesting clock);
