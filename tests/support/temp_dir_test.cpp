// The tests' temporary folders: where they are made, and that a program's run leaves nothing in
// its temporary folder even when a death test's child made folders and then died.
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using oxla_testing::TempDir;
using oxla_testing::TempRoot;

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST(TempDirTest, FoldersAreMadeInTmpdirOrElseInTmp) {
    TempDir outer{"temp_root"};
    struct Case {
        std::optional<std::string> tmpdir;
        std::string root;
    };
    const std::vector<Case> cases = {
        {outer.Path(), outer.Path()},
        {outer.Path() + "//", outer.Path()},  // no doubled separator in the paths made there
        {std::nullopt, "/tmp"},
        {"", "/tmp"},
        {"relative/folder", "/tmp"},  // would depend on the working folder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir.value_or("(unset)"));
        oxla_testing::ScopedEnvironment tmpdir;
        tmpdir.Set("TMPDIR", c.tmpdir);
        EXPECT_EQ(TempRoot(), c.root);
        std::string made;
        {
            TempDir dir{"temp_root_case"};
            made = dir.Path();
            EXPECT_EQ(fs::path(made).parent_path(), fs::path(c.root));
            EXPECT_EQ(fs::path(made).filename().string().rfind("temp_root_case_", 0), 0u) << made;
            EXPECT_TRUE(fs::is_directory(made));
            EXPECT_TRUE(oxla_testing::WriteFile(dir.Path("inner"), "x"));
        }
        EXPECT_FALSE(fs::exists(made)) << "removed with its contents";
    }
}

// Run only by the test below, in a program of its own: the child makes a folder in its set-up
// and dies, as a death test's child does, with nothing left to remove the folder.
TEST(TempDirTest, DISABLED_DeathTestChildMakesAFolderAndDies) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TempDir dir{"dying_child"};
            oxla_testing::WriteFile(dir.Path("log"), "the child's first lines\n");
            std::fprintf(stderr, "made %s\n", dir.Path().c_str());
            std::abort();
        },
        "made /.*/dying_child_");
}

TEST(TempDirTest, ADeathTestChildsFoldersGoWithTheProgramThatStartedIt) {
    char self[PATH_MAX] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    TempDir tmpdir{"run_tmpdir"};
    const std::string log = tmpdir.Path() + ".log";  // beside it, so it does not count
    // The program runs as a top-level one: without this program's private folder.
    const std::string command =
        "env -u OXLA_TEST_PRIVATE_FOLDER TMPDIR='" + tmpdir.Path() + "' '" + self +
        "' --gtest_also_run_disabled_tests"
        " --gtest_filter=TempDirTest.DISABLED_DeathTestChildMakesAFolderAndDies >'" +
        log + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = oxla_testing::ReadFileOrEmpty(log);
    fs::remove(log);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    EXPECT_EQ(Entries(tmpdir.Path()), std::vector<std::string>{}) << "left behind by " << output;
}

// Variables set through the helper are put back as they were, set or unset, however often a
// test set them; putting back twice changes nothing.
TEST(ScopedEnvironmentTest, PutsBackEachVariableAsItWasFound) {
    ::setenv("OXLA_SCOPED_SET", "before", 1);
    ::unsetenv("OXLA_SCOPED_UNSET");
    {
        oxla_testing::ScopedEnvironment env;
        EXPECT_TRUE(env.Set("OXLA_SCOPED_SET", std::string("first")));
        EXPECT_TRUE(env.Set("OXLA_SCOPED_SET", std::nullopt));
        EXPECT_TRUE(env.Set("OXLA_SCOPED_UNSET", std::string("during")));
        EXPECT_EQ(::getenv("OXLA_SCOPED_SET"), nullptr);
        EXPECT_STREQ(::getenv("OXLA_SCOPED_UNSET"), "during");
        env.Restore();
        EXPECT_STREQ(::getenv("OXLA_SCOPED_SET"), "before");
        EXPECT_EQ(::getenv("OXLA_SCOPED_UNSET"), nullptr);
        ::setenv("OXLA_SCOPED_SET", "after the restore", 1);
    }
    EXPECT_STREQ(::getenv("OXLA_SCOPED_SET"), "after the restore");
    ::unsetenv("OXLA_SCOPED_SET");
}

// A pinned time zone is the one local times are read in, also by the calls that do not read TZ
// again themselves (localtime_r), and the zone before it is back in force when the object goes.
TEST(ScopedTimeZoneTest, LocalTimesFollowThePinnedZoneAndTheOldOneAfterwards) {
    const auto hourAtEpoch = [] {
        const time_t epoch = 0;
        tm fields{};
        localtime_r(&epoch, &fields);
        return fields.tm_hour;
    };
    const oxla_testing::ScopedTimeZone outer("UTC0");
    EXPECT_EQ(hourAtEpoch(), 0);
    {
        oxla_testing::ScopedTimeZone inner("CST-8");
        EXPECT_EQ(hourAtEpoch(), 8);
        inner.Pin("EST5");
        EXPECT_EQ(hourAtEpoch(), 19);
    }
    EXPECT_STREQ(::getenv("TZ"), "UTC0");
    EXPECT_EQ(hourAtEpoch(), 0);
}

}  // namespace

// The program's per-user folders, the home among them, are its private folder's, never the
// developer's: code that falls back to the home (the client's default download folder) writes
// nothing there.
TEST(PrivateTestFolderTest, HomeConfigurationAndDataAreThePrivateFolders) {
    const char* folder = getenv("OXLA_TEST_PRIVATE_FOLDER");
    ASSERT_NE(folder, nullptr);
    const std::string privateFolder = folder;
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", "/home"}, {"XDG_CONFIG_HOME", "/config"}, {"XDG_DATA_HOME", "/data"}};
    for (const auto& [name, inner] : folders) {
        const char* value = getenv(name);
        ASSERT_NE(value, nullptr) << name;
        EXPECT_EQ(std::string(value), privateFolder + inner) << name;
        EXPECT_TRUE(std::filesystem::is_directory(value)) << name;
    }
}
