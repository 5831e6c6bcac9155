// The client harness: a worker's reply reaches the UI thread while the manual clocks stand
// still, a window timer waits for the clocks, and the start-up body finds the stand-ins through
// the configuration it reads; once it stops, nothing written later lands in its removed folder.
#include "oxla_testing/client_harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/client_config.h"
#include "httptools/nim_http.h"
#include "tools/standin/im/im_endpoint.h"
#include "imsdk/nim_http_tools.h"
#include "tools/standin/standin_server.h"
#include "win32/clock.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/timer.h"
#include "win32/window.h"

namespace {

using namespace std::chrono_literals;
using oxla_testing::ClientHarness;

constexpr UINT kReply = WM_APP + 1;

struct Client {
    HWND window = nullptr;
    int replyCode = -1;
    int timerTicks = 0;

    void Startup() {
        InitOxlaPLog();
        window = win32::CreateWindowWithProcedure(
            0, L"HarnessClient", L"harness client", WS_POPUP, 0, 0, 100, 100, nullptr,
            [this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                if (message == kReply)
                    replyCode = static_cast<int>(wParam);
                if (message == WM_TIMER && wParam == 2045)
                    ++timerTicks;
                return DefWindowProcW(hwnd, message, wParam, lParam);
            });
    }
};

// The completion runs on the library's thread and only posts to the owner window.
void OnReply(void* user_data, bool ok, int response_code, const char* /*content*/) {
    PostMessageW(static_cast<HWND>(user_data), kReply, ok ? response_code : 0, 0);
}

class ClientHarnessTest : public ::testing::Test {
protected:
    void SetUp() override {
        oxla_testing::ClientHarnessOptions options;
        options.tools_http_path = OXLA_TOOLS_HTTP_LIBRARY;
        harness_ = std::make_unique<ClientHarness>(options);
        std::string error;
        ASSERT_TRUE(harness_->Start([this] { client_.Startup(); }, &error)) << error;
    }
    void TearDown() override { harness_->Stop(); }

    std::unique_ptr<ClientHarness> harness_;
    Client client_;
};

TEST_F(ClientHarnessTest, WorkerReplyFiftyMillisecondsLaterSatisfiesPumpUntilWithoutTheClock) {
    oxla_standin::ScriptedReply reply;
    reply.body = "{}";
    reply.delay = 50ms;  // the server holds the reply: a real worker thread waits for it
    harness_->Standin().SetReply("/tongji/slow", reply);
    ULONGLONG before = 0;
    harness_->RunOnUiThread([&] {
        before = GetTickCount64();
        HMODULE tools = GetModuleHandleW(nim::HttpTools::kModuleName);
        auto create = reinterpret_cast<decltype(&nim_http_create_request)>(
            GetProcAddress(tools, "nim_http_create_request"));
        auto post = reinterpret_cast<decltype(&nim_http_post_request)>(
            GetProcAddress(tools, "nim_http_post_request"));
        ASSERT_TRUE(create != nullptr && post != nullptr);
        const std::string url = harness_->Standin().Url("/tongji/slow");
        EXPECT_GT(post(create(url.c_str(), "", 0, OnReply, client_.window)), 0);
    });
    EXPECT_TRUE(harness_->PumpUntil([&] { return client_.replyCode != -1; }, 30s, "the reply"));
    EXPECT_EQ(client_.replyCode, 200);
    ULONGLONG after = 0;
    harness_->RunOnUiThread([&] { after = GetTickCount64(); });
    EXPECT_EQ(after, before) << "pumping never moves the manual clock";
}

TEST_F(ClientHarnessTest, ThirtySecondTimerFiresOnlyOnceTheClocksMoveThirtySeconds) {
    harness_->RunOnUiThread([&] { SetTimer(client_.window, 2045, 30000, nullptr); });
    harness_->AdvanceClocks(29999);
    bool due = true;
    harness_->RunOnUiThread([&] {
        MSG msg;
        due = PeekMessageW(&msg, client_.window, WM_TIMER, WM_TIMER, PM_NOREMOVE) != FALSE;
    });
    EXPECT_FALSE(due);
    EXPECT_EQ(client_.timerTicks, 0);
    harness_->AdvanceClocks(1);
    EXPECT_TRUE(harness_->PumpUntil([&] { return client_.timerTicks == 1; }, 30s, "the timer"));
}

TEST_F(ClientHarnessTest, StartUpReadsTheStandInsFromTheProgramFolderAndShowsItsWindow) {
    EXPECT_EQ(GetImEndpoint(), harness_->Im().Address());
    EXPECT_EQ(GetEnvironmentName(), L"local");
    EXPECT_EQ(harness_->WaitForWindow(L"HarnessClient", 30s), client_.window);
    EXPECT_EQ(harness_->WaitForWindow(L"harness client", 30s), client_.window);
    EXPECT_EQ(GetWindowThreadProcessId(client_.window, nullptr), harness_->UiThreadId());
}

std::optional<std::string> Env(const char* name) {
    const char* value = getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// The harness points HOME and the per-user configuration folder at its program folder. Left
// there, the next setting anyone writes (another test, an exit routine) makes the removed folder
// again with the settings file in it.
TEST(ClientHarnessFolderTest, AStoppedHarnessLeavesNoSettingsFolderBehind) {
    const std::optional<std::string> home = Env("HOME");
    const std::optional<std::string> configHome = Env("XDG_CONFIG_HOME");
    std::string folder;
    {
        oxla_testing::ClientHarnessOptions options;
        options.tools_http_path = OXLA_TOOLS_HTTP_LIBRARY;
        ClientHarness harness(options);
        std::string error;
        ASSERT_TRUE(harness.Start(nullptr, &error)) << error;
        folder = harness.ProgramFolder();
        EXPECT_EQ(Env("XDG_CONFIG_HOME").value_or("") + "/", folder);
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(Env("HOME"), home);
    EXPECT_EQ(Env("XDG_CONFIG_HOME"), configHome);

    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\OxlaHarnessTest", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD value = 1;
    EXPECT_EQ(RegSetValueExW(key, L"after", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                             sizeof value),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, L"after"), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(folder)) << "a setting made the harness's folder again";
}

}  // namespace
