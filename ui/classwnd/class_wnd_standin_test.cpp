// The class window inside the client harness: its classes tab is the real my-classes page, whose
// requests go through the HTTP tools library to the stand-in on 127.0.0.1 and whose replies come
// back as WM_HTTP_RESULT through the window's result router, on the window's UI thread.
#include "class_wnd.h"

#include <gtest/gtest.h>

#include <memory>

#include "client_config.h"
#include "http_request.h"
#include "oxla_testing/client_harness.h"
#include "skin_archive.h"
#include "standin_classroom.h"
#include "standin_server.h"
#include "uikit/testing/driver.h"
#include "user_manager.h"
#include "win32/module.h"

namespace {

using namespace std::chrono_literals;
namespace drv = uikit::testing;

constexpr char kTicket[] = "standin-ticket-10001";

TEST(ClassWndStandinTest, ClassesTabLoadsTheClassListInsideTheFrame) {
    oxla_testing::ClientHarnessOptions options;
    options.tools_http_path = OXLA_TOOLS_HTTP_LIBRARY;
    oxla_testing::ClientHarness harness(options);
    std::string error;
    ASSERT_TRUE(harness.Start(
        [] {
            InitOxlaPLog();
            win32::RegisterModuleFile(kHttpToolsLibrary, OXLA_TOOLS_HTTP_LIBRARY);
            ASSERT_TRUE(HttpToolsInit());
            ASSERT_TRUE(oxla_skin::OpenClientSkinArchive());
            UserInfo user;
            user.userId = "10001";
            user.ticket = kTicket;
            CUserManager::GetInstance()->SetUserInfo(user);
        },
        &error))
        << error;
    oxla_standin::InstallClassroomRoutes(harness.Standin());

    std::unique_ptr<CMyClassWnd> window;
    harness.RunOnUiThread([&] {
        window = std::make_unique<CMyClassWnd>();
        ASSERT_NE(window->Create(nullptr, L"奥啦学习中心", WS_POPUP | WS_VISIBLE, 0, 0, 0, 980, 650),
                  nullptr);
        // The main panel's "my classes" button.
        window->SelectTab(1);
    });
    ASSERT_NE(window->GetHWND(), nullptr);
    const auto label = [&] {
        return drv::FindControl(window->GetHWND(), L"lab_class_name")->GetText();
    };
    EXPECT_TRUE(harness.PumpUntil([&] { return label() == L"Standin Math A01"; }, 60s,
                                  "the class list on the classes tab"));
    // The chain goes on to the lesson list of the first class.
    EXPECT_TRUE(harness.PumpUntil(
        [&] {
            auto* list = dynamic_cast<uikit::CListUI*>(
                drv::FindControl(window->GetHWND(), L"list_course"));
            return list != nullptr && list->GetCount() == 3;
        },
        60s, "the chapter and its two lessons"));
    // Every completion that ran took its request's id out of the window's pending set.
    EXPECT_TRUE(harness.PumpUntil([&] { return window->Requests().CountForTesting() == 0; }, 60s,
                                  "the pending request ids to be settled"));
    const std::vector<oxla_standin::RecordedRequest> requests = harness.Standin().Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path, "/uc-api/user/classStudent/list");
    EXPECT_EQ(requests[0].Cookie("d_t"), kTicket);

    harness.RunOnUiThread([&] {
        DestroyWindow(window->GetHWND());
        window.reset();
        EXPECT_EQ(g_hClassWnd, nullptr);
    });
    harness.Stop();
}

}  // namespace
