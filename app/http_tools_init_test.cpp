// Start-up's binding of the HTTP tools library, on a thread running a message loop as the UI
// thread does: a library that lacks a name ends the loop and is never initialised; a complete
// one is initialised exactly once and the loop goes on. Every test runs in a process of its own
// (the binding happens once per process).
#include "http_request.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>

#include "oxla_testing/bounded_wait.h"
#include "app/testing/requests_test_support.h"
#include "win32/messages.h"
#include "win32/module.h"

namespace {

using requests_test::CompletionCounter;
using requests_test::RecordingServer;

constexpr UINT kRunInit = WM_APP + 10;
constexpr UINT kAfterInit = WM_APP + 11;
constexpr WPARAM kOwnQuitCode = 42;

struct LoopOutcome {
    bool initResult = false;
    bool sawAfterInit = false;  // the loop ran on after HttpToolsInit returned
    WPARAM quitCode = 0;
};

// A message loop on a thread of its own. Its first message calls HttpToolsInit `calls` times and
// then posts kAfterInit, which ends the loop with kOwnQuitCode. A quit message posted by
// HttpToolsInit comes before kAfterInit, so the loop then ends with code 0 without seeing it.
LoopOutcome RunInitOnLoop(int calls) {
    LoopOutcome outcome;
    oxla_testing::BoundedEvent ended;
    std::atomic<DWORD> threadId{0};
    std::thread loop([&] {
        threadId = GetCurrentThreadId();
        PostMessageW(nullptr, kRunInit, 0, 0);
        MSG msg{};
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == kRunInit) {
                for (int i = 0; i < calls; ++i) {
                    outcome.initResult = HttpToolsInit();
                }
                PostMessageW(nullptr, kAfterInit, 0, 0);
            } else if (msg.message == kAfterInit) {
                outcome.sawAfterInit = true;
                PostQuitMessage(static_cast<int>(kOwnQuitCode));
            }
        }
        outcome.quitCode = msg.wParam;
        EndThreadMessageQueue();
        ended.Signal();
    });
    if (!ended.WaitFor(1, "the message loop to end")) {
        PostThreadMessageW(threadId, kAfterInit, 0, 0);  // end it, so the join returns
    }
    loop.join();
    return outcome;
}

// Each test installs the request layer from a library of its choosing: none is installed or
// mapped before it, and none after it.
class HttpToolsInitTest : public ::testing::Test {
protected:
    void SetUp() override { Forget(); }
    void TearDown() override { Forget(); }
    static void Forget() {
        ResetHttpToolsForTesting();
        win32::RegisterModuleFile(kHttpToolsLibrary, "");
    }
};

std::string InitCalls() {
    const char* calls = getenv("OXLA_STUB_HTTP_INIT_CALLS");
    return calls == nullptr ? "none" : calls;
}

TEST_F(HttpToolsInitTest, ALibraryMissingOneNameEndsTheLoopAndIsNeverInitialised) {
    unsetenv("OXLA_STUB_HTTP_INIT_CALLS");
    win32::RegisterModuleFile(kHttpToolsLibrary, OXLA_STUB_HTTP_MISSING_ONE);

    const LoopOutcome outcome = RunInitOnLoop(1);
    EXPECT_FALSE(outcome.initResult);
    EXPECT_FALSE(outcome.sawAfterInit);
    EXPECT_EQ(outcome.quitCode, 0u);
    EXPECT_EQ(InitCalls(), "none");
    EXPECT_EQ(GetHttpToolsApi(), nullptr);
}

TEST_F(HttpToolsInitTest, AMissingLibraryEndsTheLoop) {
    win32::RegisterModuleFile(kHttpToolsLibrary, "/nonexistent/libOxlaToolsHttp.so");
    const LoopOutcome outcome = RunInitOnLoop(1);
    EXPECT_FALSE(outcome.initResult);
    EXPECT_FALSE(outcome.sawAfterInit);
    EXPECT_EQ(outcome.quitCode, 0u);
    EXPECT_EQ(GetHttpToolsApi(), nullptr);
}

TEST_F(HttpToolsInitTest, ACompleteLibraryIsInitialisedOnceAndTheLoopGoesOn) {
    unsetenv("OXLA_STUB_HTTP_INIT_CALLS");
    win32::RegisterModuleFile(kHttpToolsLibrary, OXLA_STUB_HTTP_ALL_NAMES);

    const LoopOutcome outcome = RunInitOnLoop(2);  // a second start-up call changes nothing
    EXPECT_TRUE(outcome.initResult);
    EXPECT_TRUE(outcome.sawAfterInit);
    EXPECT_EQ(outcome.quitCode, kOwnQuitCode);
    EXPECT_EQ(InitCalls(), "1");
    ASSERT_NE(GetHttpToolsApi(), nullptr);
    EXPECT_NE(GetHttpToolsApi()->add_request_cookies_file, nullptr);
}

TEST_F(HttpToolsInitTest, TheRealLibraryIsReadyForRequests) {
    win32::RegisterModuleFile(kHttpToolsLibrary, OXLA_TOOLS_HTTP_LIBRARY);
    const LoopOutcome outcome = RunInitOnLoop(1);
    ASSERT_TRUE(outcome.initResult);
    EXPECT_TRUE(outcome.sawAfterInit);
    ASSERT_NE(GetHttpToolsApi(), nullptr);

    // The installed table serves requests: the library was initialised.
    RecordingServer server;
    CompletionCounter done;
    int code = 0;
    HttpRequest request(server.Url("/ping"), std::string_view(),
                        done.Wrap([&code](bool, int responseCode, const std::string&) {
                            code = responseCode;
                        }));
    ASSERT_NE(request.Post(), 0);
    done.WaitFor(1);
    EXPECT_EQ(code, 200);
    GetHttpToolsApi()->uninit();
}

}  // namespace
