// The registry over its store file: value types, queries, rights, autorun, failed writes.
#include "win32/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "profile/locked_file.h"
#include "win32/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using win32::test::ReadFile;

// The same Run key path the registry matches, here in its usual case.
constexpr const wchar_t* kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// Each test gets its own configuration folder, so the store and the autostart entries land
// in a temporary folder and never in the user's.
class RegistryTest : public ::testing::Test {
protected:
    // Points HOME and XDG_CONFIG_HOME at the temporary folder through env_, which restores them
    // when the test ends.
    void SetUp() override { ASSERT_TRUE(win32::test::UseAsConfigHome(temp_.Path(), env_)); }

    // The raw bytes of wide units, as a caller passes text data: sizeof(WCHAR) bytes per unit.
    static std::vector<BYTE> Bytes(const std::wstring& units) {
        std::vector<BYTE> bytes(units.size() * sizeof(WCHAR));
        std::memcpy(bytes.data(), units.data(), bytes.size());
        return bytes;
    }

    // The value's type and data, or the error of the query.
    static LONG Query(HKEY key, const wchar_t* name, DWORD* type, std::vector<BYTE>* data) {
        // The first call passes no data and only learns the size. The second passes a buffer of
        // exactly that size, so it cannot get ERROR_MORE_DATA unless the value changed between the
        // calls.
        DWORD size = 0;
        LONG err = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
        if (err != ERROR_SUCCESS) {
            return err;
        }
        data->assign(size, 0);
        return RegQueryValueExW(key, name, nullptr, type, data->data(), &size);
    }

    // Members initialize in declaration order, so temp_ exists before config_ takes its path. They
    // are destroyed in reverse, so env_ restores the variables before temp_ goes away.
    win32::test::TempDir temp_{"oxla_registry"};

    oxla_testing::ScopedEnvironment env_;  // HOME and XDG_CONFIG_HOME
    const fs::path config_ = temp_.Path();
};

TEST_F(RegistryTest, EachValueTypeRoundTripsThroughTheStoreFile) {
    struct Case {
        const wchar_t* name;
        DWORD type;
        std::vector<BYTE> written;
        std::vector<BYTE> read;  // what a query returns
    };
    // Read as a little-endian number these bytes are 8000002a, the form the file shows.
    const std::vector<BYTE> dword = {0x2A, 0x00, 0x00, 0x80};
    // Read as a little-endian 64-bit number these bytes are f807060504030201, the form the file
    // stores.
    const std::vector<BYTE> qword = {1, 2, 3, 4, 5, 6, 7, 0xF8};
    const std::vector<BYTE> blob = {0x00, 0xFF, 0x0A, 0x22};
    // A backslash, non-ASCII text, quotes and a newline, each of which the file escapes in its own
    // way.
    const std::wstring text = L"D:\\下载 \"q\"\n";
    // The explicit length of 9 keeps the embedded nulls: "first", "二", and the empty string that
    // ends the list.
    const std::wstring multi(L"first\0二\0\0", 9);
    // The unterminated REG_SZ reads back with a null added. The default value "" uses a type with
    // no named form in the file, so it is stored as hex(5).
    const std::vector<Case> cases = {
        {L"OxlaDownLoad", REG_SZ, Bytes(text + L'\0'), Bytes(text + L'\0')},
        {L"unterminated", REG_SZ, Bytes(L"abc"), Bytes(std::wstring(L"abc\0", 4))},
        {L"expand", REG_EXPAND_SZ, Bytes(std::wstring(L"%HOME%\0", 7)),
         Bytes(std::wstring(L"%HOME%\0", 7))},
        {L"multi", REG_MULTI_SZ, Bytes(multi), Bytes(multi)},
        {L"empty multi", REG_MULTI_SZ, Bytes(std::wstring(L"\0", 1)),
         Bytes(std::wstring(L"\0", 1))},
        {L"count", REG_DWORD, dword, dword},
        {L"big", REG_QWORD, qword, qword},
        {L"blob", REG_BINARY, blob, blob},
        {L"", REG_DWORD_BIG_ENDIAN, dword, dword},
    };

    HKEY key = nullptr;
    DWORD disposition = 0;
    // The view flag is accepted and dropped, and the key did not exist before, so the disposition
    // says created.
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\oxla", 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    for (const Case& c : cases) {
        EXPECT_EQ(RegSetValueExW(key, c.name, 0, c.type, c.written.data(),
                                 static_cast<DWORD>(c.written.size())),
                  ERROR_SUCCESS);
    }
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // A new handle reads what the file holds now.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"software\\OXLA", 0,
                            KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key),
              ERROR_SUCCESS);
    for (const Case& c : cases) {
        // Names a failing case by its index in cases.
        SCOPED_TRACE(testing::Message() << "value #" << (&c - cases.data()));
        DWORD type = 0;
        std::vector<BYTE> data;
        ASSERT_EQ(Query(key, c.name, &type, &data), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, c.read);
    }
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // SOFTWARE appears as its own section though it was never opened, so creating a key also
    // creates the keys above it. Values keep the order they were written in, and the default value
    // is written as @.
    EXPECT_EQ(ReadFile(config_ / "oxla" / "registry.reg"),
              "; Per-user registry of the oxla client (UTF-8). Written by the client: keep the "
              "form.\n"
              "\n[HKEY_CURRENT_USER\\SOFTWARE]\n"
              "\n[HKEY_CURRENT_USER\\SOFTWARE\\oxla]\n"
              "\"OxlaDownLoad\"=\"D:\\\\下载 \\\"q\\\"\\u000a\"\n"
              "\"unterminated\"=\"abc\"\n"
              "\"expand\"=expand:\"%HOME%\"\n"
              "\"multi\"=multi:\"first\",\"二\"\n"
              "\"empty multi\"=multi:\n"
              "\"count\"=dword:8000002a\n"
              "\"big\"=qword:f807060504030201\n"
              "\"blob\"=hex:00,ff,0a,22\n"
              "@=hex(5):2a,00,00,80\n");
}

TEST_F(RegistryTest, QueryReportsSizesAndMissingValues) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\oxla", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size passed counts the terminating null, giving four units.
    const std::wstring value = L"abc";
    ASSERT_EQ(RegSetValueExW(key, L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             sizeof(WCHAR) * 4),
              ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    // The name is looked up without case: "V" finds "v".
    EXPECT_EQ(RegQueryValueExW(key, L"V", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, sizeof(WCHAR) * 4);

    // The buffer is filled with 0xEE, so any write into the too-small buffer would show.
    std::vector<BYTE> small(8, 0xEE);
    size = 8;
    // Eight bytes hold fewer than the four units needed, so the call reports the needed size and
    // copies nothing.
    EXPECT_EQ(RegQueryValueExW(key, L"v", nullptr, nullptr, small.data(), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof(WCHAR) * 4);
    EXPECT_EQ(small, std::vector<BYTE>(8, 0xEE));

    EXPECT_EQ(RegQueryValueExW(key, L"absent", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    // Deleting ignores case too; a second delete finds nothing.
    EXPECT_EQ(RegDeleteValueW(key, L"V"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key, L"v", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(key, L"v"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // A second close of the same handle fails, because its id is gone from the table.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, RefusesBadArgumentsAndMissingRights) {
    HKEY key = nullptr;
    // A missing key leaves the handle nullptr.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\none", 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE", 0, KEY_READ, nullptr),
              ERROR_INVALID_PARAMETER);
    // A control character in a key name is refused.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"bad\nname", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\oxla", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const BYTE data[8] = {};
    // Two bytes per character, as on Windows, is not a whole number of WCHARs here.
    EXPECT_EQ(RegSetValueExW(key, L"s", 0, REG_SZ, data, 6), ERROR_INVALID_PARAMETER);
    // A DWORD needs exactly 4 bytes, a QWORD exactly 8, and null data cannot have a nonzero size.
    EXPECT_EQ(RegSetValueExW(key, L"d", 0, REG_DWORD, data, 3), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExW(key, L"q", 0, REG_QWORD, data, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExW(key, L"n", 0, REG_BINARY, nullptr, 2), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);

    // KEY_READ lacks KEY_SET_VALUE, so writes and deletes are denied although the key exists.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\oxla", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, L"d", 0, REG_DWORD, data, 4), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(key, L"d"), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    // An id that was never handed out is not a handle.
    EXPECT_EQ(
        RegSetValueExW(reinterpret_cast<HKEY>(uintptr_t{0x1234}), L"d", 0, REG_DWORD, data, 4),
        ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, RunValueIsMirroredAsAutostartEntry) {
    HKEY run = nullptr;
    // The Run key is opened with all rights; it is the one machine-wide key where write rights are
    // granted.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &run),
              ERROR_SUCCESS);
    // Blanks, quotes, "$", "%" and "\" all need escaping in an Exec line.
    const std::wstring program = L"/opt/my \"app\"/$HOME/100%/a\\b/OxlaForm";
    // The size includes the null, which the stored text drops.
    ASSERT_EQ(RegSetValueExW(run, L"OXLA_CLIENT", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(program.c_str()),
                             static_cast<DWORD>(sizeof(WCHAR) * (program.size() + 1))),
              ERROR_SUCCESS);

    const fs::path entry = config_ / "autostart" / "OXLA_CLIENT.desktop";
    // In the file, each quote and "$" gets two backslashes before it, each backslash becomes four,
    // "%" is doubled, and the whole command is quoted.
    EXPECT_EQ(ReadFile(entry),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=OXLA_CLIENT\n"
              "Exec=\"/opt/my \\\\\"app\\\\\"/\\\\$HOME/100%%/a\\\\\\\\b/OxlaForm\"\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    DWORD type = 0;
    std::vector<BYTE> data;
    // The entry is found without case, as store values are.
    ASSERT_EQ(Query(run, L"oxla_client", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(data, Bytes(program + L'\0'));
    // The machine-wide value never lands in the per-user store.
    EXPECT_FALSE(fs::exists(config_ / "oxla" / "registry.reg"));

    // Deleting removes the desktop file, and a second delete then reports the value missing.
    EXPECT_EQ(RegDeleteValueW(run, L"oxla_client"), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(Query(run, L"OXLA_CLIENT", &type, &data), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(run, L"OXLA_CLIENT"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(run), ERROR_SUCCESS);
}

TEST_F(RegistryTest, MachineWideWritesElsewhereAreDenied) {
    HKEY key = nullptr;
    const DWORD number = 0;
    const BYTE* data = reinterpret_cast<const BYTE*>(&number);
    // Creating a new machine-wide key is refused as access denied, not as a missing key.
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\oxla", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    // SOFTWARE exists but lies above the Run key, so write rights on it are denied.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_ALL_ACCESS, &key),
              ERROR_ACCESS_DENIED);
    // The predefined machine root carries only read rights.
    EXPECT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, L"v", 0, REG_DWORD, data, 4), ERROR_ACCESS_DENIED);
    // A machine key off the Run key's path does not exist at all.
    EXPECT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters",
                      0, KEY_ALL_ACCESS, &key),
        ERROR_FILE_NOT_FOUND);

    // Reading above the Run key works; writing through a read handle does not.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, L"v", 0, REG_DWORD, data, 4), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    // Non-text data cannot become an autostart entry.
    EXPECT_EQ(RegSetValueExW(key, L"OXLA_CLIENT", 0, REG_DWORD, data, 4), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    // None of these calls wrote anything into the configuration folder.
    EXPECT_TRUE(fs::is_empty(config_));
}

// Fails every rename with EIO and moves nothing.
int FailingRename(const char*, const char*) {
    errno = EIO;
    return -1;
}

TEST_F(RegistryTest, FailedStoreWriteKeepsTheOldValue) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\oxla", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD value = 1;
    ASSERT_EQ(RegSetValueExW(key, L"n", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4),
              ERROR_SUCCESS);
    // Only rename is replaced; open, write, fsync and flock are the real calls.
    const compat_win32::FileSysCalls calls = {
        [](const char* p, int f, mode_t m) { return ::open(p, f, m); }, &::write, &::fsync,
        &FailingRename, &::flock};
    compat_win32::SetFileSysCallsForTesting(&calls);
    value = 2;
    // The failed file write comes back from EditStore as ERROR_CANTWRITE.
    EXPECT_EQ(RegSetValueExW(key, L"n", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4),
              ERROR_CANTWRITE);
    compat_win32::SetFileSysCallsForTesting(nullptr);

    DWORD type = 0;
    std::vector<BYTE> data;
    // The file still holds 1, so the failed write left the store unchanged.
    ASSERT_EQ(Query(key, L"n", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, (std::vector<BYTE>{1, 0, 0, 0}));
    RegCloseKey(key);
}

// A configuration folder given to a test is the test's only: when the test ends, HOME and
// XDG_CONFIG_HOME point where they pointed before, so a setting written later (by the next test,
// by an exit routine) never makes the removed folder again.
bool WriteSetting() {
    // Returns false if either the key or the value could not be written.
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\oxla", 0, nullptr, 0, KEY_WRITE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const DWORD value = 1;
    const LONG err = RegSetValueExW(key, L"ConfigHomeTest", 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return err == ERROR_SUCCESS;
}

TEST(ConfigHomeTest, TheFoldersArePutBackWhenTheTestEnds) {
    // Taken before the scoped environment, so the values can be compared after it ends.
    const std::string home = ::getenv("HOME") != nullptr ? ::getenv("HOME") : "";
    const char* config = ::getenv("XDG_CONFIG_HOME");
    const std::string configBefore = config != nullptr ? config : "";
    std::string folder;
    {
        win32::test::TempDir temp{"oxla_config_home"};
        oxla_testing::ScopedEnvironment env;
        folder = temp.Path();
        ASSERT_TRUE(win32::test::UseAsConfigHome(folder, env));
        EXPECT_EQ(std::string(::getenv("XDG_CONFIG_HOME")), folder);
        // While the scope lasts, the setting lands in the temporary folder.
        ASSERT_TRUE(WriteSetting());
    }
    // When its scope closed, ScopedEnvironment put both variables back.
    EXPECT_EQ(::getenv("HOME") != nullptr ? ::getenv("HOME") : "", home);
    EXPECT_EQ(::getenv("XDG_CONFIG_HOME") != nullptr ? ::getenv("XDG_CONFIG_HOME") : "",
              configBefore);
    // Writes again, now under the restored configuration home; the folder TempDir removed must not
    // come back.
    ASSERT_TRUE(WriteSetting());
    EXPECT_FALSE(std::filesystem::exists(folder)) << "made again: " << folder;
}

}  // namespace
