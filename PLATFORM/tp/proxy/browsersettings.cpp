#include "tp/proxy/browsersettings.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "qvbase/logwrapper.h"

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Little-endian integers and length-prefixed strings; the first failed read fails every read
// after it.
class BlobReader {
public:
    explicit BlobReader(const std::string& bytes) : m_bytes(bytes) {}
    uint32_t U32() {
        if (!m_ok || m_pos + 4 > m_bytes.size()) {
            m_ok = false;
            return 0;
        }
        const auto* p = reinterpret_cast<const uint8_t*>(m_bytes.data()) + m_pos;
        m_pos += 4;
        return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    std::string Text() {
        const uint32_t length = U32();
        if (!m_ok || length > m_bytes.size() - m_pos) {
            m_ok = false;
            return {};
        }
        std::string text = m_bytes.substr(m_pos, length);
        m_pos += length;
        return text;
    }
    bool Ok() const { return m_ok; }

private:
    const std::string& m_bytes;
    size_t m_pos = 0;
    bool m_ok = true;
};

}  // namespace

BrowserType CBrowserProxySetting::BrowserFromCommand(const std::string& command) {
    const std::string lower = Lower(command);
    if (lower.find("iexplore.exe") != std::string::npos) {
        return kBrowserIE;
    }
    if (lower.find("netscape.exe") != std::string::npos) {
        return kBrowserNetscape4;
    }
    if (lower.find("netscp.exe") != std::string::npos ||
        lower.find("netscp6.exe") != std::string::npos) {
        return kBrowserMozilla;
    }
    if (lower.find("firefox") != std::string::npos) {  // "firefox.exe", and "firefox %u" here
        return kBrowserFirefox;
    }
    QV_LOG(QV_LOG_ERROR, "CWin32BrowserProxySetting::GetDefaultBrowser, str=" << command.c_str());
    return kBrowserIE;
}

bool CBrowserProxySetting::ParseConnectionBlob(const std::string& blob, std::string& wpadUrl) {
    BlobReader reader(blob);
    reader.U32();  // version
    reader.U32();  // counter
    const uint32_t flags = reader.U32();
    reader.Text();  // proxy server
    reader.Text();  // bypass list
    reader.Text();  // automatic-configuration URL
    reader.U32();
    const std::string last = reader.Text();
    if (!reader.Ok()) {
        QV_LOG(QV_LOG_ERROR, "CWin32BrowserProxySetting::GetIEWpadSetting, wrong setting.");
        return false;
    }
    if ((flags & 8) != 0) {
        wpadUrl = last;
    }
    return true;
}

bool CBrowserProxySetting::GetIESetting() {
    if (!m_settings.HasKey(kInternetSettings)) {
        QV_LOG(QV_LOG_ERROR, "CWin32BrowserProxySetting::GetIESetting, RegOpenKeyEx");
        return false;
    }
    const auto enable = m_settings.GetDword(kInternetSettings, "ProxyEnable");
    if (enable && *enable != 0) {
        const auto server = m_settings.GetString(kInternetSettings, "ProxyServer");
        if (server) {
            m_out.manualList = *server;
            const bool keyed = server->find("ftp=") != std::string::npos ||
                               server->find("gopher=") != std::string::npos ||
                               server->find("http=") != std::string::npos ||
                               server->find("https=") != std::string::npos ||
                               server->find("socks=") != std::string::npos;
            if (!keyed) {
                m_out.manualList = "http=" + *server;
            }
            if (const auto bypass = m_settings.GetString(kInternetSettings, "ProxyOverride")) {
                m_out.bypassList = *bypass;
            }
        }
    } else {
        QV_LOG(QV_LOG_WARN, "CWin32BrowserProxySetting::GetIESetting, proxy disable");
    }
    if (const auto url = m_settings.GetString(kInternetSettings, "AutoConfigURL")) {
        m_out.autoConfigUrl = *url;
    }
    QV_LOG(QV_LOG_INFO, "IE Setting, manual=" << m_out.manualList.c_str() << ", auto config="
                                              << m_out.autoConfigUrl.c_str()
                                              << ", pass=" << m_out.bypassList.c_str());
    return true;
}

bool CBrowserProxySetting::GetIEWpadSetting() {
    const auto blob = m_settings.GetBinary(kConnections, "DefaultConnectionSettings");
    if (!blob) {
        QV_LOG(QV_LOG_ERROR, "CWin32BrowserProxySetting::GetIEWpadSetting, RegQueryValueEx1");
        return false;
    }
    std::string wpad;
    if (!ParseConnectionBlob(*blob, wpad)) {
        return false;
    }
    m_out.wpadUrl = wpad;
    QV_LOG(QV_LOG_INFO, "proxy setting, wpad=" << m_out.wpadUrl.c_str());
    return true;
}

bool CBrowserProxySetting::GetPrefsSetting() {
    const auto path = FindPrefsPath(m_out.browser, m_folders, m_settings);
    if (!path) {
        return false;
    }
    // The local file client's bound: at most 1 MB.
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string text(1024 * 1024 + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.empty() || text.size() > 1024 * 1024) {
        return false;
    }
    const PrefsProxySettings prefs = ParsePrefsJs(text);
    m_out.wpadUrl = prefs.wpadUrl;
    m_out.autoConfigUrl = prefs.autoConfigUrl;
    m_out.manualList = prefs.manualList;
    m_out.bypassList = prefs.bypassList;
    return true;
}

bool CBrowserProxySetting::GetProxySetting(BrowserProxySetting& out) {
    m_out = BrowserProxySetting{};
    bool ok = false;
    const auto command = m_settings.GetString(kHttpCommand, "@", 260);
    if (!command) {
        QV_LOG(QV_LOG_ERROR, "CWin32BrowserProxySetting::GetDefaultBrowser, RegQueryValueEx1");
        // No browser named in the settings (the usual case on this desktop): a Firefox profile
        // list in the user's home still tells which settings the user browses with.
        std::ifstream ini(m_folders.mozilla + "/firefox/profiles.ini");
        if (ini) {
            m_out.browser = kBrowserFirefox;
        }
    } else {
        m_out.browser = BrowserFromCommand(*command);
    }
    if (m_out.browser == kBrowserIE) {
        ok = GetIESetting();
        GetIEWpadSetting();
    } else if (m_out.browser != kBrowserNone) {
        ok = GetPrefsSetting();
        if (m_out.wpadUrl.empty() && m_out.autoConfigUrl.empty() && m_out.manualList.empty()) {
            const BrowserType browser = m_out.browser;
            m_out = BrowserProxySetting{};
            m_out.browser = browser;
            ok = GetIESetting();
            GetIEWpadSetting();
        }
    }
    if (!ok) {
        m_out = BrowserProxySetting{};
    }
    out = m_out;
    return ok;
}
