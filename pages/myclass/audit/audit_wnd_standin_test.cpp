// The audit-class window against the stand-in service on 127.0.0.1: its list request goes
// through the real HTTP tools library and the teachers' avatars through the IM SDK's picture
// download, whose files are checked with the file program. The test thread is the window's UI
// thread, pumping while the library's and the SDK's threads send their results. A reply or a
// picture that ends after the window closed is dropped where it arrives.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "audit_class_wnd.h"
#include "pages/myclass/testing/audit_window_lists.h"
#include "oxla_testing/scoped_environment.h"  // ScopedTimeZone
#include "ui/controls/header_icon.h"
#include "imsdk/nim_cpp.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"
#include "app/request_signing.h"
#include "app/testing/requests_test_support.h"
#include "tools/standin/standin_audit.h"
#include "tools/standin/standin_server.h"
#include "uikit/screen.h"
#include "uikit/testing/driver.h"
#include "app/manager/user/user_manager.h"
#include "win32/utf16.h"

namespace {

namespace drv = uikit::testing;
using audit_test::InRow;
using audit_test::List;
using uikit::testing::PumpUntil;
using oxla_standin::RecordedRequest;

constexpr char kTicket[] = "TICKET-aud1";
constexpr char kCs[] = "CS-audit-7";

using oxla_testing::FileType;

class AuditStandinTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tools.Loaded());
        ASSERT_TRUE(nim::Client::Init("", m_data.Path("sdk"), "", nim::SDKConfig{}));
        oxla_standin::InstallAuditRoutes(m_standin);
        oxla_standin::ScriptedReply picture;
        picture.content_type = "image/png";
        picture.body = oxla_testing::ReadFile(OXLA_SKIN_UI "/TecherHeaderIcon.png").value_or("");
        ASSERT_FALSE(picture.body.empty());
        m_standin.SetReply("/tupian/avatar/zhao.png", picture);
        m_standin.SetReply("/tupian/avatar/wang.png", picture);
        std::string error;
        ASSERT_TRUE(m_standin.Start(&error)) << error;
        uikit::SetScreenForTesting(RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040});
        CUserManager::GetInstance()->SetDefaultImages(L"TecherHeaderIcon.png",
                                                      L"Default_header_72x72.png", L"", L"");
        m_parent = win32::CreateWindowWithProcedure(
            0, L"AuditStandinPage", L"", WS_POPUP | WS_VISIBLE, 0, 0, 980, 650, nullptr,
            [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
                return DefWindowProcW(hwnd, message, wParam, lParam);
            });
    }
    void TearDown() override {
        drv::ClearModalAnswers();
        m_tools.Stop();  // completions under way end first
        nim::Client::Cleanup2();
        DestroyWindow(m_parent);
        drv::Pump();
    }

    AuditWndDeps Deps() {
        AuditWndDeps deps;  // the real poster and picture download
        deps.ticket = [] { return std::string(kTicket); };
        deps.ucApi = m_standin.ServiceAddress("ucApiDomain");
        deps.pictureBase = m_standin.ServiceAddress("tupianDomain");
        deps.cacheFolder = [this] { return m_data.Path("sdk") + "/res/"; };
        return deps;
    }
    std::string Avatar(HWND window, uikit::CListUI* list, int row) {
        auto* avatar = dynamic_cast<oxla_ui::CHeaderIconUI*>(
            InRow(window, list, row, L"header_audit_teacher"));
        return avatar != nullptr ? win32::Utf16ToUtf8Lenient(avatar->GetImagePath()) : "";
    }

    oxla_testing::ScopedTimeZone m_zone{"Asia/Shanghai"};
    oxla_testing::TempDir m_data{"oxla_audit_standin"};
    requests_test::LoadedHttpTools m_tools;
    oxla_standin::StandinServer m_standin{oxla_standin::StandinOptions{}};
    HWND m_parent = nullptr;
};

TEST_F(AuditStandinTest, AuditListWithTheClassFillsTheTabsAndTheAvatarsArrive) {
    requests_test::LogCapture log;
    const std::string zhao =
        m_data.Path("sdk") + "/res/" +
        GetStringMd5(m_standin.ServiceAddress("tupianDomain") + "/avatar/zhao.png");
    drv::AnswerModal(L"CAuditClassWnd", [&](HWND window) {
        uikit::CListUI* history = List(window, L"list_classes_history");
        ASSERT_TRUE(PumpUntil([&] { return history->GetCount() > 0; }, "the audit lists"));
        const std::vector<RecordedRequest> asked =
            m_standin.RequestsTo("/uc-api/user/classChapter/auditList");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].method, "POST");
        EXPECT_EQ(asked[0].body_size, 0u);
        EXPECT_EQ(asked[0].Header("cs"), kCs);
        EXPECT_EQ(asked[0].Header("Content-Type"), "application/json");
        EXPECT_EQ(asked[0].Header("charset"), "utf-8");
        EXPECT_EQ(asked[0].Cookie("d_t"), kTicket);

        ASSERT_EQ(history->GetCount(), 2);
        EXPECT_EQ(InRow(window, history, 0, L"lab_audit_chapter")->GetText(), L"第03章第12节");
        EXPECT_EQ(InRow(window, history, 0, L"lab_audit_time")->GetText(), L"已结课");
        EXPECT_EQ(InRow(window, history, 1, L"lab_audit_chapter")->GetText(), L"第10章第01节");
        EXPECT_EQ(InRow(window, history, 1, L"lab_audit_time")->GetText(), L"2019-03-12 20:00");
        uikit::CListUI* running = List(window, L"list_classes_start");
        ASSERT_EQ(running->GetCount(), 2);
        EXPECT_EQ(InRow(window, running, 0, L"lab_audit_name")->GetText(), L"AC-201");
        EXPECT_EQ(InRow(window, running, 1, L"lab_audit_time")->GetText(), L"");
        uikit::CListUI* over = List(window, L"list_classes_over");
        ASSERT_EQ(over->GetCount(), 1);
        EXPECT_EQ(InRow(window, over, 0, L"lab_audit_time")->GetText(), L"已结课");

        // Both rows of AC-201 show the fetched picture, which is a whole PNG.
        ASSERT_TRUE(PumpUntil(
            [&] {
                return Avatar(window, running, 0) == zhao && Avatar(window, running, 1) == zhao;
            },
            "the teacher's avatar in both rows"));
        EXPECT_EQ(FileType(zhao).rfind("PNG image data, 72 x 72", 0), 0u) << FileType(zhao);
        // Opened without a page, a chosen class goes nowhere and the window stays.
        ASSERT_TRUE(drv::Click(history->GetItemAt(0)));
        ASSERT_TRUE(drv::Click(drv::FindControl(window, L"btn_audit")));
        drv::Pump();
        EXPECT_TRUE(IsWindow(window));
        ASSERT_TRUE(drv::Click(drv::FindControl(window, L"btn_close")));
    });
    EXPECT_EQ(ShowAuditClassWnd(m_parent, nullptr, kCs, Deps()), static_cast<int>(IDCANCEL));
    // The history's folded path was asked for as one address.
    EXPECT_GE(m_standin.RequestsTo("/tupian/avatar/wang.png").size(), 1u);
    EXPECT_EQ(log.Text().find(kTicket), std::string::npos);
}

TEST_F(AuditStandinTest, ReplyAndPicturesThatEndAfterTheWindowClosedAreDropped) {
    requests_test::LogCapture log;
    oxla_standin::PathBehaviour stall;
    stall.stall = true;
    m_standin.SetBehaviour("/uc-api/user/classChapter/auditList", stall);
    drv::AnswerModal(L"CAuditClassWnd", [&](HWND window) {
        ASSERT_TRUE(m_standin.WaitForStalled("/uc-api/user/classChapter/auditList", 1,
                                             oxla_testing::kDefaultWaitBound));
        ASSERT_TRUE(drv::Click(drv::FindControl(window, L"btn_close")));
    });
    EXPECT_EQ(ShowAuditClassWnd(m_parent, nullptr, kCs, Deps()), static_cast<int>(IDCANCEL));
    EXPECT_EQ(drv::FindWindowByClass(L"CAuditClassWnd"), nullptr);
    m_standin.ReleaseStall("/uc-api/user/classChapter/auditList");
    // The completion runs, finds the window's token revoked and drops the reply.
    log.WaitFor("isLoading is false.", 1);

    // The pictures: the list arrives, then the window closes before the downloads end.
    m_standin.SetBehaviour("/tupian/avatar/zhao.png", stall);
    drv::AnswerModal(L"CAuditClassWnd", [&](HWND window) {
        ASSERT_TRUE(PumpUntil([&] { return List(window, L"list_classes_start")->GetCount() > 0; },
                              "the audit lists"));
        ASSERT_TRUE(
            m_standin.WaitForStalled("/tupian/avatar/zhao.png", 2, oxla_testing::kDefaultWaitBound));
        ASSERT_TRUE(drv::Click(drv::FindControl(window, L"btn_close")));
    });
    EXPECT_EQ(ShowAuditClassWnd(m_parent, nullptr, kCs, Deps()), static_cast<int>(IDCANCEL));
    m_standin.ReleaseStall("/tupian/avatar/zhao.png");
    log.WaitFor("the avatar of AC-201 is dropped", 2);
}

}  // namespace
