// Moving a finished download into place, over real files: in one folder, across a real file
// system boundary (/dev/shm is tmpfs here), and across one made up by a rename that fails with
// EXDEV.
#include "down_move.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "oxla_testing/temp_dir.h"

namespace oxla_download {
namespace {

namespace fs = std::filesystem;
using oxla_testing::ReadFile;
using oxla_testing::TempDir;
using oxla_testing::WriteFile;

int FailCrossDevice(const char*, const char*) {
    errno = EXDEV;
    return -1;
}

class MoveFileTest : public ::testing::Test {
protected:
    TempDir dir{"down_move"};
};

// The steps of a move as it makes them: each sync with the path it syncs and whether the source
// and the target are there, each rename (refused as crossing file systems when asked).
std::vector<std::string> g_steps;
std::string g_source;
std::string g_target;
bool g_crossDevice = false;

int RecordedSync(int fd) {
    char path[4096];
    const ssize_t got =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    g_steps.push_back("sync " + std::string(path, got > 0 ? static_cast<size_t>(got) : 0) +
                      (fs::exists(g_source) ? " (source kept" : " (source gone") +
                      (fs::exists(g_target) ? ", target there)" : ", target absent)"));
    return ::fsync(fd);
}

int RecordedRename(const char* from, const char* to) {
    g_steps.push_back(std::string("rename ") + from + " " + to);
    if (g_crossDevice) {
        errno = EXDEV;
        return -1;
    }
    return std::rename(from, to);
}

// Scenario: a power cut right after a finished lesson becomes the lesson's file. The move is on
// the disk before it is reported done: a rename is followed by a sync of the folder; a copy
// across file systems is synced before it is renamed onto the target, the folder after, and the
// source is removed only then.
TEST_F(MoveFileTest, AMoveIsSyncedBeforeItIsReportedAndTheSourceGoesLast) {
    for (const bool crossDevice : {false, true}) {
        SCOPED_TRACE(crossDevice ? "across file systems" : "one file system");
        g_steps.clear();
        g_source = dir.Path("123.gr");
        g_target = dir.Path("lesson.gr");
        g_crossDevice = crossDevice;
        ASSERT_TRUE(WriteFile(g_source, "recording"));
        fs::remove(g_target);
        const std::string& target = g_target;
        ASSERT_EQ(MoveFileReplacing(g_source, target, &RecordedRename, &RecordedSync), 0);
        EXPECT_EQ(ReadFile(target), "recording");
        EXPECT_FALSE(fs::exists(g_source));
        const std::string folder = fs::canonical(dir.Path()).string();
        if (!crossDevice) {
            const std::vector<std::string> steps = {
                "rename " + g_source + " " + target,
                "sync " + folder + " (source gone, target there)"};
            EXPECT_EQ(g_steps, steps);
            continue;
        }
        ASSERT_EQ(g_steps.size(), 3u) << ::testing::PrintToString(g_steps);
        EXPECT_EQ(g_steps[0], "rename " + g_source + " " + target);
        const std::string part = g_steps[1].substr(5, g_steps[1].find(' ', 5) - 5);
        EXPECT_EQ(part.rfind(folder + "/lesson.gr.", 0), 0u) << g_steps[1];
        EXPECT_EQ(g_steps[1], "sync " + part + " (source kept, target absent)");
        EXPECT_EQ(g_steps[2], "sync " + folder + " (source kept, target there)");
    }
}

TEST_F(MoveFileTest, RenameReplacesTheTarget) {
    ASSERT_TRUE(WriteFile(dir.Path("123.gr"), "recording"));
    ASSERT_TRUE(WriteFile(dir.Path("lesson.gr"), "stale"));
    EXPECT_EQ(MoveFileReplacing(dir.Path("123.gr"), dir.Path("lesson.gr")), 0);
    EXPECT_EQ(ReadFile(dir.Path("lesson.gr")), "recording");
    EXPECT_FALSE(fs::exists(dir.Path("123.gr")));
}

TEST_F(MoveFileTest, FailedRenameReturnsItsErrnoAndTouchesNothing) {
    ASSERT_TRUE(WriteFile(dir.Path("lesson.gr"), "whole"));
    EXPECT_EQ(MoveFileReplacing(dir.Path("missing.gr"), dir.Path("lesson.gr")), ENOENT);
    EXPECT_EQ(ReadFile(dir.Path("lesson.gr")), "whole");
}

TEST_F(MoveFileTest, CrossDeviceCopiesReplacingTheTargetAndRemovesTheSource) {
    ASSERT_TRUE(WriteFile(dir.Path("123.gr"), "recording"));
    ASSERT_TRUE(WriteFile(dir.Path("lesson.gr"), "a longer stale file"));
    fs::permissions(dir.Path("123.gr"), fs::perms(0644));
    EXPECT_EQ(MoveFileReplacing(dir.Path("123.gr"), dir.Path("lesson.gr"), &FailCrossDevice), 0);
    EXPECT_EQ(ReadFile(dir.Path("lesson.gr")), "recording");
    EXPECT_FALSE(fs::exists(dir.Path("123.gr")));
    // The copy is made in a private temporary file first: it still ends with the source's mode.
    EXPECT_EQ(fs::status(dir.Path("lesson.gr")).permissions(), fs::perms(0644));
}

TEST_F(MoveFileTest, CrossDeviceCopyThatCannotBeWrittenKeepsTheSource) {
    ASSERT_TRUE(WriteFile(dir.Path("123.gr"), "recording"));
    ASSERT_TRUE(fs::create_directory(dir.Path("taken")));  // a folder where the file should go
    for (const char* target : {"no-folder/lesson.gr", "taken"}) {
        EXPECT_NE(MoveFileReplacing(dir.Path("123.gr"), dir.Path(target), &FailCrossDevice), 0)
            << target;
        EXPECT_EQ(ReadFile(dir.Path("123.gr")), "recording") << target;
    }
    EXPECT_TRUE(fs::is_directory(dir.Path("taken")));
    EXPECT_FALSE(fs::exists(dir.Path("no-folder")));
    EXPECT_EQ(fs::directory_iterator(dir.Path("taken")), fs::directory_iterator());
}

// Regression: a failed copy used to remove whatever stood at the target, also when the copy
// never reached it. Here the source cannot be copied (a folder): the earlier file stays whole.
TEST_F(MoveFileTest, CrossDeviceCopyThatFailsKeepsTheExistingTarget) {
    ASSERT_TRUE(fs::create_directory(dir.Path("123.gr")));
    ASSERT_TRUE(WriteFile(dir.Path("lesson.gr"), "earlier download"));
    EXPECT_NE(MoveFileReplacing(dir.Path("123.gr"), dir.Path("lesson.gr"), &FailCrossDevice), 0);
    EXPECT_EQ(ReadFile(dir.Path("lesson.gr")), "earlier download");
    EXPECT_TRUE(fs::is_directory(dir.Path("123.gr")));
    // Nothing of the attempt is left beside the target.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path()))
        ++entries;
    EXPECT_EQ(entries, 2u);
}

// A folder of its own on /dev/shm, removed with its contents at the end.
class ShmDir {
public:
    ShmDir() {
        std::string pattern = "/dev/shm/down_move_XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~ShmDir() {
        std::error_code ignored;
        if (!m_path.empty())
            fs::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

dev_t DeviceOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
}

TEST_F(MoveFileTest, RealMoveAcrossFileSystems) {
    ShmDir other;
    if (other.Path().empty() || DeviceOf(other.Path()) == DeviceOf(dir.Path())) {
        GTEST_SKIP() << "no second file system at /dev/shm on this machine";
    }
    const std::string content(300 * 1024, 'r');
    const std::string source = other.Path() + "/123.gr";
    ASSERT_TRUE(WriteFile(source, content));
    ASSERT_EQ(std::rename(source.c_str(), dir.Path("probe").c_str()), -1);
    ASSERT_EQ(errno, EXDEV);  // the case under test: rename(2) cannot do it
    EXPECT_EQ(MoveFileReplacing(source, dir.Path("lesson.gr")), 0);
    EXPECT_EQ(ReadFile(dir.Path("lesson.gr")), content);
    EXPECT_FALSE(fs::exists(source));
}

}  // namespace
}  // namespace oxla_download
