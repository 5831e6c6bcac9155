// Resources and versions: registered data by id or name, and the program's version.
#include "win32/resource.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "win32/testing/temp_dir.h"
#include "win32/last_error.h"
#include "win32/module.h"
#include "win32/module_path.h"

namespace {

// The zero byte and 0xFF check that data is compared past a NUL and as raw bytes.
const unsigned char kWave[] = {'R', 'I', 'F', 'F', 0, 1, 2, 0xFF};
// sizeof includes the terminating NUL, so the registered data ends with it.
const char kSkin[] = "PK skin archive";

// Chains load, lock and size the way a caller would. An unknown handle makes LoadResource return
// null, which gives an empty string.
std::string Bytes(HRSRC resource) {
    HGLOBAL loaded = LoadResource(nullptr, resource);
    const void* data = LockResource(loaded);
    const DWORD size = SizeofResource(nullptr, resource);
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), size);
}

TEST(ResourceTest, FindsRegisteredResourcesByIdOrName) {
    ASSERT_TRUE(win32::RegisterResource(L"WAVE", 117, kWave, sizeof(kWave)));
    ASSERT_TRUE(win32::RegisterResource(L"ZIPRES", MAKEINTRESOURCEW(114), kSkin, sizeof(kSkin)));
    // RT_RCDATA is id 10, so it is found again below through MAKEINTRESOURCEW(10) and "#10".
    // "Config" is stored upper-cased, so "CONFIG" and "config" both match.
    ASSERT_TRUE(win32::RegisterResource(RT_RCDATA, L"Config", "abc", 3));
    // Null data is allowed only with size 0.
    ASSERT_TRUE(win32::RegisterResource(MAKEINTRESOURCEW(4242), L"empty", nullptr, 0));

    const std::string wave(reinterpret_cast<const char*>(kWave), sizeof(kWave));
    HMODULE self = GetModuleHandleW(nullptr);
    EXPECT_EQ(Bytes(FindResourceW(self, MAKEINTRESOURCEW(117), L"WAVE")), wave);
    EXPECT_EQ(Bytes(FindResourceW(nullptr, L"#117", L"wave")), wave);  // "#n" and any case
    EXPECT_EQ(Bytes(FindResourceW(nullptr, MAKEINTRESOURCEW(114), L"ZIPRES")),
              std::string(kSkin, sizeof(kSkin)));
    EXPECT_EQ(Bytes(FindResourceW(nullptr, L"CONFIG", MAKEINTRESOURCEW(10))), "abc");
    EXPECT_EQ(Bytes(FindResourceW(nullptr, L"config", L"#10")), "abc");

    // "Empty" matches the registered "empty" because names ignore ASCII case, and "#4242" is the
    // numeric type 4242.
    HRSRC empty = FindResourceW(nullptr, L"Empty", L"#4242");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, empty), 0u);
    // A zero-size resource still yields a non-null pointer.
    EXPECT_NE(LockResource(LoadResource(nullptr, empty)), nullptr);

    // Bytes are borrowed, not copied.
    EXPECT_EQ(
        LockResource(LoadResource(nullptr, FindResourceW(nullptr, MAKEINTRESOURCEW(117), L"WAVE"))),
        static_cast<const void*>(kWave));
    EXPECT_FALSE(FreeResource(nullptr));
}

// The registry is process-wide and is never emptied, so tests share entries. Id 118 is used only
// here.
TEST(ResourceTest, ALaterRegistrationReplacesTheData) {
    ASSERT_TRUE(win32::RegisterResource(L"WAVE", 118, "old", 3));
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(118), L"WAVE");
    // "#118" is the same key as id 118, so this replaces the data instead of adding a second
    // entry.
    ASSERT_TRUE(win32::RegisterResource(L"WAVE", L"#118", "newer", 5));
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(118), L"WAVE"), found);
    EXPECT_EQ(Bytes(found), "newer");
}

TEST(ResourceTest, MissingAndBadLookupsGiveErrors) {
    ASSERT_TRUE(win32::RegisterResource(L"WAVE", 117, kWave, sizeof(kWave)));
    struct Case {
        LPCWSTR name;
        LPCWSTR type;
        DWORD error;
    };
    // Each case clears the last error first, so a match shows that FindResourceW set it.
    const Case cases[] = {
        {MAKEINTRESOURCEW(119), L"WAVE", ERROR_RESOURCE_NAME_NOT_FOUND},
        {L"117", L"WAVE", ERROR_RESOURCE_NAME_NOT_FOUND},  // a name, not the id
        {MAKEINTRESOURCEW(117), L"ZIPRES2", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {nullptr, L"WAVE", ERROR_INVALID_PARAMETER},
        {MAKEINTRESOURCEW(117), nullptr, ERROR_INVALID_PARAMETER},
        {L"", L"WAVE", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(FindResourceW(nullptr, c.name, c.type), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }

    // A loaded module carries no resources; unknown resource values are refused.
    int otherModule = 0;
    EXPECT_EQ(
        FindResourceW(reinterpret_cast<HMODULE>(&otherModule), MAKEINTRESOURCEW(117), L"WAVE"),
        nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
    int notAResource = 0;
    // This pointer was never returned by FindResourceW, so the registry scan refuses it without
    // reading through it.
    HRSRC bogus = reinterpret_cast<HRSRC>(&notAResource);
    EXPECT_EQ(LoadResource(nullptr, bogus), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SizeofResource(nullptr, bogus), 0u);
    EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);

    // These fail in order on id 0, on an empty type, and on null data with a nonzero size.
    EXPECT_FALSE(win32::RegisterResource(L"WAVE", MAKEINTRESOURCEW(0), kWave, 1));
    EXPECT_FALSE(win32::RegisterResource(L"", 5, kWave, 1));
    EXPECT_FALSE(win32::RegisterResource(L"WAVE", 5, nullptr, 1));
}

std::string ProgramPath() {
    wchar_t path[4096];
    // The executable's own path, made UTF-8 so it goes through the narrow version calls.
    const DWORD length = GetModuleFileNameW(nullptr, path, 4096);
    std::string utf8;
    win32::Utf16ToUtf8(std::wstring_view(path, length), utf8);
    return utf8;
}

// The four numbers as the client's GetExeVersion prints them.
std::string VersionText(const std::string& program) {
    // Starting at 7 shows that the size call overwrites the handle with 0. "" means the size query
    // failed and "?" means the block could not be read.
    DWORD handle = 7;
    const DWORD size = GetFileVersionInfoSizeA(program.c_str(), &handle);
    if (size == 0) {
        return "";
    }
    EXPECT_EQ(handle, 0u);
    std::vector<unsigned char> block(size);
    EXPECT_TRUE(GetFileVersionInfoA(program.c_str(), handle, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<LPVOID*>(&fixed), &length)) {
        return "?";
    }
    EXPECT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
    // For example, 0x0002000A and 0x0000FFFF print as "2.10.0.65535".
    return std::to_string(fixed->dwProductVersionMS >> 16) + "." +
           std::to_string(fixed->dwProductVersionMS & 0xFFFF) + "." +
           std::to_string(fixed->dwProductVersionLS >> 16) + "." +
           std::to_string(fixed->dwProductVersionLS & 0xFFFF);
}

// Each version test starts and ends with no version registered.
class VersionTest : public ::testing::Test {
protected:
    // The version is process-wide, so clearing it on both sides keeps these tests independent of
    // order.
    void SetUp() override { win32::ForgetProductVersionForTesting(); }
    void TearDown() override { win32::ForgetProductVersionForTesting(); }
};

TEST_F(VersionTest, RunningProgramReportsTheRegisteredVersion) {
    const std::string program = ProgramPath();
    EXPECT_EQ(VersionText(program), "");  // nothing registered yet
    // The last error comes from the size call inside VersionText, which returned "" without going
    // further.
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);

    // A build number of 65535 checks that the full 16-bit field survives.
    win32::RegisterProductVersion(2, 10, 0, 65535);
    EXPECT_EQ(VersionText(program), "2.10.0.65535");

    // Under another path, through a link, and in the wide form.
    win32::test::TempDir dir("oxla_shell");
    // The link is another name for the same file, so the device and inode still match the running
    // program.
    ASSERT_EQ(::symlink(program.c_str(), dir.Path("OxlaForm.exe").c_str()), 0);
    EXPECT_EQ(VersionText(dir.Path("OxlaForm.exe")), "2.10.0.65535");
    std::wstring wide = dir.WidePath("OxlaForm.exe");
    // The wide form is given with backslashes.
    for (wchar_t& c : wide) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    const DWORD size = GetFileVersionInfoSizeW(wide.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<unsigned char> block(size);
    // A buffer of 91 bytes is one short of the block.
    EXPECT_FALSE(GetFileVersionInfoW(wide.c_str(), 0, size - 1, block.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_FALSE(GetFileVersionInfoW(wide.c_str(), 0, size, nullptr));
    ASSERT_TRUE(GetFileVersionInfoW(wide.c_str(), 0, size, block.data()));
    LPVOID value = nullptr;
    UINT length = 0;
    // Only the root sub-block is supported, so a string-table query fails.
    EXPECT_FALSE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\ProductVersion", &value,
                                &length));
    EXPECT_FALSE(VerQueryValueW(block.data(), L"\\", nullptr, &length));
    std::vector<unsigned char> garbage(size, 0x5A);
    // 0x5A5A passes as a length but not as a value length, so the block is refused.
    EXPECT_FALSE(VerQueryValueW(garbage.data(), L"\\", &value, &length));

    // Registering again replaces the version for later queries.
    win32::RegisterProductVersion(3, 0, 0, 1);
    EXPECT_EQ(VersionText(program), "3.0.0.1");
}

TEST_F(VersionTest, OtherFilesHaveNoVersion) {
    win32::RegisterProductVersion(1, 2, 3, 4);
    // The file exists but is not the running program, so it has no version, not a file error.
    EXPECT_EQ(GetFileVersionInfoSizeA("/bin/sh", nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    // The stat failure maps to ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetFileVersionInfoSizeW(L"/nonexistent/OxlaForm.exe", nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetFileVersionInfoSizeW(nullptr, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
