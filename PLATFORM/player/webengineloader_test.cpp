// The player's web engine module as the player finds it: only at an absolute path, and used only
// once its table is checked. The real engine's load is in pageview_xvfb_test.cpp, where a
// display is at hand.
#include "webengineloader.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

namespace {

using player::LoadWebEngine;
using player::WebEngineLoad;

TEST(WebEngineLoaderTest, LoadsOnlyAnAbsolutePathWithACompleteTableOfItsVersion) {
    const struct {
        std::string file;
        const char* error;  // a part of the error
    } cases[] = {
        {"libTrelixPlayerWeb.so", "not absolute"},
        {"", "not absolute"},
        {"./" FAKE_ENGINE_INCOMPLETE, "not absolute"},
        {"/nonexistent/libTrelixPlayerWeb.so", "cannot load"},
        {FAKE_ENGINE_NO_ENTRY, "is not the player's web engine"},
        {FAKE_ENGINE_OTHER_VERSION, "does not speak this player's version"},
        {FAKE_ENGINE_INCOMPLETE, "lacks an entry"},
        // Every entry set, but the table is not this player's: its calls would read past it.
        {FAKE_ENGINE_WRONG_SIZE, "the module's table is of another version"},
        {FAKE_ENGINE_WRONG_VERSION, "the module's table is of another version"},
    };
    for (const auto& c : cases) {
        const WebEngineLoad load = LoadWebEngine(c.file);
        EXPECT_EQ(load.engine, nullptr) << c.file;
        EXPECT_NE(load.error.find(c.error), std::string::npos) << c.file << ": " << load.error;
    }
}

// The engine's libraries open modules through the toolkit's module loader while they load, and
// meanwhile the window's thread looks symbols up through it. A load that took the dynamic
// loader's lock before the module loader's hung both threads for good (the player's page stayed
// blank); the load ends now. In a child process, ended by an alarm if it hangs.
TEST(WebEngineLoaderTest, ALoadEndsWhileItsLibrariesAndAnotherThreadOpenModules) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(30);
            const WebEngineLoad load = LoadWebEngine(FAKE_ENGINE_OPENS_MODULES);
            _exit(load.error.find("lacks an entry") != std::string::npos ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// The window is shown with the toolkit alone: nothing the program needs at its start brings the
// web engine's libraries (they come with the module, after the window).
TEST(WebEngineLoaderTest, TheProgramStartsWithoutTheWebEngineLibraries) {
    std::string listing;
    FILE* ldd = ::popen("ldd '" TRELIXPLAYER_BIN "' 2>&1", "r");
    ASSERT_NE(ldd, nullptr);
    char buffer[4096];
    for (size_t n = 0; (n = fread(buffer, 1, sizeof buffer, ldd)) > 0;) {
        listing.append(buffer, n);
    }
    ASSERT_EQ(::pclose(ldd), 0) << listing;
    ASSERT_NE(listing.find("libgtk-3.so"), std::string::npos) << listing;
    for (const char* engine : {"libwebkit2gtk", "libjavascriptcoregtk", "libgstreamer"}) {
        EXPECT_EQ(listing.find(engine), std::string::npos) << engine << " in\n" << listing;
    }
}

}  // namespace
