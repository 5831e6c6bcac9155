/*
 * Finds the current profile's prefs.js for a Mozilla-family browser and turns its proxy lines into
 * the texts the manual and PAC sources take. Firefox's profile comes from profiles.ini. Mozilla
 * and Netscape 4 keep theirs in a binary registry file, which CMozillaRegistry loads whole and
 * walks by the offsets stored inside it. Open or OpenBytes must succeed before GetKey or
 * GetValueString can return anything, because a failed open clears the bytes and Translate then
 * refuses every handle.
 */
#include "tp/proxy/mozillaprofile.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "qvbase/logwrapper.h"
#include "tp/proxy/playersettings.h"

namespace {

// Reads in 4096-byte chunks, with gcount picking up the last partial chunk. It gives up once the
// total passes limit, so a file of exactly limit bytes still succeeds.
bool ReadFile(const std::string& path, size_t limit, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.clear();
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        out.append(buffer, static_cast<size_t>(in.gcount()));
        if (out.size() > limit) {
            return false;
        }
    }
    return true;
}

// At most `limit` bytes of the file's start; false when it cannot be opened.
bool ReadPrefix(const std::string& path, size_t limit, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    // The string is sized to limit first and then cut back to what was read. A shorter file, even
    // an empty one, comes back whole with true.
    out.assign(limit, '\0');
    in.read(out.data(), static_cast<std::streamsize>(limit));
    out.resize(static_cast<size_t>(in.gcount()));
    return true;
}

}  // namespace

bool CMozillaRegistry::Open(const std::string& path) {
    std::string bytes;
    if (path.empty() || !ReadFile(path, kMaxFileBytes, bytes)) {
        QV_LOG(QV_LOG_ERROR, "CMozillaProfile::OpenRegFile, FileName=" << path.c_str());
        return false;
    }
    return OpenBytes(std::move(bytes));
}

bool CMozillaRegistry::ReadU32(uint32_t offset, uint32_t& out) const {
    // The sum is taken in 64 bits so an offset near UINT32_MAX cannot wrap past the check. Words
    // are little-endian.
    if (static_cast<uint64_t>(offset) + 4 > m_bytes.size()) {
        return false;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(m_bytes.data()) + offset;
    out = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return true;
}

bool CMozillaRegistry::OpenBytes(std::string bytes) {
    m_bytes = std::move(bytes);
    uint32_t magic = 0, versions = 0;
    // The header holds the magic at offset 0, the version word at 4 (major version in its low 16
    // bits) and the root node's offset at 12.
    if (!ReadU32(0, magic) || !ReadU32(4, versions) || !ReadU32(12, m_root)) {
        QV_LOG(QV_LOG_ERROR, "CMozillaProfile::OpenRegFile, Len=" << m_bytes.size());
        m_bytes.clear();
        return false;
    }
    if (magic != kMagic) {
        QV_LOG(QV_LOG_ERROR, "CMozillaProfile::OpenRegFile, magic=" << magic);
        m_bytes.clear();
        return false;
    }
    if ((versions & 0xFFFF) >= 2) {
        QV_LOG(QV_LOG_ERROR, "CMozillaProfile::OpenRegFile, verMajor=" << (versions & 0xFFFF));
        m_bytes.clear();
        return false;
    }
    // The four standard keys are cached so Translate can map the fixed handles without a walk. If
    // any one is missing, the file is rejected.
    const auto users = FindChild(m_root, "Users");
    const auto common = FindChild(m_root, "Common");
    const auto versionsKey = FindChild(m_root, "Version Registry");
    const auto arenas = FindChild(m_root, "Private Arenas");
    if (!users || !common || !versionsKey || !arenas) {
        QV_LOG(QV_LOG_ERROR, "CMozillaProfile::OpenRegFile, nr_InitStdRkeys");
        m_bytes.clear();
        return false;
    }
    m_users = *users;
    m_common = *common;
    m_versions = *versionsKey;
    m_arenas = *arenas;
    return true;
}

bool CMozillaRegistry::ReadNode(uint32_t offset, Node& out) const {
    uint32_t words[8];
    // A node is eight words (32 bytes), and the last word is unused. The offset limit keeps offset
    // + 4 * i from wrapping.
    for (int i = 0; i < 8; ++i) {
        if (!ReadU32(offset + 4u * static_cast<uint32_t>(i), words[i]) ||
            offset > UINT32_MAX - 32) {
            return false;
        }
    }
    out.location = words[0];
    out.nameOffset = words[1];
    out.nameLength = static_cast<uint16_t>(words[2] & 0xFFFF);
    out.type = static_cast<uint16_t>(words[2] >> 16);
    out.next = words[3];
    out.down = words[4];
    out.valueLength = words[5];
    out.parent = words[6];
    // A node is accepted only if its first word repeats its own offset and bit 0x80 of its type is
    // clear. For example, a node at 0x100 must begin with 0x100, so an offset into the middle of
    // other data is refused.
    return out.location == offset && (out.type & 0x80) == 0;
}

std::optional<uint32_t> CMozillaRegistry::Translate(uint32_t key) const {
    if (m_bytes.empty()) {
        return std::nullopt;
    }
    switch (key) {
        case kUsers: return m_users;
        case kCommon: return m_common;
        case kPrivateArenas: return m_arenas;
        case kRoot: return m_root;
        case kVersionRegistry: return m_versions;
        default: break;
    }
    // Any other value of 128 or more is used as a node offset as given; ReadNode checks it when it
    // is read.
    if (key >= 128) {
        return key;
    }
    return std::nullopt;  // the current user (3) and unknown handles: no key
}

std::optional<uint32_t> CMozillaRegistry::FindChild(uint32_t keyOffset,
                                                    const std::string& name) const {
    Node key{};
    if (!ReadNode(keyOffset, key)) {
        return std::nullopt;
    }
    // The walk follows down once, then the siblings' next links. A node that cannot be read, or
    // whose name is over 512 bytes or runs past the data, ends the whole search instead of being
    // skipped.
    uint32_t offset = key.down;
    // The file's offsets may lead back to a node seen before: the walk is counted.
    for (int visited = 0; offset != 0 && visited < kMaxNodesVisited; ++visited) {
        Node node{};
        if (!ReadNode(offset, node)) {
            return std::nullopt;
        }
        if (node.nameLength > 512 ||
            static_cast<uint64_t>(node.nameOffset) + node.nameLength > m_bytes.size()) {
            return std::nullopt;
        }
        std::string nodeName = m_bytes.substr(node.nameOffset, node.nameLength);
        // A stored name may carry its terminating zero, which is dropped before the exact,
        // case-sensitive comparison.
        if (!nodeName.empty() && nodeName.back() == '\0') {
            nodeName.pop_back();
        }
        if (nodeName == name) {
            return offset;
        }
        offset = node.next;
    }
    return std::nullopt;
}

std::optional<uint32_t> CMozillaRegistry::GetKey(uint32_t key, const std::string& name) const {
    const auto offset = Translate(key);
    if (!offset) {
        return std::nullopt;
    }
    const auto child = FindChild(*offset, name);
    Node node{};
    // Bit 0x10 of the type marks a value entry. GetValueString requires type 17, which carries
    // that bit, so a name found by one lookup is never returned by the other.
    if (!child || !ReadNode(*child, node) || (node.type & 0x10) != 0) {
        return std::nullopt;
    }
    return child;
}

std::optional<std::string> CMozillaRegistry::GetValueString(uint32_t key,
                                                            const std::string& name) const {
    const auto offset = Translate(key);
    if (!offset) {
        return std::nullopt;
    }
    const auto entry = FindChild(*offset, name);
    Node node{};
    if (!entry || !ReadNode(*entry, node) || node.type != 17) {
        return std::nullopt;
    }
    // Longer values are refused, never cut.
    if (node.valueLength == 0 || node.valueLength > 1024 ||
        static_cast<uint64_t>(node.down) + node.valueLength > m_bytes.size()) {
        return std::nullopt;
    }
    std::string value = m_bytes.substr(node.down, node.valueLength);
    if (value.back() == '\0') {
        value.pop_back();
    }
    return value;
}

MozillaFolders MozillaFolders::FromEnvironment() {
    MozillaFolders folders;
    const char* home = std::getenv("HOME");
    folders.appData = home != nullptr ? home : "";
    folders.mozilla = folders.appData + "/.mozilla";
    folders.windows = folders.appData + "/.netscape";
    return folders;
}

std::optional<std::string> ProfileFromIni(const std::string& ini, const std::string& firefoxDir) {
    // Only the first 16384 bytes are read. Example: a section with Path=abc.default and
    // IsRelative=1, with firefoxDir "/home/u/.mozilla/firefox", gives
    // "/home/u/.mozilla/firefox/abc.default".
    std::istringstream lines(ini.substr(0, 16384));
    std::string line;
    std::optional<std::string> path;
    bool relative = true;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // A section header resets the relative flag, so an IsRelative= line counts only inside its
        // own section, whether it comes before or after Path=.
        if (!line.empty() && line[0] == '[') {
            if (path) {
                break;  // the section that named the first path has ended
            }
            relative = true;
            continue;
        }
        // Only the first Path= is kept. A Path= on a final line with no line break after it, which
        // the 16384-byte cut may have truncated, is never taken.
        if (line.rfind("Path=", 0) == 0 && !path && !lines.eof()) {
            path = line.substr(5);
        } else if (line.rfind("IsRelative=", 0) == 0) {
            relative = line.substr(11) != "0";
        }
    }
    if (!path || path->empty()) {
        return std::nullopt;
    }
    // IsRelative=0 alone is not enough: a path without a leading '/' is still joined to
    // firefoxDir.
    if (!relative && (*path)[0] == '/') {
        return *path;
    }
    return firefoxDir + "/" + *path;
}

std::optional<std::string> FindPrefsPath(BrowserType browser, const MozillaFolders& folders,
                                         const CPlayerSettings& settings) {
    if (browser == kBrowserFirefox) {
        const std::string firefox = folders.mozilla + "/firefox";
        std::string ini;
        // If profiles.ini is missing, ini stays empty and no profile is found, so prefs.js is
        // looked for directly in the .mozilla folder.
        ReadPrefix(firefox + "/profiles.ini", 16384, ini);  // missing: no profile named
        const auto profile = ProfileFromIni(ini, firefox);
        return (profile ? *profile : folders.mozilla) + "/prefs.js";
    }
    CMozillaRegistry registry;
    std::optional<std::string> directory;
    if (browser == kBrowserMozilla && registry.Open(folders.mozilla + "/registry.dat")) {
        // The chain runs from Common to Profiles, whose CurrentProfile value names a subkey whose
        // directory value is the profile folder. Any missing link leaves directory unset.
        const auto profiles = registry.GetKey(CMozillaRegistry::kCommon, "Profiles");
        const auto current =
            profiles ? registry.GetValueString(*profiles, "CurrentProfile") : std::nullopt;
        const auto key = current ? registry.GetKey(*profiles, *current) : std::nullopt;
        directory = key ? registry.GetValueString(*key, "directory") : std::nullopt;
    } else if (browser == kBrowserNetscape4 && registry.Open(folders.windows + "/nsreg.dat")) {
        // Netscape 4 takes the user name from the player's settings, looks for it under Users, and
        // reads its ProfileLocation.
        const auto user = settings.GetString(
            "HKEY_CURRENT_USER\\Software\\Netscape\\Netscape Navigator\\biff", "CurrentUser");
        const auto key = user ? registry.GetKey(CMozillaRegistry::kUsers, *user) : std::nullopt;
        directory = key ? registry.GetValueString(*key, "ProfileLocation") : std::nullopt;
    }
    if (!directory) {
        QV_LOG(QV_LOG_ERROR, "CMozillaProfile::GetCurrentProfileDirectory");
        return std::nullopt;
    }
    return *directory + "/prefs.js";
}

namespace {

// This table runs parallel to kPrefIsText: names marked true hold quoted strings, the others bare
// numbers. ParsePrefsJs relies on these indexes, for example 4 for the type and 7 for the SOCKS
// version.
const char* const kPrefNames[] = {
    "network.proxy.autoconfig_url", "network.proxy.http_port",   "network.proxy.http",
    "network.proxy.no_proxies_on",  "network.proxy.type",        "network.proxy.ssl_port",
    "network.proxy.ssl",            "network.proxy.socks_version", "network.proxy.socks_port",
    "network.proxy.socks",
};
const bool kPrefIsText[] = {true, false, true, true, false, false, true, false, false, true};

// One "user_pref("name", value);" line: the index of the name and its value.
bool ParsePrefLine(const std::string& line, int& index, std::string& value) {
    static const char kStart[] = "user_pref(\"";
    if (line.rfind(kStart, 0) != 0) {
        return false;
    }
    const size_t nameStart = sizeof kStart - 1;
    for (int i = 0; i < 10; ++i) {
        const size_t length = std::strlen(kPrefNames[i]);
        // Requiring the closing quote right after the name stops "network.proxy.http" from
        // matching a line for "network.proxy.http_port".
        if (line.compare(nameStart, length, kPrefNames[i]) != 0 ||
            line.size() <= nameStart + length || line[nameStart + length] != '"') {
            continue;
        }
        // Skips the closing quote and the one character after it, then any spaces or tabs before
        // the value.
        size_t pos = nameStart + length + 2;  // the quote, then one character (the comma)
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) {
            ++pos;
        }
        if (kPrefIsText[i]) {
            if (pos >= line.size() || line[pos] != '"') {
                return false;
            }
            const size_t end = line.find('"', pos + 1);
            if (end == std::string::npos) {
                return false;
            }
            value = line.substr(pos + 1, end - pos - 1);
        } else {
            // A numeric value runs up to the first ')', spaces included, as it stands in the file.
            const size_t end = line.find(')', pos);
            if (end == std::string::npos) {
                return false;
            }
            value = line.substr(pos, end - pos);
        }
        index = i;
        return true;
    }
    return false;
}

}  // namespace

PrefsProxySettings ParsePrefsJs(const std::string& text) {
    // Defaults: type 0, SOCKS version 5, texts empty.
    std::string values[10] = {{}, {}, {}, {}, std::string(1, '0'), {}, {}, std::string(1, '5')};
    std::istringstream lines(text);
    std::string line;
    // A later line for the same name overwrites an earlier one.
    while (std::getline(lines, line)) {
        int index = -1;
        std::string value;
        if (ParsePrefLine(line, index, value)) {
            values[index] = value;
        }
    }
    PrefsProxySettings out;
    const int type = std::atoi(values[4].c_str());
    // Appends "key host[:port];" only for a non-empty host, so a port without a host is dropped.
    auto entry = [&](const char* key, const std::string& host, const std::string& port) {
        if (host.empty()) {
            return;
        }
        out.manualList.append(key).append(host);
        if (!port.empty()) {
            out.manualList.append(":").append(port);
        }
        out.manualList.append(";");
    };
    // Type 1 is a manual list. For example, http "p" with port "8080" and socks "s" at version 5
    // gives "http=p:8080;socks5=s;". Type 2 gives the script URL, type 4 a fixed WPAD URL, and any
    // other type leaves every text empty.
    if (type == 1) {
        entry("http=", values[2], values[1]);
        entry("https=", values[6], values[5]);
        entry(std::atoi(values[7].c_str()) == 5 ? "socks5=" : "socks=", values[9], values[8]);
        out.bypassList = values[3];
    } else if (type == 2) {
        out.autoConfigUrl = values[0];
    } else if (type == 4) {
        out.wpadUrl = "http://wpad/wpad.dat";
    }
    return out;
}
