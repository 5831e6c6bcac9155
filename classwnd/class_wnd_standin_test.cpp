// The class window inside the client harness: its classes tab is the real my-classes page, whose
// requests go through the HTTP tools library to the stand-in on 127.0.0.1 and whose replies come
// back as WM_HTTP_RESULT through the window's result router, on the window's UI thread.
#include "class_wnd.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/client_config.h"
#include "pages/myclass/panels/data_list_window.h"
#include "download/down_manager.h"
#include "download/down_messages.h"
#include "oxla_testing/temp_dir.h"
#include "tools/standin/standin_classdata.h"
#include "tools/standin/standin_lessons.h"
#include "win32/utf16.h"
#include "app/http_request.h"
#include "oxla_testing/client_harness.h"
#include "oxla_testing/scoped_environment.h"
#include "skin/skin_archive.h"
#include "tools/standin/standin_classroom.h"
#include "tools/standin/standin_server.h"
#include "uikit/testing/driver.h"
#include "app/manager/user/user_manager.h"
#include "win32/module.h"

namespace {

using namespace std::chrono_literals;
namespace drv = uikit::testing;

constexpr char kTicket[] = "standin-ticket-10001";

oxla_testing::ClientHarnessOptions HarnessOptions() {
    oxla_testing::ClientHarnessOptions options;
    options.tools_http_path = OXLA_TOOLS_HTTP_LIBRARY;
    return options;
}

// The harness's start-up body: the log, the HTTP tools library, the skin and a signed-in user.
void StartSignedIn() {
    InitOxlaPLog();
    // The download queue belongs to the first UI thread of the process: each test has its own.
    ASSERT_TRUE(CDownManager::MoveToThisThreadForTesting());
    win32::RegisterModuleFile(kHttpToolsLibrary, OXLA_TOOLS_HTTP_LIBRARY);
    ASSERT_TRUE(HttpToolsInit());
    ASSERT_TRUE(oxla_skin::OpenClientSkinArchive());
    UserInfo user;
    user.userId = "10001";
    user.ticket = kTicket;
    CUserManager::GetInstance()->SetUserInfo(user);
}

TEST(ClassWndStandinTest, ClassesTabLoadsTheClassListInsideTheFrame) {
    oxla_testing::ClientHarness harness(HarnessOptions());
    std::string error;
    ASSERT_TRUE(harness.Start(&StartSignedIn, &error)) << error;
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

// A lesson whose courseware is a list of data files: its courseware button opens the data list
// window modally over the class window, and a download's end that the class window receives
// reaches the window's row.
TEST(ClassWndStandinTest, DataListLessonOpensTheDataListWindowAndDownloadEndsReachIt) {
    oxla_testing::TempDir data("classwnd_datalist");  // the user's database and pictures
    oxla_testing::ScopedEnvironment env;
    ASSERT_TRUE(env.Set("XDG_DATA_HOME", data.Path()));
    oxla_testing::ClientHarness harness(HarnessOptions());
    std::string error;
    ASSERT_TRUE(harness.Start(&StartSignedIn, &error)) << error;
    oxla_standin::ClassroomRouteOptions classroom;
    classroom.chapters =
        R"([{"chapterId":11,"chapterName":"Chapter 1","courseList":[)"
        R"({"courseId":101,"courseName":"Lesson 1","courseIsBuy":true,"courseStatus":3,)"
        R"("playType":1,"hasBigClassData":true,"skuId":77,"classId":501,"bigClassDataList":[)"
        R"({"id":41,"filename":"讲义.pdf","url":"group1///a.pdf"},)"
        R"({"id":42,"filename":"习题.docx","url":"group1/b.docx"}]},)"
        R"({"courseId":102,"courseName":"Lesson 2","courseIsBuy":true,"courseStatus":1,)"
        R"("playType":1,"classId":501}]}])";
    oxla_standin::InstallClassroomRoutes(harness.Standin(), classroom);
    oxla_standin::InstallLessonRoutes(harness.Standin());
    oxla_standin::InstallClassDataRoutes(harness.Standin());

    std::unique_ptr<CMyClassWnd> window;
    harness.RunOnUiThread([&] {
        window = std::make_unique<CMyClassWnd>();
        ASSERT_NE(window->Create(nullptr, L"奥啦学习中心", WS_POPUP | WS_VISIBLE, 0, 0, 0, 980, 650),
                  nullptr);
        window->SelectTab(1);
    });
    const HWND classWnd = window->GetHWND();
    uikit::CListUI* lessons = nullptr;
    ASSERT_TRUE(harness.PumpUntil(
        [&] {
            lessons = dynamic_cast<uikit::CListUI*>(drv::FindControl(classWnd, L"list_course"));
            return lessons != nullptr && lessons->GetCount() == 3;
        },
        60s, "the chapter and its two lessons"));

    std::string rowsShown, afterEnd;
    bool modalOverClass = false, answered = false;
    harness.RunOnUiThread([&] {
        drv::AnswerModal(L"CBigClassDataListShowUI", [&](HWND hwnd) {
            modalOverClass = GetWindow(hwnd, GW_OWNER) == classWnd && !IsWindowEnabled(classWnd);
            auto* list = dynamic_cast<uikit::CListUI*>(
                drv::FindControl(hwnd, L"big_class_data_data_list"));
            uikit::CPaintManagerUI* manager = drv::ManagerOf(hwnd);
            const auto texts = [&] {
                std::string shown;
                for (int i = 0; list != nullptr && i < list->GetCount(); ++i) {
                    auto* label = manager->FindSubControlByName(
                        list->GetItemAt(i), L"big_class_data_list_item_data_name");
                    auto* button = manager->FindSubControlByName(
                        list->GetItemAt(i), L"big_class_data_list_item_btn_down");
                    shown += (i ? " | " : "") + win32::Utf16ToUtf8Lenient(label->GetText()) +
                             ":" + win32::Utf16ToUtf8Lenient(button->GetText());
                }
                return shown;
            };
            rowsShown = texts();
            // The queue's end of "big42", as the download engine sends it to the class window.
            const std::string uid = "big42";
            SendMessageW(classWnd, WM_DOWN_END, reinterpret_cast<WPARAM>(&uid), 101);
            drv::Pump();
            afterEnd = texts();
            answered = true;
            drv::Click(drv::FindControl(hwnd, L"big_class_data_btn_close"));
        });
        auto* ppt = drv::ManagerOf(classWnd)->FindSubControlByName(lessons->GetItemAt(1),
                                                                   L"btn_course_ppt");
        ASSERT_NE(ppt, nullptr);
        // The courseware button's click, as the page takes it.
        EXPECT_TRUE(window->ClassPage()->OnLessonButton("btn_course_ppt", ppt->GetTag()));
    });
    ASSERT_TRUE(harness.PumpUntil(
        [&] {
            return answered && CBigClassDataListShowUI::Current() == nullptr &&
                   IsWindowEnabled(classWnd);
        },
        60s, "the data list window shown and closed, the class window enabled again"));
    EXPECT_TRUE(modalOverClass);
    EXPECT_EQ(rowsShown, "讲义.pdf:下载 | 习题.docx:下载");
    EXPECT_EQ(afterEnd, "讲义.pdf:下载 | 习题.docx:打开");

    harness.RunOnUiThread([&] {
        drv::ClearModalAnswers();
        DestroyWindow(classWnd);
        window.reset();
    });
    harness.Stop();
}

}  // namespace
