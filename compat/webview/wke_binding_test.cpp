// Binding the web engine by its Windows name: entry points, missing ones, and the host table.
#include "webview/wke_binding.h"

#include <gtest/gtest.h>

#include <string>

#include "win32/last_error.h"
#include "win32/utf16.h"

namespace webview {
namespace {

std::wstring Wide(const std::string& text) {
    return win32::Utf8ToUtf16Lenient(text);
}

std::wstring ModulePath(const char* name) {
    return Wide(std::string(OXLA_WEB_ENGINE_DIR) + "/" + name);
}

// Built from the same X-macro list, so it equals kWkeEntryPointCount only when every field is
// non-null.
size_t BoundCount(const WkeApi& api) {
    size_t count = 0;
#define OXLA_COUNT_BOUND(ret, name, params) count += api.name != nullptr ? 1 : 0;
    OXLA_WKE_ENTRY_POINTS(OXLA_COUNT_BOUND)
#undef OXLA_COUNT_BOUND
    return count;
}

// The load fails, but the name mapping is already registered. A bare name gives one candidate in
// the engine's folder, and a full path keeps its folder, with only the file name swapped.
TEST(WkeBindingTest, NodeDllMapsToTheEngineFile) {
    WkeApi api;
    BindWebEngine(L"/nonexistent/folder/node.dll", &api);
    const std::vector<std::string> bare = win32::ModuleFileCandidates(L"NODE.DLL");
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_TRUE(bare[0].ends_with("/libOxlaWebEngine.so")) << bare[0];
    EXPECT_EQ(win32::ModuleFileCandidates(L"/opt/oxla/node.dll"),
              std::vector<std::string>{"/opt/oxla/libOxlaWebEngine.so"});
}

TEST(WkeBindingTest, BindsEveryEntryPointOfTheEngine) {
    WkeApi api;
    const WkeBindResult result = BindWebEngine(ModulePath("node.dll"), &api);
    ASSERT_NE(result.module, nullptr) << result.loadError;
    EXPECT_TRUE(result.hostAttached);
    EXPECT_TRUE(result.initialized);
    EXPECT_TRUE(result.missing.empty()) << result.missing.front();
    EXPECT_EQ(BoundCount(api), kWkeEntryPointCount);
    EXPECT_STREQ(kWkeEntryPointNames[0], "wkeShutdown");
    EXPECT_STREQ(kWkeEntryPointNames[kWkeEntryPointCount - 1], "jsGetWebView");

    // A second binding loads once more and binds the same functions.
    WkeApi again;
    // Loading the same file again returns the same handle, and starting the engine a second time
    // still reports success.
    const WkeBindResult second = BindWebEngine(ModulePath("node.dll"), &again);
    EXPECT_EQ(second.module, result.module);
    EXPECT_TRUE(second.initialized);
    EXPECT_EQ(again.wkeCreateWebView, api.wkeCreateWebView);
}

// This module lacks only wkeGetCursorInfoType. Entries after it in the list are still bound, so
// the count is the total minus one.
TEST(WkeBindingTest, MissingEntryPointIsReportedAndBindingGoesOn) {
    WkeApi api;
    const WkeBindResult result = BindWebEngine(ModulePath("OxlaWebEngineMissingOne.dll"), &api);
    ASSERT_NE(result.module, nullptr) << result.loadError;
    EXPECT_TRUE(result.initialized);
    EXPECT_EQ(result.missing, std::vector<std::string>{"wkeGetCursorInfoType"});
    EXPECT_EQ(api.wkeGetCursorInfoType, nullptr);
    EXPECT_NE(api.wkeSetCursorInfoType, nullptr);  // bound after the missing one
    EXPECT_NE(api.jsGetWebView, nullptr);
    EXPECT_EQ(BoundCount(api), kWkeEntryPointCount - 1);
}

// The load fails, so BindWebEngine returns before any lookup; ERROR_MOD_NOT_FOUND comes from
// GetLastError.
TEST(WkeBindingTest, MissingFileIsReportedWithoutBinding) {
    WkeApi api;
    const WkeBindResult result = BindWebEngine(L"/nonexistent/folder/node.dll", &api);
    EXPECT_EQ(result.module, nullptr);
    EXPECT_EQ(result.loadError, ERROR_MOD_NOT_FOUND);
    EXPECT_FALSE(result.initialized);
    EXPECT_EQ(BoundCount(api), 0u);
}

// A module with neither export: both names are recorded in call order, and the early return leaves
// all fields null.
TEST(WkeBindingTest, ModuleWithoutInitializeBindsNothing) {
    WkeApi api;
    const WkeBindResult result = BindWebEngine(Wide(OXLA_WEBVIEW_FOREIGN_MODULE), &api);
    ASSERT_NE(result.module, nullptr) << result.loadError;
    EXPECT_FALSE(result.hostAttached);
    EXPECT_FALSE(result.initialized);
    EXPECT_EQ(result.missing,
              (std::vector<std::string>{kWkeSetHostServicesName, kWkeInitializeExName}));
    EXPECT_EQ(BoundCount(api), 0u);
}

// Calls the engine's exports directly, without BindWebEngine. A null table, a table missing one
// function, and a table whose size is too small are each refused. After that, the complete table
// is taken and the engine starts.
TEST(WkeBindingTest, EngineTakesOnlyACompleteHostTable) {
    HMODULE module = LoadLibraryW(Wide(OXLA_WEB_ENGINE_FILE).c_str());
    ASSERT_NE(module, nullptr);
    auto attach = reinterpret_cast<OxlaWkeSetHostServices_fn>(
        GetProcAddress(module, kWkeSetHostServicesName));
    auto initialize =
        reinterpret_cast<wkeInitializeEx_fn>(GetProcAddress(module, kWkeInitializeExName));
    auto create = reinterpret_cast<wkeCreateWebView_fn>(GetProcAddress(module, "wkeCreateWebView"));
    ASSERT_TRUE(attach && initialize && create);

    EXPECT_FALSE(attach(nullptr));
    WkeHostServices services = WkeHostServicesOfThisProcess();
    services.PostMessageW = nullptr;
    EXPECT_FALSE(attach(&services));
    services = WkeHostServicesOfThisProcess();
    services.size = sizeof(WkeHostServices) - 8;
    EXPECT_FALSE(attach(&services));

    services = WkeHostServicesOfThisProcess();
    EXPECT_TRUE(attach(&services));
    EXPECT_TRUE(initialize(nullptr));
}

}  // namespace
}  // namespace webview
