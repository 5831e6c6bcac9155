// The client's path helpers: splitting, folder creation, existence, sizes and deletion.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base_util.h"
#include "oxla_testing/temp_dir.h"
#include "win32/system_calls.h"

namespace {

// Each test gets its own temporary folder. Path names an entry in it, and WidePath gives the
// UTF-16 form the functions under test take. IsFolder checks the result through stat,
// independently of those functions.
class BaseUtilPathTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return m_dir.Path(name); }
    std::wstring WidePath(const std::string& name) const { return UTF8ToUTF16(Path(name)); }
    static bool IsFolder(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    // m_dir is declared before m_root, so it is constructed first and m_root can read its path.
    oxla_testing::TempDir m_dir{"oxla_app_path"};
    std::string m_root = m_dir.Path();
};

// A makeDir replacement that fails every call with EACCES. CreateDirectoryRecursively thus meets a
// failure other than "already exists".
int DeniedMkdir(const char*, mode_t) {
    errno = EACCES;
    return -1;
}

// Another process makes the folder just before this one does.
int RacingMkdir(const char* path, mode_t mode) {
    ::mkdir(path, mode);
    // The folder really exists before EEXIST is reported, so the existence re-check after the
    // failed call finds a folder.
    errno = EEXIST;
    return -1;
}

}  // namespace

// Mixed and doubled separators still give single trailing backslashes. A leading "//" yields one
// "\\" component, and the empty path yields none.
TEST(PathSplitTest, ComponentsEndInOneBackslash) {
    const struct {
        std::wstring path;
        std::vector<std::wstring> expected;
    } cases[] = {
        {L"C:/a//b", {L"C:\\", L"a\\", L"b"}},
        {L"\\x\\y\\", {L"\\", L"x\\", L"y\\"}},
        {L"//srv/share", {L"\\", L"srv\\", L"share"}},
        {L"/", {L"\\"}},
        {L"a", {L"a"}},
        {L"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParsePathComponents(c.path), c.expected);
    }
}

TEST(PathSplitTest, DirectoryIsEverythingUpToTheLastSeparator) {
    const struct {
        std::string path;
        bool found;
        std::string directory;
    } cases[] = {
        {"a\\b\\c.txt", true, "a\\b\\"},
        {"/tmp/a/x.gr", true, "/tmp/a/"},
        {"a/b\\c", true, "a/b\\"},
        {"a\\", true, "a\\"},
        {"\\x", false, ""},  // the only separator is at index 0
        {"ab", false, ""},
        {"/", false, ""},
        {"", false, ""},
    };
    // Both overloads run on the same cases. The outputs start as "unchanged" to show that a
    // failing call leaves them alone.
    for (const auto& c : cases) {
        std::string narrow = "unchanged";
        std::wstring wide = L"unchanged";
        EXPECT_EQ(FilePathApartDirectory(c.path, narrow), c.found) << c.path;
        EXPECT_EQ(FilePathApartDirectory(UTF8ToUTF16(c.path), wide), c.found) << c.path;
        EXPECT_EQ(narrow, c.found ? c.directory : "unchanged") << c.path;
        EXPECT_EQ(wide, UTF8ToUTF16(c.found ? c.directory : "unchanged")) << c.path;
    }
}

TEST(PathSplitTest, ExtensionRunsFromTheLastDot) {
    std::wstring extension;
    EXPECT_TRUE(FilePathExtension(L"a.b.gr", extension));
    EXPECT_EQ(extension, L".gr");
    EXPECT_TRUE(FilePathExtension(L"C:\\x\\.hidden", extension));
    EXPECT_EQ(extension, L".hidden");
    EXPECT_FALSE(FilePathExtension(L"noext", extension));
    EXPECT_FALSE(FilePathExtension(L"", extension));
    // The two failing calls kept the ".hidden" from the previous call.
    EXPECT_EQ(extension, L".hidden");
}

TEST_F(BaseUtilPathTest, CreatesEveryMissingFolder) {
    // The path mixes '\\' and '/', a doubled separator, a trailing separator and a non-ASCII
    // folder name. The stat check below uses the UTF-8 form of that name.
    const std::wstring deep = UTF8ToUTF16(m_root) + L"\\oxla\\download/\u8BFE\u7A0B//x\\";
    EXPECT_TRUE(CreateDirectoryRecursively(deep));
    EXPECT_TRUE(IsFolder(Path("oxla/download/\xE8\xAF\xBE\xE7\xA8\x8B/x")));
    // The second call returns true through the early existence check.
    EXPECT_TRUE(CreateDirectoryRecursively(deep));  // already there
    EXPECT_TRUE(CreateDirectoryRecursively(WidePath("oxla/second")));
    // The empty path has no components and fails.
    EXPECT_FALSE(CreateDirectoryRecursively(L""));
}

TEST_F(BaseUtilPathTest, AFileInThePathStopsTheCreation) {
    std::ofstream(Path("file")) << "x";
    // The regular file "file" blocks any folder beneath it.
    EXPECT_FALSE(CreateDirectoryRecursively(WidePath("file/sub")));
    // A path that names a file is not accepted as an existing folder.
    EXPECT_FALSE(CreateDirectoryRecursively(WidePath("file")));
    EXPECT_FALSE(IsFolder(Path("file/sub")));
}

TEST_F(BaseUtilPathTest, CreationFailsWhenAFolderCannotBeMade) {
    // Starting from the defaults means only makeDir differs from the normal calls.
    win32::SystemCalls calls = win32::DefaultSystemCalls();
    calls.makeDir = &DeniedMkdir;
    win32::ScopedSystemCallsForTesting denied(calls);
    EXPECT_FALSE(CreateDirectoryRecursively(WidePath("a/b")));
    // The first level already fails, so nothing at all is created.
    EXPECT_FALSE(IsFolder(Path("a")));
}

TEST_F(BaseUtilPathTest, AFolderMadeMeanwhileByOthersIsAccepted) {
    win32::SystemCalls calls = win32::DefaultSystemCalls();
    calls.makeDir = &RacingMkdir;
    win32::ScopedSystemCallsForTesting racing(calls);
    // The reported EEXIST is accepted at both levels because the folders exist afterwards.
    EXPECT_TRUE(CreateDirectoryRecursively(WidePath("a/b")));
    EXPECT_TRUE(IsFolder(Path("a/b")));
}

TEST_F(BaseUtilPathTest, ExistenceSizeAndDeletion) {
    std::ofstream(Path("data.bin")) << std::string(12345, 'd');
    // A zero-length file, so that size 0 can be checked.
    std::ofstream(Path("empty")).flush();
    ::mkdir(Path("sub").c_str(), 0755);

    EXPECT_TRUE(FilePathIsExist(WidePath("data.bin"), false));
    EXPECT_FALSE(FilePathIsExist(WidePath("data.bin"), true));
    EXPECT_TRUE(FilePathIsExist(WidePath("sub").c_str(), true));
    // A folder also counts as existing when isDirectory is false.
    EXPECT_TRUE(FilePathIsExist(WidePath("sub").c_str(), false));
    EXPECT_FALSE(FilePathIsExist(WidePath("none"), false));
    EXPECT_FALSE(FilePathIsExist(static_cast<const wchar_t*>(nullptr), false));

    EXPECT_EQ(GetFileSizeByPath(WidePath("data.bin")), 12345);
    EXPECT_EQ(GetFileSizeByPath(WidePath("empty")), 0);
    // A folder reports size 0, the same as an empty file, so 0 does not tell them apart. Only -1
    // marks a missing path.
    EXPECT_EQ(GetFileSizeByPath(WidePath("sub")), 0);
    EXPECT_EQ(GetFileSizeByPath(WidePath("none")), -1);

    EXPECT_TRUE(DeleteFileByPath(WidePath("data.bin")));
    EXPECT_FALSE(DeleteFileByPath(WidePath("data.bin")));
    // DeleteFileByPath does not remove folders.
    EXPECT_FALSE(DeleteFileByPath(WidePath("sub")));
    EXPECT_EQ(GetFileSizeByPath(WidePath("data.bin")), -1);
}
