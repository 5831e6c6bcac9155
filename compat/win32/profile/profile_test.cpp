// The profile (.ini) functions: Windows behaviour, paths, concurrent writers, failed replaces.
#include "win32/profile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "locked_file.h"
#include "text_utf.h"
#include "win32/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using win32::test::ReadFile;

// Each test gets its own temporary folder through `temp_`, so files from one test never show up in
// another.
class ProfileTest : public ::testing::Test {
protected:
    // Binary mode writes the bytes exactly as given, with no newline translation, so CRLF and
    // byte-order-mark cases reach the reader unchanged. Opening an existing file truncates it in
    // place rather than replacing it.
    static void WriteFile(const fs::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    // The profile functions take wide paths, so each UTF-8 path is converted before it is passed
    // to them.
    static std::wstring Wide(const fs::path& path) {
        return compat_win32::Utf8ToWide(path.string());
    }

    // Must stay declared before `dir_`, because `dir_` is initialised from `temp_.Path()` and
    // members are constructed in declaration order.
    win32::test::TempDir temp_{"oxla_profile"};
    const fs::path dir_ = temp_.Path();
};

// Selects which profile function a case calls. It also decides which checks follow: buffer checks
// for the three text reads, a file check for the two writes, and only the result for `kGetInt`.
enum class Op { kGetString, kGetInt, kWriteString, kGetSection, kWriteSection, kSectionNames };

// One row of the behaviour table. Fields after `op` have defaults, so read rows can stop after
// `out` and integer rows after `result`.
struct ProfileCase {
    const char* name;
    std::optional<std::string> file;  // content before the call; nullopt: no file
    Op op;
    // `nullptr` passes NULL to the function, which for reads selects a name list and for writes
    // means the whole section (or, as the section itself, a refused call).
    const wchar_t* section = nullptr;
    const wchar_t* key = nullptr;
    // The default of a read, the value of a write; for kWriteSection the entry list, whose
    // embedded nulls need the explicit length of a std::wstring.
    std::optional<std::wstring> arg;
    // Also fixes where the guards sit: the test buffer has `size + 4` characters, and indexes
    // `size` to `size + 3` must still hold '#' afterwards.
    DWORD size = 260;       // buffer of the reads, in characters
    // Compared as a DWORD, so a negative integer read is given as its wrapped value. For example,
    // -5 becomes 4294967291.
    DWORD result = 0;       // the call's result (BOOL for writes, UINT for kGetInt)
    // Only the first `out.size()` characters are compared. Characters between `out` and the guards
    // are not checked.
    std::wstring out = {};  // buffer content, nulls included, for the string reads
    // File content after the call; nullopt: the file must not exist.
    std::optional<std::string> file_after = std::nullopt;
    // Checked instead of `file_after` when set. The refused-write rows use it to show that a
    // refused call leaves the bytes exactly as they were.
    bool file_unchanged = false;  // the file must equal `file` after the call
};

TEST_F(ProfileTest, BehavesAsWindowsProfileFunctions) {
    // 4000 characters plus the terminating null fill a 4001-character buffer exactly, so that row
    // expects result 4000 and no cut.
    const std::string long_value(4000, 'v');
    const std::vector<ProfileCase> cases = {
        // Reading.
        {"section and key names ignore case", "[Main]\nCurrentUser=User_2\n", Op::kGetString,
         L"MAIN", L"currentuser", L"", 260, 6, L"User_2"},
        {"names and values are trimmed", "  [ Main ]  \n\t key  =   spaced value \t\n",
         Op::kGetString, L" main ", L"KEY ", L"", 260, 12, L"spaced value"},
        {"quotes around a value are removed", "[s]\nk=\"  a b  \"\n", Op::kGetString, L"s", L"k",
         L"", 260, 7, L"  a b  "},
        {"absent key gives the default without trailing blanks", "[s]\nother=1\n", Op::kGetString,
         L"s", L"k", L"dflt  ", 260, 4, L"dflt"},
        {"missing file gives the default", std::nullopt, Op::kGetString, L"s", L"k", L"dflt", 260,
         4, L"dflt"},
        {"NULL default gives an empty text", "[s]\n", Op::kGetString, L"s", L"k", std::nullopt, 260,
         0, L""},
        {"a commented line is no key", "[s]\n;k=v\n", Op::kGetString, L"s", L"k", L"d", 260, 1,
         L"d"},
        {"a key of another section is not found", "[a]\nk=1\n[b]\nj=2\n", Op::kGetString, L"b",
         L"k", L"d", 260, 1, L"d"},
        {"the first of two same-named sections wins", "[a]\nk=1\n[A]\nk=2\n", Op::kGetString, L"a",
         L"k", L"", 260, 1, L"1"},
        {"CRLF lines and a byte-order mark are read", "\xEF\xBB\xBF[a]\r\nk=v\r\n", Op::kGetString,
         L"a", L"k", L"", 260, 1, L"v"},
        {"UTF-8 names and values", "[用户]\n名=张三\n", Op::kGetString, L"用户", L"名", L"", 260, 2,
         L"张三"},
        {"a 4000-character value reads back whole", "[s]\nk=" + long_value + "\n", Op::kGetString,
         L"s", L"k", L"", 4001, 4000, std::wstring(long_value.begin(), long_value.end())},
        {"a long value is cut to the buffer, result nSize - 1", "[s]\nk=abcdef\n", Op::kGetString,
         L"s", L"k", L"", 4, 3, std::wstring(L"abc\0", 4)},
        {"a value that exactly fits", "[s]\nk=abc\n", Op::kGetString, L"s", L"k", L"", 4, 3,
         std::wstring(L"abc\0", 4)},
        {"a default is cut like a value", std::nullopt, Op::kGetString, L"s", L"k", L"defaults", 5,
         4, std::wstring(L"defa\0", 5)},
        {"a buffer of one character holds only the null", "[s]\nk=abc\n", Op::kGetString, L"s",
         L"k", L"", 1, 0, std::wstring(L"\0", 1)},
        {"NULL section lists section names", "[a]\nk=1\n[B]\n[A]\n", Op::kGetString, nullptr,
         nullptr, L"", 260, 4, std::wstring(L"a\0B\0\0", 5)},
        {"NULL key lists key names", "[s]\nalpha=1\nbeta=2\n;c\nALPHA=3\n", Op::kGetString, L"s",
         nullptr, L"", 260, 11, std::wstring(L"alpha\0beta\0\0", 12)},
        {"a cut list ends in two nulls, result nSize - 2", "[s]\nalpha=1\nbeta=2\n", Op::kGetString,
         L"s", nullptr, L"", 9, 7, std::wstring(L"alpha\0b\0\0", 9)},
        {"entries of a section", "[a]\n;c\nk=1\n j = 2 \nflag\n[b]\nx=1\n", Op::kGetSection, L"A",
         nullptr, std::nullopt, 260, 13, std::wstring(L"k=1\0j=2\0flag\0\0", 14)},
        {"section names", "x=0\n[a]\n[b]\n", Op::kSectionNames, nullptr, nullptr, std::nullopt, 260,
         4, std::wstring(L"a\0b\0\0", 5)},
        // Integers.
        {"integer: decimal", "[s]\nn= 42 \n", Op::kGetInt, L"s", L"n", std::nullopt, 0, 42},
        {"integer: negative wraps", "[s]\nn=-5\n", Op::kGetInt, L"s", L"n", std::nullopt, 0,
         static_cast<DWORD>(-5)},
        {"integer: hexadecimal", "[s]\nn=0x1F\n", Op::kGetInt, L"s", L"n", std::nullopt, 0, 31},
        {"integer: binary", "[s]\nn=0b101\n", Op::kGetInt, L"s", L"n", std::nullopt, 0, 5},
        {"integer: stops at the first non-digit", "[s]\nn=12abc\n", Op::kGetInt, L"s", L"n",
         std::nullopt, 0, 12},
        {"integer: no digits read as 0", "[s]\nn=abc\n", Op::kGetInt, L"s", L"n", std::nullopt, 0,
         0},
        {"integer: an empty value gives the default", "[s]\nn=\n", Op::kGetInt, L"s", L"n",
         std::nullopt, 0, 7},
        {"integer: an absent key gives the default", std::nullopt, Op::kGetInt, L"s", L"n",
         std::nullopt, 0, 7},
        // Writing.
        {"the file is created on the first write", std::nullopt, Op::kWriteString, L"Main", L"k",
         L"v", 0, TRUE, L"", "[Main]\nk=v\n"},
        {"a write keeps the key's spelling, comments and other sections",
         "; note\n[Main]\nKey=old\n\n[Other]\nx=1\n", Op::kWriteString, L"main", L"KEY", L"new", 0,
         TRUE, L"", "; note\n[Main]\nKey=new\n\n[Other]\nx=1\n"},
        {"a new key follows the section's last key", "[a]\nk1=1\n\n[b]\n", Op::kWriteString, L"a",
         L"k2", L"2", 0, TRUE, L"", "[a]\nk1=1\nk2=2\n\n[b]\n"},
        {"a new section is appended", "[a]\nk=1\n", Op::kWriteString, L"b", L"x", L"y", 0, TRUE,
         L"", "[a]\nk=1\n\n[b]\nx=y\n"},
        {"UTF-8 on disk", std::nullopt, Op::kWriteString, L"用户", L"名", L"张三", 0, TRUE, L"",
         "[用户]\n名=张三\n"},
        {"a NULL value deletes the key", "[a]\nk=1\nj=2\n", Op::kWriteString, L"a", L"K",
         std::nullopt, 0, TRUE, L"", "[a]\nj=2\n"},
        {"a NULL key deletes the section", "[a]\nk=1\n[b]\nj=2\n[A]\nk=3\n", Op::kWriteString, L"A",
         nullptr, std::nullopt, 0, TRUE, L"", "[b]\nj=2\n"},
        {"deleting in a missing file creates nothing", std::nullopt, Op::kWriteString, L"a", L"k",
         std::nullopt, 0, TRUE, L"", std::nullopt},
        {"a key holding '=' is refused", "[a]\n", Op::kWriteString, L"a", L"k=x", L"v", 0, FALSE,
         L"", std::nullopt, true},
        {"a value holding a line break is refused", "[a]\n", Op::kWriteString, L"a", L"k",
         L"v\n[b]", 0, FALSE, L"", std::nullopt, true},
        {"a NULL section is refused", "[a]\n", Op::kWriteString, nullptr, L"k", L"v", 0, FALSE, L"",
         std::nullopt, true},
        // Byte-order marks stay, and the first section stays the first one read.
        {"a write keeps the byte-order mark", "\xEF\xBB\xBF[a]\r\nk=1\r\n", Op::kWriteString,
         L"a", L"k", L"2", 0, TRUE, L"", "\xEF\xBB\xBF[a]\nk=2\n"},
        {"behind two marks the first section is read", "\xEF\xBB\xBF\xEF\xBB\xBF[a]\nk=old\n",
         Op::kGetString, L"a", L"k", L"", 260, 3, L"old"},
        {"behind two marks a write changes that section", "\xEF\xBB\xBF\xEF\xBB\xBF[a]\nk=old\n",
         Op::kWriteString, L"a", L"k", L"new", 0, TRUE, L"",
         "\xEF\xBB\xBF\xEF\xBB\xBF[a]\nk=new\n"},
        // Text that UTF-8 cannot carry would read back as U+FFFD: refused, file untouched.
        {"a value with a lone surrogate is refused", "[a]\n", Op::kWriteString, L"a", L"k",
         L"v\xD800", 0, FALSE, L"", std::nullopt, true},
        {"a key with a lone surrogate is refused", "[a]\n", Op::kWriteString, L"a", L"\xDC00k",
         L"v", 0, FALSE, L"", std::nullopt, true},
        {"a section with a unit that is no code point is refused", "[a]\n", Op::kWriteString,
         L"s\x110000", L"k", L"v", 0, FALSE, L"", std::nullopt, true},
        {"a section entry with a lone surrogate is refused", "[a]\n", Op::kWriteSection, L"a",
         nullptr, std::wstring(L"k=\xD800\0", 4), 0, FALSE, L"", std::nullopt, true},
        {"a surrogate pair is one character on disk", std::nullopt, Op::kWriteString, L"a", L"k",
         L"\xD83D\xDE00", 0, TRUE, L"", "[a]\nk=\xF0\x9F\x98\x80\n"},
        {"a section's entries are replaced in place", "[a]\nold=1\n;c\n[b]\nx=1\n",
         Op::kWriteSection, L"A", nullptr, std::wstring(L"k=1\0 j = 2 \0", 12), 0, TRUE, L"",
         "[A]\nk=1\nj=2\n[b]\nx=1\n"},
    };

    // Numbers the cases so each one gets its own `caseN.ini`. A write in one case can then never
    // change what a later case reads.
    int index = 0;
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir_ / ("case" + std::to_string(index++) + ".ini");
        // A case whose `file` is nullopt writes nothing, which is how the missing-file reads and
        // the create-on-first-write cases get an absent file.
        if (c.file) {
            WriteFile(file, *c.file);
        }
        const std::wstring path = Wide(file);
        // An absent `arg` becomes NULL: an empty default for reads, and deletion of the key for
        // `kWriteString`. For `kWriteSection`, `c_str()` keeps the embedded nulls and adds one
        // more, so L"k=1\0 j = 2 \0" reaches the call ending in two nulls.
        const wchar_t* arg = c.arg ? c.arg->c_str() : nullptr;
        // Four guard characters after the buffer catch a write past nSize.
        std::wstring buffer(c.size + 4, L'#');
        DWORD result = 0;
        switch (c.op) {
            case Op::kGetString:
                result = GetPrivateProfileStringW(c.section, c.key, arg, buffer.data(), c.size,
                                                  path.c_str());
                break;
            case Op::kGetInt:
                // Every integer row reads with default 7. That is why the empty-value and
                // absent-key rows expect 7, and their `size` of 0 is never used.
                result = GetPrivateProfileIntW(c.section, c.key, 7, path.c_str());
                break;
            case Op::kWriteString:
                // The BOOL result is cast so it compares with the table's TRUE and FALSE through
                // the same DWORD field as the reads.
                result = static_cast<DWORD>(
                    WritePrivateProfileStringW(c.section, c.key, arg, path.c_str()));
                break;
            case Op::kGetSection:
                result = GetPrivateProfileSectionW(c.section, buffer.data(), c.size, path.c_str());
                break;
            case Op::kWriteSection:
                result =
                    static_cast<DWORD>(WritePrivateProfileSectionW(c.section, arg, path.c_str()));
                break;
            case Op::kSectionNames:
                result = GetPrivateProfileSectionNamesW(buffer.data(), c.size, path.c_str());
                break;
        }
        EXPECT_EQ(result, c.result);
        // Only these three operations fill `buffer`; the integer read and the writes leave it all
        // '#'.
        const bool reads_text =
            c.op == Op::kGetString || c.op == Op::kGetSection || c.op == Op::kSectionNames;
        if (reads_text) {
            // For example, the cut-value row uses size 4 and expects "abc\0", so the null written
            // at index 3 is checked too.
            EXPECT_EQ(buffer.substr(0, c.out.size()), c.out);
            // `buffer` has `size + 4` characters, so this substring is exactly the four guards.
            // Any character written past nSize turns a '#' into something else and fails here.
            EXPECT_EQ(buffer.substr(c.size), L"####");
        }
        // Compares two optionals, so the file must still exist with its original bytes. Refused
        // writes must touch nothing.
        if (c.file_unchanged) {
            EXPECT_EQ(ReadFile(file), c.file);
        } else if (!reads_text && c.op != Op::kGetInt) {
            EXPECT_EQ(ReadFile(file), c.file_after);
        }
    }
}

TEST_F(ProfileTest, PathsAcceptBackslashes) {
    fs::create_directory(dir_ / "conf");
    // The backslashes are appended to a POSIX folder path. The write must land in
    // `conf/setup.ini`, as the next line checks on disk.
    const std::wstring path = Wide(dir_) + L"\\conf\\setup.ini";
    ASSERT_TRUE(WritePrivateProfileStringW(L"global", L"envIndex", L"1", path.c_str()));
    EXPECT_EQ(ReadFile(dir_ / "conf" / "setup.ini"), "[global]\nenvIndex=1\n");
    // The default 3 differs from the stored 1, so a pass shows the value came from the file
    // through the same backslash path.
    EXPECT_EQ(GetPrivateProfileIntW(L"global", L"envIndex", 3, path.c_str()), 1u);
}

TEST_F(ProfileTest, WriteIntoMissingFolderFails) {
    // The folder `no` does not exist. The write must fail and must not create the folder on the
    // way.
    const std::wstring path = Wide(dir_ / "no" / "such.ini");
    EXPECT_FALSE(WritePrivateProfileStringW(L"a", L"k", L"v", path.c_str()));
    EXPECT_FALSE(fs::exists(dir_ / "no"));
}

// A read gives what the file holds now, also after another program changed it behind the
// reader's back: with the same length, the same time stamp and the same inode, between two
// reads of the same keys, in files read in turn with others.
TEST_F(ProfileTest, ReadsSeeTheFileAsItIsNow) {
    const fs::path file = dir_ / "client.ini";
    const std::wstring path = Wide(file);
    const std::wstring other = Wide(dir_ / "other.ini");
    // A second file read between every two reads of `client.ini`, whose own value must stay
    // "other" throughout.
    WriteFile(dir_ / "other.ini", "[Main]\nk=other\n");
    // Each step's file content and the value key `k` must then give. The first three contents have
    // the same length, so only the bytes differ between them. The last has no `k`, so the default
    // "none" is expected.
    const struct {
        const char* content;
        const wchar_t* value;
    } kSteps[] = {{"[Main]\nk=1\n", L"1"},
                  {"[Main]\nk=2\n", L"2"},
                  {"[Main]\nk=1\n", L"1"},
                  {"[Main]\nj=3\n", L"none"}};
    // The 32-character buffer is far larger than any value here, so no read is cut.
    wchar_t value[32];
    for (const auto& step : kSteps) {
        // Rewritten in place (the same inode), its time stamp put back: only the bytes differ.
        const bool existed = fs::exists(file);
        // The first step has no earlier file, so there is no time stamp to restore.
        const fs::file_time_type stamp = existed ? fs::last_write_time(file) : fs::file_time_type{};
        WriteFile(file, step.content);
        if (existed) {
            // Puts the previous time stamp back after the rewrite, so length, time stamp and inode
            // all match the previous step's file.
            fs::last_write_time(file, stamp);
        }
        // Reads each step twice, so the second read of unchanged content must agree with the
        // first.
        for (int read = 1; read <= 2; ++read) {
            SCOPED_TRACE(std::string(step.content) + ", read " + std::to_string(read));
            GetPrivateProfileStringW(L"Main", L"k", L"none", value, 32, path.c_str());
            EXPECT_EQ(std::wstring(value), step.value);
            GetPrivateProfileStringW(L"Main", L"k", L"none", value, 32, other.c_str());
            EXPECT_EQ(std::wstring(value), L"other");
        }
    }
    // Once the file is gone, the same read must fall back to the default.
    fs::remove(file);
    GetPrivateProfileStringW(L"Main", L"k", L"none", value, 32, path.c_str());
    EXPECT_EQ(std::wstring(value), L"none");
}

// Readers on several threads, more files than the reads keep, each thread its own file and one
// file all share: every read gives its own file's value.
TEST_F(ProfileTest, ConcurrentReadersGetTheirOwnFiles) {
    // Six threads with 50 rounds of two reads each: 600 reads over seven files.
    constexpr int kThreads = 6;
    WriteFile(dir_ / "shared.ini", "[Main]\nk=shared\n");
    const std::wstring shared = Wide(dir_ / "shared.ini");
    std::vector<std::wstring> paths;
    for (int i = 0; i < kThreads; ++i) {
        const std::string name = "reader" + std::to_string(i) + ".ini";
        WriteFile(dir_ / name, "[Main]\nk=" + std::to_string(i) + "\n");
        paths.push_back(Wide(dir_ / name));
    }
    // Each thread increments only its own element, so the counters need no lock.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            wchar_t value[32];
            for (int n = 0; n < 50; ++n) {
                GetPrivateProfileStringW(L"Main", L"k", L"", value, 32, paths[i].c_str());
                // The comparison adds 1 for each read that returned another file's value.
                wrong[i] += std::wstring(value) != std::to_wstring(i);
                GetPrivateProfileStringW(L"Main", L"k", L"", value, 32, shared.c_str());
                wrong[i] += std::wstring(value) != L"shared";
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Comparing the whole vector makes a failure show which thread read wrong values.
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

// Two threads write disjoint keys into one file at the same time. Each write is a
// read-modify-write of the whole file, so without the lock one thread's rename would drop
// the keys the other had just added.
TEST_F(ProfileTest, ConcurrentWritersLoseNoKey) {
    const std::wstring path = Wide(dir_ / "shared.ini");
    // Two threads write 100 keys each, so the file must end with 200 keys.
    constexpr int kKeysPerThread = 100;
    // What is looked at is the lock between the writers, not the disk: the 200 replaces skip
    // their flush to the disk, which on a busy machine took most of the test's 15 s.
    const compat_win32::FileSysCalls calls = {
        [](const char* p, int f, mode_t m) { return ::open(p, f, m); }, &::write,
        [](int) { return 0; }, &::rename, &::flock};
    // The setting outlives this line, so `calls` must stay alive until it is reset. `restore`,
    // declared after `calls`, is destroyed first and puts the real calls back even when an
    // assertion ends the test early.
    compat_win32::SetFileSysCallsForTesting(&calls);
    struct RealCallsAfterwards {
        ~RealCallsAfterwards() { compat_win32::SetFileSysCallsForTesting(nullptr); }
    } restore;
    // Each key's value is its own name, so the read-back loop can compare every value with its
    // key.
    auto writer = [&](const wchar_t* prefix) {
        for (int i = 0; i < kKeysPerThread; ++i) {
            const std::wstring key = prefix + std::to_wstring(i);
            EXPECT_TRUE(WritePrivateProfileStringW(L"s", key.c_str(), key.c_str(), path.c_str()));
        }
    };
    std::thread first(writer, L"a");
    std::thread second(writer, L"b");
    first.join();
    second.join();
    for (const wchar_t* prefix : {L"a", L"b"}) {
        for (int i = 0; i < kKeysPerThread; ++i) {
            const std::wstring key = prefix + std::to_wstring(i);
            // Sixteen characters hold the longest key, "a99" or "b99", plus its null.
            wchar_t value[16];
            GetPrivateProfileStringW(L"s", key.c_str(), L"", value, 16, path.c_str());
            EXPECT_EQ(std::wstring(value), key);
        }
    }
}

// Fails the way `rename` reports a failure, returning -1 with errno set, so the replace step of a
// write sees an I/O error.
int FailingRename(const char*, const char*) {
    errno = EIO;
    return -1;
}

TEST_F(ProfileTest, FailedReplaceKeepsOldFileAndLeavesNoTemporary) {
    const fs::path file = dir_ / "oxla.ini";
    WriteFile(file, "[Main]\nk=old\n");
    // Keeps the real `fsync` and only breaks `rename`, so the write gets as far as the final
    // replace before failing.
    compat_win32::FileSysCalls calls = {
        [](const char* p, int f, mode_t m) { return ::open(p, f, m); }, &::write, &::fsync,
        &FailingRename, &::flock};
    compat_win32::SetFileSysCallsForTesting(&calls);
    EXPECT_FALSE(WritePrivateProfileStringW(L"Main", L"k", L"new", Wide(file).c_str()));
    // Resets right after the call. EXPECT_FALSE does not stop the test, so the reset runs whatever
    // the result was.
    compat_win32::SetFileSysCallsForTesting(nullptr);

    // The failed replace must leave the old content in place, not a partly written file.
    EXPECT_EQ(ReadFile(file), "[Main]\nk=old\n");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        names.push_back(entry.path().filename().string());
    }
    // Sorted because `directory_iterator` gives no fixed order. Only the profile and its lock file
    // may remain, so any leftover temporary file from the failed replace fails the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"oxla.ini", "oxla.ini.lock"}));
}

}  // namespace
