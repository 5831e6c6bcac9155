// The program's own path: wide names, short buffers and failures.
#include "win32/module_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "win32/testing/temp_dir.h"
#include "win32/system_calls.h"

TEST(ModulePathTest, TheProgramIsThisTestBinary) {
    wchar_t path[4096];
    const DWORD length = GetModuleFileNameW(nullptr, path, 4096);
    ASSERT_GT(length, 0u);
    const std::wstring text(path, length);
    EXPECT_EQ(text.front(), L'/');
    EXPECT_NE(text.find(L"compat_win32_system_tests"), std::wstring::npos) << length;
    EXPECT_EQ(path[length], L'\0');

    // The program's own handle (what GetModuleHandleW(nullptr) gives) names it too.
    wchar_t same[4096];
    EXPECT_EQ(GetModuleFileNameW(win32::ProgramModuleHandle(), same, 4096), length);
    EXPECT_EQ(std::wstring(same, length), text);
}

TEST(ModulePathTest, WideNamesAndShortBuffers) {
    win32::test::TempDir dir;
    const std::string link = dir.Path("exe");
    ASSERT_EQ(::symlink("/opt/\xE8\xAF\xBE\xE7\xA8\x8B/oxla", link.c_str()),
              0);  // "/opt/课程/oxla"
    win32::SystemCalls calls = win32::DefaultSystemCalls();
    calls.selfExePath = link.c_str();
    win32::ScopedSystemCallsForTesting fake(calls);

    wchar_t path[64];
    EXPECT_EQ(GetModuleFileNameW(nullptr, path, 64), 12u);
    EXPECT_EQ(std::wstring(path), L"/opt/\u8BFE\u7A0B/oxla");

    // Cut to size - 1 units and a NUL; the result is the size.
    wchar_t small[5];
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::wstring(small), L"/opt");
    EXPECT_EQ(GetModuleFileNameW(nullptr, path, 12), 12u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(ModulePathTest, FailuresSetTheLastError) {
    wchar_t path[64];
    int other = 0;
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&other), path, 64), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    win32::SystemCalls calls = win32::DefaultSystemCalls();
    calls.selfExePath = "/nonexistent/exe";
    win32::ScopedSystemCallsForTesting fake(calls);
    EXPECT_EQ(GetModuleFileNameW(nullptr, path, 64), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}
