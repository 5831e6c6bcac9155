// Where a Mozilla-family browser keeps the current profile's "prefs.js", and what proxy settings
// that file holds. CMozillaRegistry reads the browsers' own registry file ("registry.dat",
// "nsreg.dat") read-only and bounded: at most kMaxNodesVisited nodes per lookup (a file whose
// offsets loop cannot hold it), names of at most 512 bytes, text values of at most 1024 bytes.
// Plain functions and value objects; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class CPlayerSettings;

enum BrowserType : uint32_t {
    kBrowserIE = 0,
    kBrowserNetscape4 = 1,
    kBrowserMozilla = 2,
    kBrowserFirefox = 3,
    kBrowserNone = 4,
};

class CMozillaRegistry {
public:
    static constexpr uint32_t kMagic = 0x76644441;
    static constexpr int kMaxNodesVisited = 4096;
    static constexpr size_t kMaxFileBytes = 8 * 1024 * 1024;
    // Key handles.
    static constexpr uint32_t kUsers = 1, kCommon = 2, kCurrentUser = 3, kPrivateArenas = 4,
                              kRoot = 32, kVersionRegistry = 33;

    // False (with a log line) for a file that is missing, too large, or not a registry of
    // major version 0 or 1 with its four standard keys.
    bool Open(const std::string& path);
    bool OpenBytes(std::string bytes);
    // The key named `name` directly below `key` (a handle above, or a node offset >= 128).
    std::optional<uint32_t> GetKey(uint32_t key, const std::string& name) const;
    // The text entry `name` of `key`, without its terminating zero.
    std::optional<std::string> GetValueString(uint32_t key, const std::string& name) const;

private:
    struct Node {
        uint32_t location, nameOffset;
        uint16_t nameLength, type;
        uint32_t next, down, valueLength, parent;
    };
    bool ReadNode(uint32_t offset, Node& out) const;
    bool ReadU32(uint32_t offset, uint32_t& out) const;
    std::optional<uint32_t> Translate(uint32_t key) const;
    std::optional<uint32_t> FindChild(uint32_t keyOffset, const std::string& name) const;

    std::string m_bytes;
    uint32_t m_root = 0, m_users = 0, m_common = 0, m_versions = 0, m_arenas = 0;
};

// The folders the profile lookup starts from (injectable for tests).
struct MozillaFolders {
    std::string appData;   // the user's application data folder ($HOME)
    std::string mozilla;   // appData + "/.mozilla"
    std::string windows;   // where Netscape 4 keeps nsreg.dat
    static MozillaFolders FromEnvironment();
};

// The path of the current profile's prefs.js for `browser`; nullopt when it cannot be found.
// Firefox: profiles.ini's first "Path=" (taken as given when its section says IsRelative=0).
std::optional<std::string> FindPrefsPath(BrowserType browser, const MozillaFolders& folders,
                                         const CPlayerSettings& settings);
// The Firefox profile folder named in a profiles.ini text, joined to `firefoxDir`.
std::optional<std::string> ProfileFromIni(const std::string& ini, const std::string& firefoxDir);

// What prefs.js says about proxies: the three texts a browser's settings give.
struct PrefsProxySettings {
    std::string wpadUrl, autoConfigUrl, manualList, bypassList;
};
PrefsProxySettings ParsePrefsJs(const std::string& text);
