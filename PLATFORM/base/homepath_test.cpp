#include "base/homepath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Each test runs in a process of its own, so each sees the homes filled anew.

TEST(PlayerHomePathTest, VariablesGiveTheHomesOnceForTheProcess) {
    ASSERT_EQ(setenv("QZ_RECORD_HOME", "/srv/records\\lesson", 1), 0);
    ASSERT_EQ(setenv("QZ_CACHE_HOME", "/var/cache/player/", 1), 0);

    EXPECT_STREQ(GetHomePath(0), "/srv/records\\lesson");
    EXPECT_STREQ(GetHomePath(1), "/var/cache/player/");
    EXPECT_STREQ(GetHomePath(7), "/var/cache/player/");  // any other kind is the cache
    EXPECT_STREQ(GetHomePath(-1), "/var/cache/player/");

    // A later change of the environment is not seen.
    ASSERT_EQ(setenv("QZ_RECORD_HOME", "/elsewhere", 1), 0);
    ASSERT_EQ(unsetenv("QZ_CACHE_HOME"), 0);
    EXPECT_STREQ(GetHomePath(0), "/srv/records\\lesson");
    EXPECT_STREQ(GetHomePath(1), "/var/cache/player/");
}

TEST(PlayerHomePathTest, UnsetVariablesGiveTheUsersCacheFolder) {
    ASSERT_EQ(unsetenv("QZ_RECORD_HOME"), 0);
    ASSERT_EQ(unsetenv("QZ_CACHE_HOME"), 0);
    ASSERT_EQ(setenv("XDG_CACHE_HOME", "/home/u/.xdg-cache", 1), 0);

    EXPECT_STREQ(GetHomePath(0), "/home/u/.xdg-cache/");
    EXPECT_STREQ(GetHomePath(1), "/home/u/.xdg-cache/");
}

TEST(PlayerHomePathTest, WithoutXdgCacheHomeTheCacheIsUnderHome) {
    ASSERT_EQ(unsetenv("QZ_CACHE_HOME"), 0);
    ASSERT_EQ(setenv("XDG_CACHE_HOME", "relative/is/ignored", 1), 0);
    ASSERT_EQ(setenv("HOME", "/home/student", 1), 0);
    ASSERT_EQ(setenv("QZ_RECORD_HOME", "", 1), 0);  // set, though empty: taken as it is

    EXPECT_STREQ(GetHomePath(1), "/home/student/.cache/");
    EXPECT_STREQ(GetHomePath(0), "");
}

TEST(PlayerHomePathTest, LongValuesKeep511Characters) {
    const std::string value = "/" + std::string(600, 'a');
    ASSERT_EQ(setenv("QZ_RECORD_HOME", value.c_str(), 1), 0);
    EXPECT_EQ(std::string(GetHomePath(0)), value.substr(0, 511));
}

}  // namespace
