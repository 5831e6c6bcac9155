// The client's registry values: autorun, the download folder, and missing or mistyped values.
#include "regedit_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "win32/registry.h"
#include "win32/testing/temp_dir.h"
#include "win32/utf16.h"

namespace {

namespace fs = std::filesystem;

class RegeditManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(win32::test::UseAsConfigHome(temp_.Path(), env_)); }

    // The start entry as the registry reads it back; empty when absent.
    static std::string RunValue() {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                          0, KEY_READ, &key) != ERROR_SUCCESS) {
            return {};
        }
        wchar_t buffer[4096] = {};
        DWORD size = sizeof(buffer);
        const LONG err = RegQueryValueExW(key, L"OXLA_CLIENT", nullptr, nullptr,
                                          reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(key);
        std::string text;
        if (err == ERROR_SUCCESS) {
            win32::Utf16ToUtf8(buffer, text);
        }
        return text;
    }

    static void SetDword(const wchar_t* name, DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\oxla", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    win32::test::TempDir temp_{"oxla_regedit"};

    oxla_testing::ScopedEnvironment env_;  // HOME and XDG_CONFIG_HOME
    const fs::path config_ = temp_.Path();
};

TEST_F(RegeditManagerTest, AutoRunWritesTheProgramPathAndRemovesIt) {
    CRegeditManager* manager = CRegeditManager::GetInstance();
    const fs::path entry = config_ / "autostart" / "OXLA_CLIENT.desktop";

    manager->SetAutoRun(true);
    EXPECT_EQ(RunValue(), fs::read_symlink("/proc/self/exe").string());
    EXPECT_TRUE(fs::exists(entry));

    manager->SetAutoRun(false);
    EXPECT_EQ(RunValue(), "");
    EXPECT_FALSE(fs::exists(entry));
    manager->SetAutoRun(false);  // nothing left to remove: harmless
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(RegeditManagerTest, DownloadFolderIsStoredAndReadWithTrailingSeparator) {
    CRegeditManager* manager = CRegeditManager::GetInstance();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\oxla", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);

    const std::string long_folder = "/home/student/" + std::string(140, 'd');
    struct Case {
        const char* name;
        std::string written;
        std::string read;
    };
    const Case cases[] = {
        {"a separator is added", "/home/u/Videos", "/home/u/Videos/"},
        {"a trailing slash is kept", "/home/张三/下载/", "/home/张三/下载/"},
        {"an earlier build's trailing backslash becomes a slash", "/home/u/dl\\", "/home/u/dl/"},
        {"a long folder comes back whole", long_folder, long_folder + "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager->SetRegDownLoadValue(c.written);
        EXPECT_EQ(manager->QueryRegStringValue("SOFTWARE\\oxla", "OxlaDownLoad"), c.read);
    }
    // The key was created on the first write, in the per-user store.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\oxla", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    std::ifstream store(config_ / "oxla" / "registry.reg");
    std::stringstream text;
    text << store.rdbuf();
    EXPECT_NE(text.str().find("[HKEY_CURRENT_USER\\SOFTWARE\\oxla]\n\"OxlaDownLoad\"=\"/home/"),
              std::string::npos);
}

TEST_F(RegeditManagerTest, MissingOrNonTextValuesReadAsEmpty) {
    CRegeditManager* manager = CRegeditManager::GetInstance();
    EXPECT_EQ(manager->QueryRegStringValue("SOFTWARE\\oxla", "OxlaDownLoad"), "");
    SetDword(L"OxlaDownLoad", 7);
    EXPECT_EQ(manager->QueryRegStringValue("SOFTWARE\\oxla", "OxlaDownLoad"), "");
    EXPECT_EQ(manager->QueryRegStringValue("SOFTWARE\\oxla", "absent"), "");
    // An empty text stays empty: no separator is added to nothing.
    manager->SetRegDownLoadValue("");
    EXPECT_EQ(manager->QueryRegStringValue("SOFTWARE\\oxla", "OxlaDownLoad"), "");
}

}  // namespace
