// The user's folders in the temporary area: one stable folder per user, refused when it is not a
// private folder of the user's own (a fresh one then), each row in a TMPDIR of its own.
#include "pathsearch/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Scenario: a system user without a home asks for its folder again and again, in one process
// and the next: the answer is one folder. Where someone put something else in its place, the
// answer is a new private folder, and what was there is not touched.
TEST(PrivateFolderTest, TheUsersFolderIsOneStableFolderOrAFreshPrivateOne) {
    oxla_testing::TempDir dir("private_folder");
    oxla_testing::ScopedEnvironment env;
    const std::string user = "oxla-" + std::to_string(::geteuid());
    struct Case {
        const char* name;
        std::function<void(const std::string& area)> prepare;
        bool stable;
    };
    const Case cases[] = {
        {"nothing there", [](const std::string&) {}, true},
        {"made by an earlier run",
         [&](const std::string& area) {
             ASSERT_EQ(::mkdir((area + "/" + user).c_str(), 0700), 0);
             ASSERT_EQ(::mkdir((area + "/" + user + "/download").c_str(), 0700), 0);
         },
         true},
        {"open to others",
         [&](const std::string& area) {
             ASSERT_EQ(::mkdir((area + "/" + user).c_str(), 0777), 0);
             ASSERT_EQ(::chmod((area + "/" + user).c_str(), 0777), 0);
         },
         false},
        {"a link to a private folder",
         [&](const std::string& area) {
             ASSERT_EQ(::mkdir((area + "/elsewhere").c_str(), 0700), 0);
             fs::create_directory_symlink(area + "/elsewhere", area + "/" + user);
         },
         false},
        {"its inner folder a link",
         [&](const std::string& area) {
             ASSERT_EQ(::mkdir((area + "/" + user).c_str(), 0700), 0);
             ASSERT_EQ(::mkdir((area + "/elsewhere").c_str(), 0700), 0);
             fs::create_directory_symlink(area + "/elsewhere", area + "/" + user + "/download");
         },
         false},
        {"a file",
         [&](const std::string& area) { ASSERT_TRUE(std::ofstream(area + "/" + user).good()); },
         false},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string area = dir.Path("area" + std::to_string(row++));
        ASSERT_EQ(::mkdir(area.c_str(), 0755), 0);
        ASSERT_TRUE(env.Set("TMPDIR", area + "/"));
        ASSERT_NO_FATAL_FAILURE(c.prepare(area));
        EXPECT_EQ(pathsearch::TemporaryArea(), area);

        const std::string first = pathsearch::UserFolderInTemporaryArea("download");
        const std::string second = pathsearch::UserFolderInTemporaryArea("download");
        ASSERT_FALSE(first.empty());
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(first))) << first;
        EXPECT_EQ(ModeOf(first), 0700u) << first;
        if (c.stable) {
            EXPECT_EQ(first, area + "/" + user + "/download");
            EXPECT_EQ(second, first);
        } else {
            EXPECT_EQ(fs::path(first).parent_path(), area) << first;
            EXPECT_EQ(first.rfind(area + "/oxla-download-", 0), 0u) << first;
            EXPECT_EQ(second, first) << "one for the process";
            EXPECT_TRUE(!fs::exists(area + "/elsewhere") || fs::is_empty(area + "/elsewhere"));
        }
    }
    ASSERT_TRUE(env.Set("TMPDIR", dir.Path("missing")));
    EXPECT_EQ(pathsearch::UserFolderInTemporaryArea("download"), "");
}

// The home HOME names counts only when it exists; without HOME, the password database's home
// does, when it exists.
TEST(PrivateFolderTest, TheHomeIsAnExistingFolder) {
    oxla_testing::TempDir dir("private_folder_home");
    oxla_testing::ScopedEnvironment env;
    ASSERT_TRUE(env.Set("HOME", dir.Path() + "/"));
    EXPECT_EQ(pathsearch::ExistingHome(), dir.Path());
    ASSERT_TRUE(env.Set("HOME", dir.Path("missing")));
    EXPECT_EQ(pathsearch::ExistingHome(), "");
    for (const char* unset : {"relative", ""}) {
        SCOPED_TRACE(unset);
        ASSERT_TRUE(env.Set("HOME", std::string(unset)));
        const std::string home = pathsearch::ExistingHome();
        EXPECT_NE(home, unset);
        EXPECT_TRUE(home.empty() || fs::is_directory(home)) << home;
    }
}

}  // namespace
