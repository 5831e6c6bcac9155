// The file functions: folders, backslashes, wide names, attributes and deletion.
#include "win32/fileapi.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "win32/testing/temp_dir.h"
#include "win32/system_calls.h"

namespace {

// Binary mode, so the bytes are written exactly as given.
void WriteFile(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// IsFolder follows symbolic links through stat, while Exists uses lstat, so an entry counts even
// if it is a dangling link.
bool IsFolder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A file system boundary between every source and target.
win32::SystemCalls CallsAcrossDevices() {
    // Starts from the real calls and replaces only rename, so every move takes the copy-and-delete
    // path.
    win32::SystemCalls calls = win32::DefaultSystemCalls();
    // The lambda captures nothing, so it converts to the plain function pointer the table stores.
    calls.renameNoReplace = [](const char*, const char*) {
        errno = EXDEV;
        return -1;
    };
    return calls;
}

// A global, because the capture-free unlink lambda below cannot capture a local.
std::string g_undeletablePath;  // unlink of this path fails with EACCES

}  // namespace

TEST(FileApiTest, CreateDirectoryReportsAnExistingEntryAndAMissingParent) {
    win32::test::TempDir dir;
    EXPECT_TRUE(CreateDirectoryW(dir.WidePath("a").c_str(), nullptr));
    EXPECT_TRUE(IsFolder(dir.Path("a")));

    // Clears the last error, so the check that follows shows the failing call set
    // ERROR_ALREADY_EXISTS itself.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CreateDirectoryW(dir.WidePath("a").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    // mkdir's ENOENT for a missing parent is reported as ERROR_PATH_NOT_FOUND.
    EXPECT_FALSE(CreateDirectoryW(dir.WidePath("missing/b").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(FileApiTest, BackslashesSeparateFolders) {
    win32::test::TempDir dir;
    const std::wstring root = dir.WidePath();
    ASSERT_TRUE(CreateDirectoryW((root + L"\\a").c_str(), nullptr));
    // A trailing backslash is accepted.
    ASSERT_TRUE(CreateDirectoryW((root + L"\\a\\b\\").c_str(), nullptr));
    EXPECT_TRUE(IsFolder(dir.Path("a/b")));
    EXPECT_TRUE(RemoveDirectoryW((root + L"\\a\\b").c_str()));
    EXPECT_FALSE(IsFolder(dir.Path("a/b")));
}

TEST(FileApiTest, WideNamesAreUtf8OnDisk) {
    win32::test::TempDir dir;
    // U+8BFE and U+1F600 (a surrogate pair in UTF-16).
    const std::wstring name = dir.WidePath() + L"/\u8BFE\xD83D\xDE00";
    ASSERT_TRUE(CreateDirectoryW(name.c_str(), nullptr));
    // On disk the name is UTF-8: U+8BFE as E8 AF BE and U+1F600 as F0 9F 98 80.
    EXPECT_TRUE(IsFolder(dir.Path("\xE8\xAF\xBE\xF0\x9F\x98\x80")));

    // A high surrogate with nothing after it cannot be converted, so the name is refused with
    // ERROR_INVALID_NAME.
    const std::wstring loneSurrogate = dir.WidePath() + L"/x\xD83D";
    EXPECT_FALSE(CreateDirectoryW(loneSurrogate.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

// A null path is reported as ERROR_INVALID_PARAMETER, while an empty path is reported as
// ERROR_PATH_NOT_FOUND.
TEST(FileApiTest, NullAndEmptyPathsFail) {
    EXPECT_EQ(GetFileAttributesW(nullptr), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetFileAttributesW(L""), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(MoveFileW(nullptr, L"/tmp/x"));
    EXPECT_FALSE(DeleteFileW(L""));
}

TEST(FileApiTest, AttributesTellFoldersFilesAndReadOnlyFiles) {
    win32::test::TempDir dir;
    WriteFile(dir.Path("file"), "x");
    WriteFile(dir.Path("locked"), "x");
    ::chmod(dir.Path("locked").c_str(), 0444);

    EXPECT_EQ(GetFileAttributesW(dir.WidePath().c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(dir.WidePath("file").c_str()), FILE_ATTRIBUTE_NORMAL);
    // Clearing the owner's write bit gives READONLY alone. FILE_ATTRIBUTE_NORMAL is returned only
    // when no other attribute applies.
    EXPECT_EQ(GetFileAttributesW(dir.WidePath("locked").c_str()), FILE_ATTRIBUTE_READONLY);

    EXPECT_EQ(GetFileAttributesW(dir.WidePath("none").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A path that passes through a regular file is reported as ERROR_PATH_NOT_FOUND, not
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetFileAttributesW(dir.WidePath("file/below").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    EXPECT_TRUE(PathFileExistsW(dir.WidePath("file").c_str()));
    EXPECT_FALSE(PathFileExistsW(dir.WidePath("none").c_str()));
    // PathIsDirectoryW returns the FILE_ATTRIBUTE_DIRECTORY value, not 1.
    EXPECT_EQ(PathIsDirectoryW(dir.WidePath().c_str()),
              static_cast<BOOL>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_FALSE(PathIsDirectoryW(dir.WidePath("file").c_str()));
    EXPECT_FALSE(PathIsDirectoryW(dir.WidePath("none").c_str()));
}

TEST(FileApiTest, DeleteFileRemovesFilesButNotFolders) {
    win32::test::TempDir dir;
    WriteFile(dir.Path("file"), "x");
    ::mkdir(dir.Path("sub").c_str(), 0755);

    EXPECT_TRUE(DeleteFileW(dir.WidePath("file").c_str()));
    EXPECT_FALSE(Exists(dir.Path("file")));
    EXPECT_FALSE(DeleteFileW(dir.WidePath("file").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // unlink refuses a folder, the error is reported as ERROR_ACCESS_DENIED, and the folder stays.
    EXPECT_FALSE(DeleteFileW(dir.WidePath("sub").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(IsFolder(dir.Path("sub")));
}

TEST(FileApiTest, MoveFileRenamesFilesAndFolders) {
    win32::test::TempDir dir;
    WriteFile(dir.Path("a.part"), "recording");
    ::mkdir(dir.Path("old").c_str(), 0755);
    WriteFile(dir.Path("old/inner"), "i");

    EXPECT_TRUE(MoveFileW(dir.WidePath("a.part").c_str(), dir.WidePath("a.gr").c_str()));
    EXPECT_FALSE(Exists(dir.Path("a.part")));
    EXPECT_EQ(ReadFile(dir.Path("a.gr")), "recording");

    // On one file system, folders are renamed directly, contents included.
    EXPECT_TRUE(MoveFileW(dir.WidePath("old").c_str(), dir.WidePath("new").c_str()));
    EXPECT_EQ(ReadFile(dir.Path("new/inner")), "i");

    EXPECT_FALSE(MoveFileW(dir.WidePath("gone").c_str(), dir.WidePath("x").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(FileApiTest, MoveFileNeverReplacesAnExistingTarget) {
    win32::test::TempDir dir;
    WriteFile(dir.Path("from"), "new");
    WriteFile(dir.Path("to"), "old");
    // The rename refuses an existing target, so both files keep their contents.
    EXPECT_FALSE(MoveFileW(dir.WidePath("from").c_str(), dir.WidePath("to").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ReadFile(dir.Path("from")), "new");
    EXPECT_EQ(ReadFile(dir.Path("to")), "old");
}

TEST(FileApiTest, MoveFileAcrossFileSystemsCopiesAndDeletesTheSource) {
    win32::test::TempDir dir;
    // 200000 bytes need four reads of the 64 KiB copy buffer. The i·7 pattern, NUL bytes included,
    // shows up any chunk that is lost or written out of order.
    std::string contents(200000, '\0');
    for (size_t i = 0; i < contents.size(); ++i) {
        contents[i] = static_cast<char>(i * 7);
    }
    WriteFile(dir.Path("from"), contents);
    ::chmod(dir.Path("from").c_str(), 0640);
    // The access time is 10^9 s and the modification time 1.2·10^9 s plus 500 ns, so the test can
    // check that nanoseconds survive the copy.
    const timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
    ::utimensat(AT_FDCWD, dir.Path("from").c_str(), times, 0);

    win32::ScopedSystemCallsForTesting devices(CallsAcrossDevices());
    ASSERT_TRUE(MoveFileW(dir.WidePath("from").c_str(), dir.WidePath("to").c_str()));
    EXPECT_FALSE(Exists(dir.Path("from")));
    EXPECT_EQ(ReadFile(dir.Path("to")), contents);
    struct stat st;
    ASSERT_EQ(::stat(dir.Path("to").c_str(), &st), 0);
    // The copy keeps the source's permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500);
}

TEST(FileApiTest, MoveFileAcrossFileSystemsKeepsAnExistingTarget) {
    win32::test::TempDir dir;
    WriteFile(dir.Path("from"), "new");
    WriteFile(dir.Path("to"), "old");
    win32::ScopedSystemCallsForTesting devices(CallsAcrossDevices());
    // The copy opens its target with O_EXCL, so an existing target stops the move and neither file
    // changes.
    EXPECT_FALSE(MoveFileW(dir.WidePath("from").c_str(), dir.WidePath("to").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(ReadFile(dir.Path("to")), "old");
    EXPECT_EQ(ReadFile(dir.Path("from")), "new");
}

TEST(FileApiTest, MoveFileAcrossFileSystemsRefusesFolders) {
    win32::test::TempDir dir;
    ::mkdir(dir.Path("folder").c_str(), 0755);
    win32::ScopedSystemCallsForTesting devices(CallsAcrossDevices());
    // A source that is not a regular file is refused before anything is copied.
    EXPECT_FALSE(MoveFileW(dir.WidePath("folder").c_str(), dir.WidePath("moved").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
    EXPECT_TRUE(IsFolder(dir.Path("folder")));
    EXPECT_FALSE(Exists(dir.Path("moved")));
}

TEST(FileApiTest, MoveFileAcrossFileSystemsUndoesTheCopyWhenTheSourceStays) {
    win32::test::TempDir dir;
    WriteFile(dir.Path("from"), "data");
    // Only the source's unlink fails. MoveFileW undoes the copy with ::unlink directly, not
    // through the table, so removing the copy still works.
    g_undeletablePath = dir.Path("from");
    win32::SystemCalls calls = CallsAcrossDevices();
    calls.unlinkFile = [](const char* path) {
        if (g_undeletablePath == path) {
            errno = EACCES;
            return -1;
        }
        return ::unlink(path);
    };
    win32::ScopedSystemCallsForTesting failing(calls);
    EXPECT_FALSE(MoveFileW(dir.WidePath("from").c_str(), dir.WidePath("to").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadFile(dir.Path("from")), "data");
    // The copy has been removed, so only the source remains.
    EXPECT_FALSE(Exists(dir.Path("to")));
}
