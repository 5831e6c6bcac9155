// CConfigReader: INI-style lookups read the file anew each time; writes are
// kept in a process-wide map until Save merges them into the file.
#include "qvbase/configreader.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "processpath.h"
#include "win32/write_all.h"

namespace {

// Lines longer than this are read only up to here; the rest of the line is ignored.
constexpr size_t kMaxLine = 1023;
// The file name and the home text keep at most this many characters (a 512-byte buffer).
constexpr size_t kMaxName = 511;
constexpr char kBlanks[] = " \t\r\n";

using KeyMap = std::map<std::string, std::string>;
using SectionMap = std::map<std::string, KeyMap>;

// Guards the program folder and the file name: they are read by lookups,
// which may run on several threads, and found lazily on the first one.
std::mutex g_pathMutex;
bool g_homeKnown = false;             // guarded by g_pathMutex
char g_home[PATH_MAX + 1];            // guarded by g_pathMutex; empty when unknown
std::string g_keyName = "setup.cfg";  // guarded by g_pathMutex

char g_homeEnv[kMaxName + 1] = "QZ_RUN_HOME";  // stored only: nothing reads it

// Pending writes; created by the first write (or Clear), dropped by Save.
// Writers, Save and Clear run on one thread at a time, so no lock.
std::unique_ptr<SectionMap> g_pending;

void StoreHomeLocked(const std::string& folder) {
    std::snprintf(g_home, sizeof g_home, "%s", folder.c_str());
    g_homeKnown = true;
}

const char* HomeLocked() {
    if (!g_homeKnown) {
        const std::string module = qvbase::ModuleFileName();
        std::string folder = qvbase::FolderPart(module);
        if (folder.empty() && !module.empty()) {
            // GCC 12's false -Wrestrict (its bug 105329) in std::string's inlined copy: an overlap
            // of over 2^63 bytes, which these distinct strings cannot have.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
            folder = "/";  // a program in the root folder
#pragma GCC diagnostic pop
        }
        StoreHomeLocked(folder);
    }
    return g_home;
}

// The full path of the file, or empty when the program folder is unknown:
// there is then no file at all (no fallback to a shared folder).
std::string ConfigPath() {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    std::string home = HomeLocked();
    if (home.empty()) {
        return {};
    }
    if (home.back() != '/') {
        home += '/';
    }
    return home + "conf/" + g_keyName;
}

std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    // An empty view may have no data at all (a line "=value" has an empty key), and the C
    // comparison must not be given a null pointer even for zero characters.
    if (a.size() != b.size())
        return false;
    return a.empty() || strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The text between the brackets of a section line, untrimmed.
bool SectionOf(std::string_view trimmed, std::string_view* name) {
    if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') {
        return false;
    }
    *name = trimmed.substr(1, trimmed.size() - 2);
    return true;
}

// Splits "key = value" at the first "="; false for a line without one.
bool SplitKey(std::string_view trimmed, std::string_view* key, std::string_view* value) {
    const size_t equal = trimmed.find('=');
    if (equal == std::string_view::npos) {
        return false;
    }
    *key = Trim(trimmed.substr(0, equal));
    *value = trimmed.substr(equal + 1);
    return true;
}

// Quotes are looked at before the ";" is dropped: "'x';" keeps its quotes.
std::string_view CleanValue(std::string_view value) {
    value = Trim(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = Trim(value.substr(1, value.size() - 2));
    }
    if (!value.empty() && value.back() == ';') {
        value.remove_suffix(1);
    }
    return value;
}

// Reads one line without its line feed; false at the end of the file.
bool ReadLine(FILE* file, std::string* line) {
    line->clear();
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        if (c == '\n') {
            return true;
        }
        line->push_back(static_cast<char>(c));
    }
    return !line->empty();
}

// The parsing view of a raw line: trimmed, at most kMaxLine characters read.
std::string_view ParsedLine(const std::string& raw) {
    return Trim(std::string_view(raw).substr(0, kMaxLine));
}

// Finds the value of `key` in the first section named `section` (any case).
bool Lookup(const char* section, const char* key, std::string* value) {
    if (section == nullptr || key == nullptr) {
        return false;
    }
    const std::string path = ConfigPath();
    if (path.empty()) {
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
        return false;
    }
    bool entered = false;
    bool found = false;
    std::string raw;
    while (ReadLine(file, &raw)) {
        const std::string_view line = ParsedLine(raw);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        std::string_view name;
        if (SectionOf(line, &name)) {
            if (entered) {
                break;  // only the first section of that name is searched
            }
            entered = EqualNoCase(name, section);
            continue;
        }
        std::string_view lineKey;
        std::string_view lineValue;
        if (entered && SplitKey(line, &lineKey, &lineValue) && EqualNoCase(lineKey, key)) {
            *value = std::string(CleanValue(lineValue));
            found = true;
            break;
        }
    }
    std::fclose(file);
    return found;
}

// Copies `text` into `buffer`, cut to size - 1 characters plus the zero byte.
void CopyBounded(char* buffer, uint32_t size, std::string_view text) {
    if (size == 0) {
        return;
    }
    const size_t length = std::min<size_t>(text.size(), size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

// The decimal number at the start of the value (blanks and a sign allowed);
// false when the value does not start with one.
bool LookupNumber(const char* section, const char* key, long long* number) {
    std::string value;
    if (!Lookup(section, key, &value)) {
        return false;
    }
    value.resize(std::min<size_t>(value.size(), 63));  // read into a 64-byte buffer
    char* end = nullptr;
    const long long parsed = std::strtoll(value.c_str(), &end, 10);
    if (end == value.c_str()) {
        return false;
    }
    *number = parsed;
    return true;
}

int ClampToInt(long long number) {
    return static_cast<int>(std::clamp<long long>(number, INT_MIN, INT_MAX));
}

// ---- Save: merging the pending writes into the file's lines ----

struct FileLine {
    std::string raw;  // written back as it was unless replaced
};

struct FileSection {
    std::string name;             // untrimmed text between the brackets
    std::vector<FileLine> lines;  // header first
};

// The file as lines: those before any section, then the sections in order.
struct FileModel {
    std::vector<FileLine> preamble;
    std::vector<FileSection> sections;
};

void ReadModel(const std::string& path, FileModel* model) {
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
        return;
    }
    std::string raw;
    while (ReadLine(file, &raw)) {
        const std::string_view line = ParsedLine(raw);
        std::string_view name;
        if (!line.empty() && line.front() != '#' && SectionOf(line, &name)) {
            model->sections.push_back(FileSection{std::string(name), {FileLine{raw}}});
        } else if (model->sections.empty()) {
            model->preamble.push_back(FileLine{raw});
        } else {
            model->sections.back().lines.push_back(FileLine{raw});
        }
    }
    std::fclose(file);
}

// The key of a key line, or false for headers, comments and other lines.
bool KeyOfLine(const std::string& raw, std::string_view* key) {
    const std::string_view line = ParsedLine(raw);
    std::string_view value;
    if (line.empty() || line.front() == '#') {
        return false;
    }
    std::string_view name;
    if (SectionOf(line, &name)) {
        return false;
    }
    return SplitKey(line, key, &value);
}

// Applies one write to a section of the file: the first line of the key is
// replaced (its spelling kept) and any later ones removed; an empty value
// removes them all; a new key goes after the section's last key line.
void ApplyToSection(FileSection* section, const std::string& key, const std::string& value) {
    bool replaced = false;
    size_t lastKeyLine = 0;  // the header
    std::vector<FileLine> kept;
    kept.reserve(section->lines.size() + 1);
    for (size_t i = 0; i < section->lines.size(); ++i) {
        FileLine& line = section->lines[i];
        std::string_view lineKey;
        if (i > 0 && KeyOfLine(line.raw, &lineKey)) {
            if (EqualNoCase(lineKey, key)) {
                if (value.empty() || replaced) {
                    continue;
                }
                line.raw = std::string(lineKey) + "=" + value;
                replaced = true;
            }
            lastKeyLine = kept.size();
        }
        kept.push_back(std::move(line));
    }
    if (!replaced && !value.empty()) {
        kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(lastKeyLine) + 1,
                    FileLine{key + "=" + value});
    }
    section->lines = std::move(kept);
}

void ApplyPending(const SectionMap& pending, FileModel* model) {
    for (const auto& [sectionName, keys] : pending) {
        FileSection* target = nullptr;
        for (FileSection& section : model->sections) {
            if (EqualNoCase(section.name, sectionName)) {
                target = &section;  // the section that lookups search
                break;
            }
        }
        if (target == nullptr) {
            FileSection added{sectionName, {FileLine{"[" + sectionName + "]"}}};
            for (const auto& [key, value] : keys) {
                if (!key.empty() && !value.empty()) {
                    added.lines.push_back(FileLine{key + "=" + value});
                }
            }
            if (added.lines.size() > 1) {
                model->sections.push_back(std::move(added));
            }
            continue;
        }
        for (const auto& [key, value] : keys) {
            if (!key.empty()) {
                ApplyToSection(target, key, value);
            }
        }
    }
}

std::string Render(const FileModel& model) {
    std::string text;
    for (const FileLine& line : model.preamble) {
        text += line.raw;
        text += '\n';
    }
    for (const FileSection& section : model.sections) {
        for (const FileLine& line : section.lines) {
            text += line.raw;
            text += '\n';
        }
    }
    return text;
}

int CreateTemporary(const std::string& temporary) {
    ::unlink(temporary.c_str());  // a leftover of a run that died mid-save
    return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

// Writes the whole text beside the file and renames it over the file, so a
// reader never sees a half-written file.
void ReplaceFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + "." + std::to_string(::getpid()) + ".tmp";
    int fd = CreateTemporary(temporary);
    if (fd < 0) {
        // The folder may be missing: create it (one level) and try once more.
        const std::string folder = qvbase::FolderPart(path);
        if (!folder.empty()) {
            ::mkdir(folder.c_str(), 0777);
        }
        fd = CreateTemporary(temporary);
        if (fd < 0) {
            return;
        }
    }
    struct stat existing;
    if (::stat(path.c_str(), &existing) == 0) {
        ::fchmod(fd, existing.st_mode & 07777);
    }
    const bool written = win32::WriteAll(fd, text) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
    }
}

}  // namespace

const char* CConfigReader::GetProcRunHome() {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    return HomeLocked();
}

void CConfigReader::SetProcRunHomeForTesting(const char* folder) {
    std::lock_guard<std::mutex> lock(g_pathMutex);
    if (folder == nullptr) {
        g_homeKnown = false;  // found again from the program's path
        return;
    }
    std::string disk = qvbase::ToDiskPath(folder);
    while (disk.size() > 1 && disk.back() == '/') {
        disk.pop_back();
    }
    StoreHomeLocked(disk);
}

void CConfigReader::SetHomeEvn(const char* text) {
    if (text != nullptr) {
        std::snprintf(g_homeEnv, sizeof g_homeEnv, "%s", text);
    }
}

void CConfigReader::InitKeyName(const char* fileName) {
    if (fileName == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_pathMutex);
    g_keyName = qvbase::ToDiskPath(std::string(fileName).substr(0, kMaxName));
}

void CConfigReader::GetConfigFileName(char* buffer) {
    if (buffer != nullptr) {
        CopyBounded(buffer, kMaxName + 1, ConfigPath());
    }
}

uint32_t CConfigReader::GetStringParam(const char* section, const char* key, char* buffer,
                                       uint32_t bufferSize, const char* defaultText) {
    if (buffer == nullptr || bufferSize == 0) {
        return 0;
    }
    std::string value;
    if (Lookup(section, key, &value)) {
        CopyBounded(buffer, bufferSize, value);
    } else if (defaultText != nullptr) {
        CopyBounded(buffer, bufferSize, defaultText);
    } else {
        return 0;
    }
    return static_cast<uint32_t>(strnlen(buffer, bufferSize));
}

int CConfigReader::GetIntParam(const char* section, const char* key, int defaultValue) {
    long long number = 0;
    return LookupNumber(section, key, &number) ? ClampToInt(number) : defaultValue;
}

uint32_t CConfigReader::GetDWordParam(const char* section, const char* key, uint32_t defaultValue) {
    long long number = 0;
    if (!LookupNumber(section, key, &number)) {
        return defaultValue;
    }
    // Negative numbers wrap as a 32-bit value would ("-1" is 0xffffffff).
    if (number > static_cast<long long>(UINT32_MAX)) {
        return UINT32_MAX;
    }
    if (number < INT_MIN) {
        number = INT_MIN;
    }
    return static_cast<uint32_t>(number);
}

uint16_t CConfigReader::GetWordParam(const char* section, const char* key, uint16_t defaultValue) {
    long long number = 0;
    return LookupNumber(section, key, &number) ? static_cast<uint16_t>(ClampToInt(number))
                                               : defaultValue;
}

int CConfigReader::GetBOOLParam(const char* section, const char* key, int defaultValue) {
    std::string value;
    if (Lookup(section, key, &value) && strcasecmp(value.c_str(), "true") == 0) {
        return 1;
    }
    return defaultValue;  // "false" and "0" too: only "true" is read
}

int64_t CConfigReader::GetLongLongParam(const char* section, const char* key,
                                        int64_t defaultValue) {
    std::string value;
    if (!Lookup(section, key, &value) || value.empty()) {
        return defaultValue;
    }
    return std::strtoll(value.c_str(), nullptr, 10);
}

int CConfigReader::WriteStringParam(const char* section, const char* key, const char* value) {
    if (section == nullptr || key == nullptr || value == nullptr) {
        return 0;
    }
    if (!g_pending) {
        g_pending = std::make_unique<SectionMap>();
    }
    (*g_pending)[section][key] = value;
    return 1;
}

int CConfigReader::WriteDWORDParam(const char* section, const char* key, uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%" PRIu32, value);
    return WriteStringParam(section, key, text);
}

int CConfigReader::WriteBOOLParam(const char* section, const char* key, int value) {
    return WriteStringParam(section, key, value != 0 ? "true" : "false");
}

int CConfigReader::WriteLongLongParam(const char* section, const char* key, int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, value);
    return WriteStringParam(section, key, text);
}

void CConfigReader::Save() {
    if (!g_pending) {
        return;
    }
    const std::unique_ptr<SectionMap> pending = std::move(g_pending);  // dropped in every case
    const std::string path = ConfigPath();
    if (path.empty()) {
        return;
    }
    FileModel model;
    ReadModel(path, &model);
    ApplyPending(*pending, &model);
    ReplaceFile(path, Render(model));
}

void CConfigReader::Clear() {
    if (!g_pending) {
        g_pending = std::make_unique<SectionMap>();
    }
    const std::string path = ConfigPath();
    if (!path.empty()) {
        ::unlink(path.c_str());
    }
}
