#include "languagebundle.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "pageview.h"

namespace player {

namespace {

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    const size_t last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// "key=value" lines of one section of an INI file (section "" for a file without sections).
std::map<std::string, std::string> ReadSection(const std::string& path, const std::string& wanted) {
    std::map<std::string, std::string> values;
    std::ifstream in(path);
    std::string section;
    for (std::string line; std::getline(in, line);) {
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            section = Trim(line.substr(1, line.size() - 2));
            std::transform(section.begin(), section.end(), section.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            continue;
        }
        const size_t equals = line.find('=');
        if (section == wanted && equals != std::string::npos) {
            values.emplace(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)));
        }
    }
    return values;
}

bool IsFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string ChooseLanguageBundle(const std::string& code) {
    std::string upper = code;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper == "ZH_CN" || upper == "ZH_TW" || upper == "KO_KR" || upper == "JA_JP") {
        return upper;
    }
    return upper == "JA" ? "JA_JP" : "EN_US";
}

std::string ReadLanguageCode(const std::string& programDir) {
    const auto values = ReadSection(programDir + "/lang.dat", "global");
    const auto it = values.find("current");
    return it != values.end() ? it->second.substr(0, 1024) : std::string();
}

bool CLanguageBundle::Load(const std::string& programDir, const std::string& code) {
    m_strings.clear();
    m_name = ChooseLanguageBundle(code);
    std::string file = programDir + "/lang/" + m_name + "/strings.ini";
    if (!IsFile(file)) {
        m_name = "EN_US";
        file = programDir + "/lang/EN_US/strings.ini";
    }
    if (!IsFile(file)) {
        return false;
    }
    for (const auto& [key, value] : ReadSection(file, "strings")) {
        char* end = nullptr;
        const long id = std::strtol(key.c_str(), &end, 10);
        if (end != key.c_str() && *end == '\0') {
            m_strings[static_cast<int>(id)] = value;
        }
    }
    return true;
}

std::string CLanguageBundle::String(int id) const {
    const auto it = m_strings.find(id);
    return it != m_strings.end() ? it->second : std::string();
}

std::string CLanguageBundle::String(int id, const std::string& fallback) const {
    const std::string text = String(id);
    return text.empty() ? fallback : text;
}

namespace {

bool IsPageInFolder(const std::string& programDir, const std::string& page) {
    return !page.empty() && page.find("..") == std::string::npos && IsFile(programDir + "/" + page);
}

}  // namespace

std::string StartPageAddress(const CLanguageBundle& bundle, const std::string& programDir) {
    const std::string local = bundle.String(kStringLocalPage);
    if (IsPageInFolder(programDir, local)) {
        return FileAddress(programDir + "/" + local);
    }
    return bundle.String(kStringPage0);
}

std::string BundlePageAddress(const CLanguageBundle& bundle, const std::string& programDir, int id,
                              const std::string& fallback) {
    const std::string page = bundle.String(id);
    return FileAddress(programDir + "/" + (IsPageInFolder(programDir, page) ? page : fallback));
}

}  // namespace player
