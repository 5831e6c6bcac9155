#include "tp/proxy/playersettings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trim(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos) {
        return {};
    }
    return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

// A quoted text with \" and \\ escapes starting at `pos` (on the opening quote). False when it
// does not close.
bool ReadQuoted(const std::string& line, size_t& pos, std::string& out) {
    out.clear();
    for (++pos; pos < line.size(); ++pos) {
        if (line[pos] == '\\' && pos + 1 < line.size()) {
            out.push_back(line[++pos]);
        } else if (line[pos] == '"') {
            ++pos;
            return true;
        } else {
            out.push_back(line[pos]);
        }
    }
    return false;
}

}  // namespace

std::string CPlayerSettings::DefaultPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config != nullptr && *config == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.config";
    }
    return base + "/TrelixPlayer/settings.reg";
}

bool CPlayerSettings::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string text;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<size_t>(in.gcount()));
        if (text.size() > 1024 * 1024) {
            return false;
        }
    }
    LoadText(text);
    return true;
}

void CPlayerSettings::LoadText(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    std::string key;
    while (std::getline(lines, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            key = Lower(line.substr(1, line.size() - 2));
            m_keys[key];
            continue;
        }
        if (key.empty()) {
            continue;
        }
        size_t pos = 0;
        std::string name;
        if (line[0] == '@') {
            pos = 1;
        } else if (line[0] != '"' || !ReadQuoted(line, pos, name)) {
            continue;
        }
        if (pos >= line.size() || line[pos] != '=') {
            continue;
        }
        const std::string data = line.substr(pos + 1);
        Value value{Value::kString, {}, 0};
        if (!data.empty() && data[0] == '"') {
            size_t at = 0;
            if (!ReadQuoted(data, at, value.bytes)) {
                continue;
            }
        } else if (Lower(data).rfind("dword:", 0) == 0) {
            char* end = nullptr;
            value.kind = Value::kDword;
            value.number = static_cast<uint32_t>(std::strtoul(data.c_str() + 6, &end, 16));
            if (end == data.c_str() + 6) {
                continue;
            }
        } else if (Lower(data).rfind("hex:", 0) == 0) {
            value.kind = Value::kBinary;
            std::istringstream bytes(data.substr(4));
            std::string byte;
            bool ok = true;
            while (std::getline(bytes, byte, ',')) {
                byte = Trim(byte);
                char* end = nullptr;
                const unsigned long b = std::strtoul(byte.c_str(), &end, 16);
                ok = ok && !byte.empty() && *end == '\0' && b < 256;
                value.bytes.push_back(static_cast<char>(b));
            }
            if (!ok) {
                continue;
            }
        } else {
            continue;
        }
        m_keys[key][Lower(name)] = value;
    }
}

const CPlayerSettings::Value* CPlayerSettings::Find(const std::string& key,
                                                    const std::string& name) const {
    auto k = m_keys.find(Lower(key));
    if (k == m_keys.end()) {
        return nullptr;
    }
    auto v = k->second.find(name == "@" ? std::string() : Lower(name));
    return v != k->second.end() ? &v->second : nullptr;
}

bool CPlayerSettings::HasKey(const std::string& key) const {
    return m_keys.count(Lower(key)) != 0;
}

std::optional<std::string> CPlayerSettings::GetString(const std::string& key,
                                                      const std::string& name,
                                                      size_t limit) const {
    const Value* value = Find(key, name);
    if (value == nullptr || value->kind != Value::kString || value->bytes.size() + 1 > limit) {
        return std::nullopt;
    }
    return value->bytes;
}

std::optional<uint32_t> CPlayerSettings::GetDword(const std::string& key,
                                                  const std::string& name) const {
    const Value* value = Find(key, name);
    if (value == nullptr || value->kind != Value::kDword) {
        return std::nullopt;
    }
    return value->number;
}

std::optional<std::string> CPlayerSettings::GetBinary(const std::string& key,
                                                      const std::string& name,
                                                      size_t limit) const {
    const Value* value = Find(key, name);
    if (value == nullptr || value->kind != Value::kBinary || value->bytes.size() > limit) {
        return std::nullopt;
    }
    return value->bytes;
}
