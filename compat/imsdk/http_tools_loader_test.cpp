// The wrapper's HTTP tools library: loaded under its Windows name, started, stopped and freed;
// a missing library is reported, and the name maps to our library by default.
#include <gtest/gtest.h>

#include <filesystem>

#include "imsdk/nim_http_tools.h"
#include "oxla_testing/temp_dir.h"
#include "win32/module.h"

namespace {

TEST(HttpToolsLoaderTest, LoadsUnderItsWindowsNameAndFreesAtUninit) {
    win32::RegisterModuleFile(nim::HttpTools::kModuleName, OXLA_TOOLS_HTTP_LIBRARY);
    ASSERT_TRUE(nim::HttpTools::Init());
    EXPECT_TRUE(nim::HttpTools::IsLoaded());
    EXPECT_TRUE(nim::HttpTools::Init()) << "a second start keeps the loaded library";
    nim::HttpTools::Uninit();
    EXPECT_FALSE(nim::HttpTools::IsLoaded());
    nim::HttpTools::Uninit();  // harmless
    // The wrapper gave back its only use: the library is unloaded, and its request pool went
    // with nim_http_uninit (the leak checker would report it otherwise).
    EXPECT_EQ(GetModuleHandleW(nim::HttpTools::kModuleName), nullptr);
    win32::RegisterModuleFile(nim::HttpTools::kModuleName, "");  // the default mapping again
}

TEST(HttpToolsLoaderTest, MissingLibraryIsReportedAndTheNameMapsToOurs) {
    oxla_testing::TempDir empty;
    EXPECT_FALSE(nim::HttpTools::Init(empty.Path()));
    EXPECT_FALSE(nim::HttpTools::IsLoaded());
    const auto candidates = win32::ModuleFileCandidates(nim::HttpTools::kModuleName);
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(std::filesystem::path(candidates.front()).filename(), nim::HttpTools::kModuleFile);
}

}  // namespace
