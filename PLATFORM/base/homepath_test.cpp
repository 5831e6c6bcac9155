// The player's home and cache folders from the environment, read once, with their fallbacks.
#include "base/homepath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "oxla_testing/scoped_environment.h"

namespace {

// Each test reads the environment through homes of its own, and leaves the variables it sets as
// it found them.
class PlayerHomePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"QZ_RECORD_HOME", "QZ_CACHE_HOME", "XDG_CACHE_HOME", "HOME"}) {
            m_env.Save(name);
        }
    }

    oxla_testing::ScopedEnvironment m_env;
    PlayerHomePaths m_homes;
};

TEST_F(PlayerHomePathTest, VariablesGiveTheHomesOnceForTheObject) {
    ASSERT_EQ(setenv("QZ_RECORD_HOME", "/srv/records\\lesson", 1), 0);
    ASSERT_EQ(setenv("QZ_CACHE_HOME", "/var/cache/player/", 1), 0);

    EXPECT_STREQ(m_homes.Get(0), "/srv/records\\lesson");
    EXPECT_STREQ(m_homes.Get(1), "/var/cache/player/");
    EXPECT_STREQ(m_homes.Get(7), "/var/cache/player/");  // any other kind is the cache
    EXPECT_STREQ(m_homes.Get(-1), "/var/cache/player/");

    // A later change of the environment is not seen.
    ASSERT_EQ(setenv("QZ_RECORD_HOME", "/elsewhere", 1), 0);
    ASSERT_EQ(unsetenv("QZ_CACHE_HOME"), 0);
    EXPECT_STREQ(m_homes.Get(0), "/srv/records\\lesson");
    EXPECT_STREQ(m_homes.Get(1), "/var/cache/player/");
}

TEST_F(PlayerHomePathTest, TheProcesssHomesAreReadOnce) {
    const std::string record = GetHomePath(0);
    const std::string cache = GetHomePath(1);
    const char* recordText = GetHomePath(0);

    ASSERT_EQ(setenv("QZ_RECORD_HOME", (record + "/changed").c_str(), 1), 0);
    ASSERT_EQ(setenv("QZ_CACHE_HOME", (cache + "/changed").c_str(), 1), 0);
    EXPECT_EQ(GetHomePath(0), recordText);
    EXPECT_EQ(GetHomePath(0), record);
    EXPECT_EQ(GetHomePath(1), cache);
    EXPECT_EQ(GetHomePath(5), cache);
}

TEST_F(PlayerHomePathTest, UnsetVariablesGiveTheUsersCacheFolder) {
    ASSERT_EQ(unsetenv("QZ_RECORD_HOME"), 0);
    ASSERT_EQ(unsetenv("QZ_CACHE_HOME"), 0);
    ASSERT_EQ(setenv("XDG_CACHE_HOME", "/home/u/.xdg-cache", 1), 0);

    EXPECT_STREQ(m_homes.Get(0), "/home/u/.xdg-cache/");
    EXPECT_STREQ(m_homes.Get(1), "/home/u/.xdg-cache/");
}

TEST_F(PlayerHomePathTest, WithoutXdgCacheHomeTheCacheIsUnderHome) {
    ASSERT_EQ(unsetenv("QZ_CACHE_HOME"), 0);
    ASSERT_EQ(setenv("XDG_CACHE_HOME", "relative/is/ignored", 1), 0);
    ASSERT_EQ(setenv("HOME", "/home/student", 1), 0);
    ASSERT_EQ(setenv("QZ_RECORD_HOME", "", 1), 0);  // set, though empty: taken as it is

    EXPECT_STREQ(m_homes.Get(1), "/home/student/.cache/");
    EXPECT_STREQ(m_homes.Get(0), "");
}

TEST_F(PlayerHomePathTest, LongValuesKeep511Characters) {
    const std::string value = "/" + std::string(600, 'a');
    ASSERT_EQ(setenv("QZ_RECORD_HOME", value.c_str(), 1), 0);
    EXPECT_EQ(std::string(m_homes.Get(0)), value.substr(0, 511));
}

}  // namespace
