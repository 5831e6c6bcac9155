// The desktop's proxy settings as the default browser keeps them: the browser is found from the
// player's settings (the "http" open command), Internet Explorer's values come from the same
// settings, a Mozilla-family browser's from its profile's prefs.js. Read once, on the calling
// thread; plain value object.
#pragma once

#include <cstdint>
#include <string>

#include "tp/proxy/mozillaprofile.h"
#include "tp/proxy/playersettings.h"

struct BrowserProxySetting {
    std::string wpadUrl;
    std::string autoConfigUrl;
    std::string manualList;
    std::string bypassList;
    BrowserType browser = kBrowserNone;
};

class CBrowserProxySetting {
public:
    static constexpr const char* kInternetSettings =
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    static constexpr const char* kConnections =
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
        "Settings\\Connections";
    static constexpr const char* kHttpCommand = "HKEY_CLASSES_ROOT\\http\\shell\\open\\command";

    CBrowserProxySetting(const CPlayerSettings& settings, MozillaFolders folders)
        : m_settings(settings), m_folders(std::move(folders)) {}

    // True when settings were read; `out` is filled also on failure (texts empty, kind 4).
    bool GetProxySetting(BrowserProxySetting& out);

    // The kind named in a browser command line (case ignored); kBrowserIE for any other.
    static BrowserType BrowserFromCommand(const std::string& command);
    // The automatic-detection address in a DefaultConnectionSettings blob; false when the blob
    // is cut short (then no address).
    static bool ParseConnectionBlob(const std::string& blob, std::string& wpadUrl);

private:
    bool GetIESetting();
    bool GetIEWpadSetting();
    bool GetPrefsSetting();

    const CPlayerSettings& m_settings;  // outlives this
    MozillaFolders m_folders;
    BrowserProxySetting m_out;
};
