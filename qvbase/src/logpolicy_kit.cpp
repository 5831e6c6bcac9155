// The download kit's log policy: section "LOG", 8096-byte lines, single files
// named by their start time in the user's data folder, of which each start keeps
// the newest few.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "logpolicy.h"
#include "pathsearch/private_folder.h"
#include "qvbase/configreader.h"

namespace qvbase {

namespace {

// A start's single files a program keeps: the new one and the newest older
// ones up to this count. A download logs about 14 kB, so this is a few
// sessions' worth, and the folder no longer grows with every start.
constexpr size_t kKeptLogFiles = 10;

// $XDG_DATA_HOME (or ~/.local/share) + "/trelixData/log"; for a user without a
// home, the user's "data" folder in the temporary area in place of the data
// home, as the client keeps its own data. Empty when none can be had.
std::string LogDataFolderPath() {
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else if (const std::string home = pathsearch::ExistingHome(); !home.empty()) {
        base = home + "/.local/share";
    } else {
        base = pathsearch::UserFolderInTemporaryArea("data");
        if (base.empty()) {
            return {};
        }
    }
    return base + "/trelixData/log";
}

// LogDataFolderPath, created when missing.
std::string LogDataFolder() {
    const std::string folder = LogDataFolderPath();
    if (folder.empty()) {
        return {};
    }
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

// The program of a single file's name "<program>.<14 digits>.log"; empty for
// any other name.
std::string ProgramOfLogName(const std::string& name) {
    constexpr size_t kStampAndSuffix = 1 + 14 + 4;  // ".YYYYMMDDhhmmss.log"
    if (name.size() <= kStampAndSuffix || name.compare(name.size() - 4, 4, ".log") != 0) {
        return {};
    }
    const size_t dot = name.size() - kStampAndSuffix;
    if (name[dot] != '.' || !std::all_of(name.begin() + dot + 1, name.end() - 4, [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        return {};
    }
    return name.substr(0, dot);
}

// Before a start opens its file: of each program's single files, the newest
// kKeptLogFiles - 1 stay (the stamp orders them), the older ones go. Nothing
// else in the folder is touched, and a folder that is missing stays missing.
void RemoveOldLogFiles() {
    const std::string folder = LogDataFolderPath();
    DIR* dir = folder.empty() ? nullptr : ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    std::map<std::string, std::vector<std::string>> byProgram;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const std::string program = ProgramOfLogName(name);
        if (!program.empty()) {
            byProgram[program].push_back(name);
        }
    }
    ::closedir(dir);
    for (auto& [program, names] : byProgram) {
        if (names.size() < kKeptLogFiles) {
            continue;
        }
        std::sort(names.begin(), names.end());
        for (size_t i = 0; i + kKeptLogFiles - 1 < names.size(); ++i) {
            ::unlink((folder + "/" + names[i]).c_str());
        }
    }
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
    .onStart = &RemoveOldLogFiles,
    .onLeftOver = nullptr,
    .onClosed = nullptr,
};

}  // namespace

const LogPolicy& GetLogPolicy() {
    return kKitPolicy;
}

}  // namespace qvbase
