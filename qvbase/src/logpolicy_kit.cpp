// The download kit's log policy: section "LOG", 8096-byte lines, single files
// named by their start time in the user's data folder.
#include <errno.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "logpolicy.h"
#include "qvbase/configreader.h"

namespace qvbase {

namespace {

// $XDG_DATA_HOME (or ~/.local/share) + "/trelixData/log", created when
// missing; empty when there is no home to put it in.
std::string LogDataFolder() {
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            return {};
        }
        base = std::string(home) + "/.local/share";
    }
    const std::string folder = base + "/trelixData/log";
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string level = folder.substr(0, slash);
        if (::mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) {
            break;  // the open that follows fails and the stream drops its lines
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    return folder;
}

std::string KitSingleFilePath(const std::string& programName, const CLogWrapper::CLocalTime& now) {
    const std::string folder = LogDataFolder();
    if (folder.empty()) {
        return {};
    }
    char name[96];
    std::snprintf(name, sizeof name, ".%04u%02u%02u%02u%02u%02u.log",
                  static_cast<unsigned>(now.year), static_cast<unsigned>(now.month),
                  static_cast<unsigned>(now.day), static_cast<unsigned>(now.hour),
                  static_cast<unsigned>(now.minute), static_cast<unsigned>(now.second));
    return folder + "/" + programName + name;
}

constexpr LogPolicy kKitPolicy = {
    .keys = {.section = "LOG",
             .enable = "Log_Enable",
             .singleFile = "Log_Single_File",
             .fileSize = "Log_File_Size",
             .bufferLine = "Log_Buffer_Line",
             .moduleNameDisplay = "Log_Module_Name_Display",
             .levelMax = "Log_Level_Max",
             .moduleMax = "Log_Module_Max",
             .levelAll = "Log_Level_All",
             .levelFormat = "Log_Level_%u",
             .moduleAll = "Log_Module_All",
             .moduleFormat = "Log_Module_%u"},
    .lineBytes = 8096,
    .dropCrBeforeLf = true,
    .readFlag = &CConfigReader::GetBOOLParam,
    .singleFilePath = &KitSingleFilePath,
    .onStart = nullptr,
    .onLeftOver = nullptr,
    .onClosed = nullptr,
};

}  // namespace

const LogPolicy& GetLogPolicy() {
    return kKitPolicy;
}

}  // namespace qvbase
