// The player's log policy: section "log" with lower-case keys, 1024-byte
// lines written as given, the circular "<program>.qzn" in the program folder,
// and the archiving of closed and left-over logs (logarchive.h).
#include <strings.h>

#include <cstdlib>
#include <string>

#include "base/logarchive.h"
#include "base/ownerthreadlog.h"
#include "qvbase/src/logpolicy.h"
#include "qvbase/configreader.h"
#include "qvbase/logwrapper.h"
#include "threadcheck/owner_thread.h"

namespace qvbase {

namespace {

// An on/off key: "true" or "false" in any case, or a number (0 is off);
// anything else, or no key, gives the default. The kit's GetBOOLParam can
// only ever turn a key on, which would leave "logenable=false" logging.
int ReadPlayerFlag(const char* section, const char* key, int defaultValue) {
    char value[64] = "";
    if (CConfigReader::GetStringParam(section, key, value, sizeof value, nullptr) == 0) {
        return defaultValue;
    }
    if (strcasecmp(value, "true") == 0) {
        return 1;
    }
    if (strcasecmp(value, "false") == 0) {
        return 0;
    }
    char* end = nullptr;
    const long number = std::strtol(value, &end, 10);
    return end != value && *end == '\0' ? (number != 0 ? 1 : 0) : defaultValue;
}

// "<program folder>/<program name up to its first '.'>.qzn": one file for
// every run, which the next start archives when a run could not close it.
std::string PlayerSingleFilePath(const std::string& programName, const CLogWrapper::CLocalTime&) {
    const std::string folder = CConfigReader::GetProcRunHome();
    if (folder.empty()) {
        return {};
    }
    return folder + (folder.back() == '/' ? "" : "/") +
           programName.substr(0, programName.find('.')) + ".qzn";
}

void LogOwnerThreadViolation(const std::string& line) {
    QV_LOG(QV_LOG_ERROR, line.c_str());
}

void OnPlayerLogStart() {
    InstallPlayerOwnerThreadSink();
    LoadLogArchiveSettings();
    DeleteOldLogArchivesOncePerProcess(CConfigReader::GetProcRunHome());
}

void OnPlayerLogLeftOver(const std::string& path) {
    ArchiveLogFile(path, true);
}

void OnPlayerLogClosed(const std::string& path) {
    ArchiveLogFile(path, false);
}

constexpr LogPolicy kPlayerPolicy = {
    .keys = {.section = "log",
             .enable = "logenable",
             .singleFile = "issinglefile",
             .fileSize = "filesize",
             .bufferLine = "cacheline",
             .moduleNameDisplay = "modulename",
             .levelMax = "maxlevel",
             .moduleMax = "maxmodule",
             .levelAll = "alllevel",
             .levelFormat = "level_%u",
             .moduleAll = "allmodule",
             .moduleFormat = "module_%u"},
    .lineBytes = QV_LOG_BUFFER_SIZE,
    .dropCrBeforeLf = false,
    .readFlag = &ReadPlayerFlag,
    .singleFilePath = &PlayerSingleFilePath,
    .onStart = &OnPlayerLogStart,
    .onLeftOver = &OnPlayerLogLeftOver,
    .onClosed = &OnPlayerLogClosed,
};

static_assert(QV_LOG_BUFFER_SIZE == 1024, "the player's lines are built in 1024-byte buffers");

}  // namespace

const LogPolicy& GetLogPolicy() {
    return kPlayerPolicy;
}

}  // namespace qvbase

void InstallPlayerOwnerThreadSink() {
    threadcheck::SetViolationSink(&qvbase::LogOwnerThreadViolation);
}
