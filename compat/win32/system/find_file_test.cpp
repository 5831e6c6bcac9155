// Finding files: names, wildcards in name order, nothing found, and bad handles.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "win32/testing/temp_dir.h"
#include "win32/fileapi.h"

namespace {

std::vector<std::wstring> ListAll(const std::wstring& pattern, DWORD* error) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return names;
    }
    do {
        names.emplace_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    *error = GetLastError();
    FindClose(find);
    return names;
}

}  // namespace

TEST(FindFileTest, ANameWithoutWildcardsFindsThatEntryWithItsSize) {
    win32::test::TempDir dir;
    std::ofstream(dir.Path("lesson.gr")) << std::string(5000, 'x');
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(dir.WidePath("lesson.gr").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::wstring(data.cFileName), L"lesson.gr");
    EXPECT_EQ(data.nFileSizeLow, 5000u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
    EXPECT_FALSE(FindNextFileW(find, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(find));
}

TEST(FindFileTest, WildcardsListMatchingEntriesInNameOrder) {
    win32::test::TempDir dir;
    for (const char* name : {"b.txt", "a.txt", "c.log", "noext"}) {
        std::ofstream(dir.Path(name)) << name;
    }
    ::mkdir(dir.Path("sub").c_str(), 0755);
    DWORD error = 0;

    EXPECT_EQ(ListAll(dir.WidePath("*.txt"), &error),
              (std::vector<std::wstring>{L"a.txt", L"b.txt"}));
    EXPECT_EQ(error, ERROR_NO_MORE_FILES);
    EXPECT_EQ(ListAll(dir.WidePath() + L"\\?.log", &error), (std::vector<std::wstring>{L"c.log"}));
    EXPECT_EQ(
        ListAll(dir.WidePath("*.*"), &error),
        (std::vector<std::wstring>{L".", L"..", L"a.txt", L"b.txt", L"c.log", L"noext", L"sub"}));
}

TEST(FindFileTest, NothingFoundReportsWhatIsMissing) {
    win32::test::TempDir dir;
    DWORD error = 0;
    EXPECT_TRUE(ListAll(dir.WidePath("*.none"), &error).empty());
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(ListAll(dir.WidePath("none.gr"), &error).empty());
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(ListAll(dir.WidePath("missing/*"), &error).empty());
    EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
}

TEST(FindFileTest, ForeignAndClosedHandlesAreRejected) {
    win32::test::TempDir dir;
    int notAHandle = 0;
    WIN32_FIND_DATAW data;
    EXPECT_FALSE(FindNextFileW(&notAHandle, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FindClose(&notAHandle));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));

    HANDLE find = FindFirstFileW(dir.WidePath("*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FindClose(find));
    EXPECT_FALSE(FindClose(find));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}
