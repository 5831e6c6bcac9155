// The desktop's proxy settings from real files in a temporary home: the player's settings file,
// a Firefox profiles.ini and prefs.js, a generated Mozilla registry.dat; the five outputs of
// GetProxySetting, the fallback to the desktop's own values, and both bypass modes.
#include "tp/proxy/browsersettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <vector>

#include "oxla_testing/temp_dir.h"
#include "tp/proxy/manualsource.h"

namespace {

using oxla_testing::TempDir;

// Writes a file, making its folders first.
void WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(oxla_testing::WriteFile(path, content)) << path;
}

// Builds a Mozilla registry file: nodes are appended, each a 32-byte descriptor followed by its
// name and value.
class RegistryBuilder {
public:
    RegistryBuilder() { m_bytes.assign(16, '\0'); }
    uint32_t Key(uint32_t parent, const std::string& name) { return Add(parent, name, 0, ""); }
    uint32_t Text(uint32_t parent, const std::string& name, const std::string& value) {
        return Add(parent, name, 17, value + '\0');
    }
    uint32_t Root() {
        if (m_root == 0) {
            m_root = Add(0, "/", 0, "");
        }
        return m_root;
    }
    std::string Build(uint32_t magic = 0x76644441, uint16_t major = 1) {
        Put(0, magic);
        Put(4, major);
        Put(8, static_cast<uint32_t>(m_bytes.size()));
        Put(12, m_root);
        return m_bytes;
    }
    // Makes the node at `offset` point back at `target` as its next sibling (a cycle).
    void SetNext(uint32_t offset, uint32_t target) { Put(offset + 12, target); }

private:
    uint32_t Add(uint32_t parent, const std::string& name, uint16_t type, const std::string& value) {
        const auto at = static_cast<uint32_t>(m_bytes.size());
        m_bytes.append(32, '\0');
        const auto nameAt = static_cast<uint32_t>(m_bytes.size());
        m_bytes += name + '\0';
        const auto valueAt = static_cast<uint32_t>(m_bytes.size());
        m_bytes += value;
        Put(at, at);
        Put(at + 4, nameAt);
        Put(at + 8, static_cast<uint32_t>(name.size() + 1) | (static_cast<uint32_t>(type) << 16));
        Put(at + 16, type == 17 ? valueAt : 0);
        Put(at + 20, static_cast<uint32_t>(value.size()));
        Put(at + 24, parent);
        if (parent != 0) {
            // Link as the parent's last child.
            uint32_t* slot = &m_children[parent];
            if (*slot == 0) {
                Put(parent + 16, at);
            } else {
                Put(*slot + 12, at);
            }
            *slot = at;
        }
        return at;
    }
    void Put(uint32_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            m_bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    }
    std::string m_bytes;
    uint32_t m_root = 0;
    std::map<uint32_t, uint32_t> m_children;  // parent -> last child
};

std::string MozillaRegistry(const std::string& profileDir, const std::string& current = "default") {
    RegistryBuilder b;
    const uint32_t root = b.Root();
    b.Key(root, "Users");
    const uint32_t common = b.Key(root, "Common");
    b.Key(root, "Version Registry");
    b.Key(root, "Private Arenas");
    const uint32_t profiles = b.Key(common, "Profiles");
    b.Text(profiles, "CurrentProfile", current);
    const uint32_t profile = b.Key(profiles, "default");
    b.Text(profile, "directory", profileDir);
    return b.Build();
}

// Little-endian connection blob: version, counter, flags, three strings, a number, a string.
std::string Blob(uint32_t flags, const std::string& wpad, bool cut = false) {
    std::string out;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto text = [&](const std::string& t) {
        u32(static_cast<uint32_t>(t.size()));
        out += t;
    };
    u32(70); u32(3); u32(flags);
    text("proxy:1"); text("<local>"); text("http://cfg/proxy.pac"); u32(0); text(wpad);
    if (cut) {
        out.resize(out.size() - 3);
    }
    return out;
}

std::string Hex(const std::string& bytes) {
    std::string out = "hex:";
    char buffer[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%02x", static_cast<uint8_t>(bytes[i]));
        out += (i ? "," : "") + std::string(buffer);
    }
    return out;
}

const char* kFirefoxCommand =
    "[HKEY_CLASSES_ROOT\\http\\shell\\open\\command]\n@=\"C:\\\\Apps\\\\firefox.exe -url %1\"\n";
const char* kMozillaCommand =
    "[HKEY_CLASSES_ROOT\\http\\shell\\open\\command]\n@=\"C:\\\\Apps\\\\NETSCP6.EXE\"\n";
const std::string kIE = "[HKEY_CLASSES_ROOT\\http\\shell\\open\\command]\n@=\"IEXPLORE.EXE\"\n";
const std::string kInternet =
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings]\n";
const std::string kConnections =
    "[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
    "Settings\\Connections]\n";

struct Case {
    const char* name;
    std::string settings;
    std::string profilesIni;  // "" for none; "$ABS" replaced by an absolute profile folder
    std::string prefs;        // written into the profile the case names
    bool registry = false;    // write registry.dat naming the profile (Mozilla)
    bool ok;
    BrowserProxySetting expect;
};

TEST(BrowserSettings, FixtureTableGivesTheFiveOutputs) {
    const std::string manualPrefs =
        "user_pref(\"network.proxy.type\", 1);\n"
        "user_pref(\"network.proxy.http\", \"p\");\n"
        "user_pref(\"network.proxy.http_port\", 3128);\n"
        "user_pref(\"network.proxy.socks\", \"s\");\n"
        "user_pref(\"network.proxy.no_proxies_on\", \"localhost, .corp\");\n"
        "user_pref (\"network.proxy.ssl\", \"ignored\");\n";
    const std::vector<Case> cases = {
        {"firefox manual, relative profile", kFirefoxCommand,
         "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default\n", manualPrefs, false, true,
         {"", "", "http=p:3128;socks5=s;", "localhost, .corp", kBrowserFirefox}},
        {"firefox pac, absolute profile", kFirefoxCommand,
         "[Profile0]\nIsRelative=0\nPath=$ABS\n\n[Profile1]\nPath=other\n",
         "user_pref(\"network.proxy.type\", 2);\n"
         "user_pref(\"network.proxy.autoconfig_url\", \"http://cfg/a.pac\");\n",
         false, true, {"", "http://cfg/a.pac", "", "", kBrowserFirefox}},
        {"firefox autodetect", kFirefoxCommand, "[Profile0]\nPath=abc.default\n",
         "user_pref(\"network.proxy.type\", 4);\n", false, true,
         {"http://wpad/wpad.dat", "", "", "", kBrowserFirefox}},
        {"firefox without proxy falls back to the desktop values",
         std::string(kFirefoxCommand) + kInternet +
             "\"ProxyEnable\"=dword:00000001\n\"ProxyServer\"=\"ie:8080\"\n"
             "\"ProxyOverride\"=\"*.corp\"\n",
         "[Profile0]\nPath=abc.default\n", "user_pref(\"network.proxy.type\", 0);\n", false,
         true, {"", "", "http=ie:8080", "*.corp", kBrowserFirefox}},
        {"mozilla through registry.dat", kMozillaCommand, "",
         "user_pref(\"network.proxy.type\", 1);\nuser_pref(\"network.proxy.ssl\", \"s\");\n"
         "user_pref(\"network.proxy.ssl_port\", 443);\n",
         true, true, {"", "", "https=s:443;", "", kBrowserMozilla}},
        {"desktop values with a detection blob",
         kIE + kInternet +
             "\"ProxyEnable\"=dword:00000000\n\"AutoConfigURL\"=\"http://cfg/x.ins\"\n" +
             kConnections + "\"DefaultConnectionSettings\"=" + Hex(Blob(9, "http://w/wpad.dat")) +
             "\n",
         "", "", false, true, {"http://w/wpad.dat", "http://cfg/x.ins", "", "", kBrowserIE}},
        {"truncated blob loses only the detection address",
         kIE + kInternet + "\"ProxyEnable\"=dword:00000001\n\"ProxyServer\"=\"http=a:1;https=b:2\"\n" +
             kConnections + "\"DefaultConnectionSettings\"=" +
             Hex(Blob(9, "http://w/wpad.dat", true)) + "\n",
         "", "", false, true, {"", "", "http=a:1;https=b:2", "", kBrowserIE}},
        {"no settings at all", "", "", "", false, false, {"", "", "", "", kBrowserNone}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home("proxy_settings");
        MozillaFolders folders;
        folders.appData = home.Path();
        folders.mozilla = home.Path() + "/.mozilla";
        folders.windows = home.Path() + "/win";
        std::string profileDir = folders.mozilla + "/firefox/abc.default";
        std::string ini = c.profilesIni;
        if (const size_t abs = ini.find("$ABS"); abs != std::string::npos) {
            profileDir = home.Path() + "/elsewhere/profile";
            ini.replace(abs, 4, profileDir);
        }
        if (c.registry) {
            profileDir = home.Path() + "/mozprofile";
            WriteFile(folders.mozilla + "/registry.dat", MozillaRegistry(profileDir));
        }
        if (!ini.empty()) {
            WriteFile(folders.mozilla + "/firefox/profiles.ini", ini);
        }
        if (!c.prefs.empty()) {
            WriteFile(profileDir + "/prefs.js", c.prefs);
        }
        CPlayerSettings settings;
        settings.LoadText(c.settings);
        BrowserProxySetting got;
        EXPECT_EQ(CBrowserProxySetting(settings, folders).GetProxySetting(got), c.ok);
        EXPECT_EQ(got.wpadUrl, c.expect.wpadUrl);
        EXPECT_EQ(got.autoConfigUrl, c.expect.autoConfigUrl);
        EXPECT_EQ(got.manualList, c.expect.manualList);
        EXPECT_EQ(got.bypassList, c.expect.bypassList);
        EXPECT_EQ(got.browser, c.expect.browser);
    }
}

TEST(BrowserSettings, RegistryFileIsReadBoundedAndRefusesWhatItMust) {
    CMozillaRegistry registry;
    RegistryBuilder v2;
    v2.Root();
    EXPECT_FALSE(registry.OpenBytes(v2.Build(0x76644441, 2)));
    EXPECT_FALSE(registry.OpenBytes(v2.Build(0x12345678, 1)));
    EXPECT_FALSE(registry.OpenBytes(std::string(10, '\0')));

    // A sibling chain that loops: the lookup of a missing name ends.
    RegistryBuilder looped;
    const uint32_t root = looped.Root();
    const uint32_t users = looped.Key(root, "Users");
    const uint32_t common = looped.Key(root, "Common");
    looped.Key(root, "Version Registry");
    looped.Key(root, "Private Arenas");
    const uint32_t a = looped.Key(common, "a");
    const uint32_t b = looped.Key(common, "b");
    looped.SetNext(b, a);
    looped.Text(users, "long", std::string(1024, 'x'));
    looped.Text(users, "fits", std::string(1023, 'y'));
    ASSERT_TRUE(registry.OpenBytes(looped.Build()));
    EXPECT_FALSE(registry.GetKey(CMozillaRegistry::kCommon, "missing"));
    EXPECT_TRUE(registry.GetKey(CMozillaRegistry::kCommon, "b"));
    EXPECT_FALSE(registry.GetKey(CMozillaRegistry::kCurrentUser, "x"));
    EXPECT_FALSE(registry.GetValueString(CMozillaRegistry::kUsers, "long"));  // 1025 with its 0
    EXPECT_EQ(registry.GetValueString(CMozillaRegistry::kUsers, "fits")->size(), 1023u);

    // A current profile that names no key gives no path.
    TempDir home("proxy_registry");
    MozillaFolders folders{home.Path(), home.Path() + "/.mozilla", home.Path()};
    WriteFile(folders.mozilla + "/registry.dat", MozillaRegistry("/p", "gone"));
    EXPECT_FALSE(FindPrefsPath(kBrowserMozilla, folders, CPlayerSettings()));
}

TEST(BrowserSettings, BypassModes) {
    struct Bypass {
        uint32_t mode;
        const char* list;
        const char* host;
        uint16_t port;
        bool bypassed;
    } cases[] = {
        {0, "10.*", "10.1.2.3", 80, true},         {0, "10.*", "110.1.2.3", 80, false},
        {0, "corp*", "corp", 80, true},            {0, "CORP.example", "corp.example", 80, false},
        {0, "<local>;*.corp", "a.corp", 80, true}, {3, ".corp.example", "a.corp.example", 80, true},
        {3, ".corp.example", "corp.example", 80, false},
        {3, "host.example:8080", "HOST.example", 8080, true},
        {3, "host.example:8080", "host.example", 80, false},
    };
    for (const Bypass& c : cases) {
        CManualProxySource source("http=p:1", c.list, c.mode);
        EXPECT_EQ(source.Bypasses(c.host, c.port), c.bypassed)
            << c.mode << " " << c.list << " " << c.host << ":" << c.port;
    }
    std::vector<ProxyCandidate> out;
    CManualProxySource both("http=h:1;https=s:2;socks5=k:3", "", 0);
    ASSERT_EQ(both.Find("a", 80, out), IProxySource::kReady);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].type, TP_PROXY_HTTPS);
    EXPECT_EQ(out[1].type, TP_PROXY_HTTP);
    EXPECT_EQ(out[2].type, TP_PROXY_SOCKS5);
}

TEST(BrowserSettings, LocalFileClientReadsAtMostOneMegabyte) {
    TempDir dir("proxy_file");
    WriteFile(dir.Path() + "/exact", std::string(kMaxLocalFileBytes, 'a'));
    WriteFile(dir.Path() + "/over", std::string(kMaxLocalFileBytes + 1, 'a'));
    std::string out;
    EXPECT_EQ(ReadLocalFile(dir.Path() + "/exact", out), QV_OK);
    EXPECT_EQ(out.size(), kMaxLocalFileBytes);
    EXPECT_EQ(ReadLocalFile(dir.Path() + "/over", out), QV_ERROR_NOT_AVAILABLE);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(ReadLocalFile(dir.Path() + "/missing", out), QV_ERROR_FAILURE);
}

}  // namespace
