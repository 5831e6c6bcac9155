// The audit-class window and the ended audit classes window in the headless kit with the
// client's skin, run modally over a parent as the my-classes page runs them. Each test acts from
// inside the modal run (AnswerModal): it answers the recorded list request by hand, reads the
// rows, finishes avatar downloads from another thread as the IM SDK does, and picks a class.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <filesystem>
#include <functional>
#include <thread>

#include "audit_class_wnd.h"
#include "pages/myclass/testing/audit_window_lists.h"
#include "audit_expired_wnd.h"
#include "oxla_testing/scoped_environment.h"  // ScopedTimeZone
#include "ui/controls/header_icon.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"
#include "pages/common/testing/recording_poster.h"
#include "app/client_log.h"
#include "uikit/screen.h"
#include "oxla_testing/display_input.h"
#include "uikit/testing/driver.h"
#include "app/manager/user/user_manager.h"
#include "win32/utf16.h"

namespace {

namespace drv = uikit::testing;
using audit_test::InRow;
using audit_test::List;
using myclass_test::RecordingPoster;
using myclass_test::ResultOf;

// Lessons at 2019-03-09 12:00 UTC+8 (the reply's time): one over, one to come at 20:00 on
// the 12th; two running rows of one class; one ended.
constexpr char kReply[] = R"({"code":200,"timeStamp":1552104000000,"result":{
    "auditRecord":[
      {"classNo":"AC-101","classId":101,"classTypeId":11,"chapterOrder":3,"classOrder":12,
       "teachName":"王老师","teacherSmallImg":"","completeStartTime":1551787200000,
       "completeEndTime":1551794400000},
      {"classNo":"AC-102","classId":102,"chapterOrder":10,"classOrder":1,"teachName":"李老师",
       "completeStartTime":1552392000000,"completeEndTime":1552399200000}],
    "classesStart":[
      {"classNo":"AC-201","classId":201,"chapterOrder":1,"classOrder":2,"teachName":"赵老师",
       "teacherSmallImg":"//avatar//zhao.png","completeStartTime":1552392000000},
      {"classNo":"AC-201","classId":201,"chapterOrder":1,"classOrder":3,"teachName":"赵老师",
       "teacherSmallImg":"avatar/zhao.png","completeStartTime":0},
      {"classNo":"AC-202","classId":202,"chapterOrder":2,"classOrder":1,"teachName":"钱老师",
       "teacherSmallImg":"avatar/qian.png"}],
    "classesOver":[
      {"classNo":"AC-301","classId":301,"teachName":"孙老师","completeStartTime":1552392000000,
       "completeEndTime":1552399200000}]}})";

class RecordingOwner : public AuditCourseOwner {
public:
    std::vector<std::string> calls;  // "load AC-201", "save AC-201"
    std::vector<AuditRecord> records;
    void LoadAuditCourse(const AuditRecord& record) override {
        calls.push_back("load " + record.classNo);
        records.push_back(record);
    }
    void SaveAuditRecord(const AuditRecord& record) override {
        calls.push_back("save " + record.classNo);
        records.push_back(record);
    }
};

// The log's records while it lives; written on any thread.
class LogRecords {
public:
    LogRecords() {
        oxla_log::SetRecordObserverForTesting([this](const oxla_log::RecordForTesting& record) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_messages.push_back(record.message);
        });
    }
    ~LogRecords() { oxla_log::SetRecordObserverForTesting({}); }
    size_t Count(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::count_if(m_messages.begin(), m_messages.end(), [&](const std::string& m) {
            return m.find(text) != std::string::npos;
        });
    }

private:
    std::mutex m_mutex;  // guards m_messages
    std::vector<std::string> m_messages;
};

struct Fetch {
    std::string url;
    std::function<void(int, const std::string&)> done;
};

class AuditWndTest : public ::testing::Test {
protected:
    void SetUp() override {
        uikit::SetScreenForTesting(RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040});
        CUserManager::GetInstance()->SetDefaultImages(L"TecherHeaderIcon.png",
                                                      L"Default_header_72x72.png", L"", L"");
        m_parent = win32::CreateWindowWithProcedure(
            0, L"AuditTestPage", L"", WS_POPUP | WS_VISIBLE, 100, 100, 980, 650, nullptr,
            [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
                return DefWindowProcW(hwnd, message, wParam, lParam);
            });
        ASSERT_NE(m_parent, nullptr);
        std::filesystem::create_directories(m_data.Path("res"));
    }
    void TearDown() override {
        drv::ClearModalAnswers();
        DestroyWindow(m_parent);
        drv::Pump();
    }

    AuditWndDeps Deps() {
        AuditWndDeps deps;
        deps.poster = &m_poster;
        deps.ucApi = "https://uc.example/";
        deps.pictureBase = "https://pic.example";
        deps.cacheFolder = [this] { return m_data.Path("res") + "/"; };
        deps.fetchPicture = [this](const std::string& url,
                                   std::function<void(int, const std::string&)> done) {
            m_fetches.push_back({url, std::move(done)});
            return true;
        };
        return deps;
    }
    // Answers the window's list request as the HTTP library's completion would.
    void Answer(HWND window, const std::string& reply) {
        ASSERT_EQ(m_poster.posted.size(), 1u);
        EXPECT_TRUE(SendHttpResult(window, ResultOf(m_poster.posted[0], reply, 200)));
        drv::Pump();
    }
    // Finishes download `index` on a thread of its own, as the IM SDK does, while this thread
    // serves the window.
    void FinishFetch(size_t index, int code, const std::string& path) {
        std::atomic<bool> finished{false};
        std::thread sdk([&] {
            m_fetches.at(index).done(code, path);
            finished = true;
        });
        oxla_testing::WaitUntil(
            [&] {
                drv::Pump();
                return finished.load();
            },
            "the download's result to reach the window");
        sdk.join();
    }
    std::wstring Avatar(HWND window, uikit::CListUI* list, int row) {
        auto* avatar = dynamic_cast<oxla_ui::CHeaderIconUI*>(
            InRow(window, list, row, L"header_audit_teacher"));
        return avatar != nullptr ? avatar->GetImagePath() : L"<no avatar>";
    }

    oxla_testing::ScopedTimeZone m_zone{"Asia/Shanghai"};
    oxla_testing::TempDir m_data{"oxla_audit_wnd"};
    HWND m_parent = nullptr;
    RecordingPoster m_poster;
    RecordingOwner m_owner;
    std::vector<Fetch> m_fetches;
};

TEST_F(AuditWndTest, ListReplyFillsTheThreeTabsAndTheChosenClassGoesToThePage) {
    bool answered = false;
    drv::AnswerModal(L"CAuditClassWnd", [&](HWND window) {
        answered = true;
        // Centred over the page, the skin's size inside the drawn shadow, loading until the
        // reply.
        RECT rect{};
        GetWindowRect(window, &rect);
        const int shadow = drv::ManagerOf(window)->GetShadowSize();
        EXPECT_EQ(shadow, 6);
        EXPECT_EQ(rect.right - rect.left, 480 + 2 * shadow);
        EXPECT_EQ(rect.bottom - rect.top, 330 + 2 * shadow);
        EXPECT_EQ(rect.left + shadow, 100 + (980 - 480) / 2);
        EXPECT_EQ(rect.top + shadow, 100 + (650 - 330) / 2);
        EXPECT_TRUE(drv::FindControl(window, L"ver_loading_attend_class")->IsVisible());
        EXPECT_FALSE(drv::FindControl(window, L"ver_show_attend_class")->IsVisible());
        ASSERT_EQ(m_poster.posted.size(), 1u);
        EXPECT_EQ(m_poster.posted[0].name, "loadAudits");
        EXPECT_EQ(m_poster.posted[0].request.url, "https://uc.example/user/classChapter/auditList");
        EXPECT_EQ(m_poster.posted[0].request.cs, "CS-42");
        EXPECT_EQ(m_poster.posted[0].request.body, "");

        Answer(window, kReply);
        EXPECT_FALSE(drv::FindControl(window, L"ver_loading_attend_class")->IsVisible());
        EXPECT_TRUE(drv::FindControl(window, L"ver_has_attend_class")->IsVisible());
        EXPECT_FALSE(drv::FindControl(window, L"ver_no_attend_class")->IsVisible());

        uikit::CListUI* history = List(window, L"list_classes_history");
        ASSERT_EQ(history->GetCount(), 2);
        EXPECT_EQ(InRow(window, history, 0, L"lab_audit_name")->GetText(), L"AC-101");
        EXPECT_EQ(InRow(window, history, 0, L"lab_audit_name")->GetToolTip(), L"AC-101");
        EXPECT_EQ(InRow(window, history, 0, L"lab_audit_chapter")->GetText(), L"第03章第12节");
        EXPECT_EQ(InRow(window, history, 0, L"lab_audit_teacher")->GetText(), L"王老师");
        EXPECT_EQ(InRow(window, history, 0, L"lab_audit_time")->GetText(), L"已结课");
        EXPECT_EQ(Avatar(window, history, 0), L"TecherHeaderIcon.png");  // no picture given
        EXPECT_EQ(InRow(window, history, 1, L"lab_audit_chapter")->GetText(), L"第10章第01节");
        EXPECT_EQ(InRow(window, history, 1, L"lab_audit_time")->GetText(), L"2019-03-12 20:00");
        EXPECT_EQ(history->GetListInfo()->dwSelectedBkColor, 0xFFDDF5E9u);

        uikit::CListUI* running = List(window, L"list_classes_start");
        ASSERT_EQ(running->GetCount(), 3);
        EXPECT_EQ(InRow(window, running, 0, L"lab_audit_time")->GetText(), L"2019-03-12 20:00");
        EXPECT_EQ(InRow(window, running, 1, L"lab_audit_time")->GetText(), L"");
        uikit::CListUI* over = List(window, L"list_classes_over");
        ASSERT_EQ(over->GetCount(), 1);
        EXPECT_EQ(InRow(window, over, 0, L"lab_audit_time")->GetText(), L"已结课");

        // The running tab: its list is shown and nothing is chosen until a row is selected.
        ASSERT_TRUE(drv::Click(drv::FindControl(window, L"opt_classes_start")));
        EXPECT_TRUE(running->IsVisible());
        EXPECT_FALSE(history->IsVisible());
        EXPECT_FALSE(drv::FindControl(window, L"btn_audit")->IsEnabled());
        ASSERT_TRUE(drv::Click(running->GetItemAt(2)));
        EXPECT_EQ(running->GetCurSel(), 2);
        ASSERT_TRUE(drv::FindControl(window, L"btn_audit")->IsEnabled());
        ASSERT_TRUE(drv::Click(drv::FindControl(window, L"btn_audit")));
    });
    EXPECT_EQ(ShowAuditClassWnd(m_parent, &m_owner, "CS-42", Deps()), static_cast<int>(IDOK));
    EXPECT_TRUE(answered);
    EXPECT_EQ(m_owner.calls, (std::vector<std::string>{"load AC-202", "save AC-202"}));
    ASSERT_EQ(m_owner.records.size(), 2u);
    EXPECT_EQ(m_owner.records[0].classId, 202);
    EXPECT_EQ(m_owner.records[0].teacherSmallImg, "avatar/qian.png");
    EXPECT_EQ(m_owner.records[1], m_owner.records[0]);
    EXPECT_EQ(drv::FindWindowByClass(L"CAuditClassWnd"), nullptr);  // closed and freed
    EXPECT_TRUE(IsWindowEnabled(m_parent));
}

TEST_F(AuditWndTest, OneFinishedDownloadGivesEveryRowOfItsClassTheAvatar) {
    // A picture already in the cache is shown at once, without a download.
    const std::string qianUrl = "https://pic.example/avatar/qian.png";
    const std::string cachedQian = AuditAvatarCacheFile(m_data.Path("res") + "/", qianUrl);
    std::filesystem::copy_file(OXLA_SKIN_UI "/TecherHeaderIcon.png", cachedQian);
    drv::AnswerModal(L"CAuditClassWnd", [&](HWND window) {
        LogRecords log;
        Answer(window, kReply);
        uikit::CListUI* running = List(window, L"list_classes_start");
        ASSERT_EQ(running->GetCount(), 3);
        EXPECT_EQ(Avatar(window, running, 2), win32::Utf8ToUtf16Lenient(cachedQian));
        // Each row of class AC-201 waits with the default user avatar for its download.
        ASSERT_EQ(m_fetches.size(), 2u);
        EXPECT_EQ(m_fetches[0].url, "https://pic.example/avatar/zhao.png");
        EXPECT_EQ(m_fetches[1].url, "https://pic.example/avatar/zhao.png");
        EXPECT_EQ(Avatar(window, running, 0), L"Default_header_72x72.png");
        EXPECT_EQ(Avatar(window, running, 1), L"Default_header_72x72.png");

        FinishFetch(1, 404, "");  // a failed one changes nothing and is logged
        EXPECT_EQ(Avatar(window, running, 0), L"Default_header_72x72.png");
        EXPECT_EQ(log.Count("下载文件失败httpCode:[404]"), 1u);

        FinishFetch(0, 200, "/sdk/res/zhao");
        EXPECT_EQ(Avatar(window, running, 0), L"/sdk/res/zhao");
        EXPECT_EQ(Avatar(window, running, 1), L"/sdk/res/zhao");
        EXPECT_EQ(Avatar(window, running, 2), win32::Utf8ToUtf16Lenient(cachedQian));
        EXPECT_EQ(
            log.Count("res_code:[200] file_path:[/sdk/res/zhao] listType:[1] "
                      "classNo:[AC-201] teacherSmallImg:[https://pic.example/avatar/zhao.png]"),
            1u);
        ASSERT_TRUE(drv::Click(drv::FindControl(window, L"btn_close")));
    });
    EXPECT_EQ(ShowAuditClassWnd(m_parent, &m_owner, "CS-42", Deps()), static_cast<int>(IDCANCEL));
    EXPECT_TRUE(m_owner.calls.empty());
}

TEST_F(AuditWndTest, EmptyListShowsItsMessageRowWhichCannotBeChosen) {
    drv::AnswerModal(L"CAuditClassWnd", [&](HWND window) {
        Answer(window, R"({"code":200,"timeStamp":1,"result":{"auditRecord":[],"classesStart":[],
            "classesOver":[{"classNo":"AC-301"}]}})");
        uikit::CListUI* history = List(window, L"list_classes_history");
        uikit::CListUI* running = List(window, L"list_classes_start");
        ASSERT_EQ(history->GetCount(), 1);
        ASSERT_EQ(running->GetCount(), 1);
        EXPECT_EQ(InRow(window, history, 0, L"lab_audit_no_class_msg")->GetText(), L"暂无旁听历史");
        EXPECT_EQ(InRow(window, running, 0, L"lab_audit_no_class_msg")->GetText(),
                  L"暂无可旁听班级");
        EXPECT_EQ(running->GetListInfo()->dwHotBkColor, 0xFFFFFFFFu);
        EXPECT_EQ(running->GetListInfo()->dwSelectedBkColor, 0xFFFFFFFFu);
        EXPECT_EQ(List(window, L"list_classes_over")->GetListInfo()->dwHotBkColor, 0xFFEDF9F3u);
        ASSERT_TRUE(drv::Click(drv::FindControl(window, L"opt_classes_start")));
        ASSERT_TRUE(drv::Click(running->GetItemAt(0)));
        ASSERT_TRUE(drv::Click(drv::FindControl(window, L"btn_audit")));
        drv::Pump();
        EXPECT_NE(drv::FindWindowByClass(L"CAuditClassWnd"), nullptr);  // still open
        ASSERT_TRUE(drv::Click(drv::FindControl(window, L"btn_close")));
    });
    EXPECT_EQ(ShowAuditClassWnd(m_parent, &m_owner, "CS-42", Deps()), static_cast<int>(IDCANCEL));
    EXPECT_TRUE(m_owner.calls.empty());
}

TEST_F(AuditWndTest, FailedRepliesShowTheNoDataPicture) {
    const struct {
        const char* reply;
        bool tabOptions;
    } cases[] = {
        {R"({"code":500,"message":"busy"})", false},  // the service said no: no tabs either
        {"", true},                                   // no reply at all
        {"<html>502</html>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        m_poster.posted.clear();
        drv::AnswerModal(L"CAuditClassWnd", [&](HWND window) {
            Answer(window, c.reply);
            EXPECT_EQ(drv::FindControl(window, L"hor_attend_class_type")->IsVisible(),
                      c.tabOptions);
            EXPECT_FALSE(drv::FindControl(window, L"ver_has_attend_class")->IsVisible());
            EXPECT_TRUE(drv::FindControl(window, L"ver_no_attend_class")->IsVisible());
            EXPECT_TRUE(drv::FindControl(window, L"ver_show_attend_class")->IsVisible());
            EXPECT_FALSE(drv::FindControl(window, L"ver_loading_attend_class")->IsVisible());
            EXPECT_EQ(List(window, L"list_classes_history")->GetCount(), 0);
            // Escape as the display's keyboard gives it, to the window.
            ASSERT_TRUE(oxla_testing::DisplayKeyStroke(window, VK_ESCAPE));
            drv::Pump();
        });
        EXPECT_EQ(ShowAuditClassWnd(m_parent, &m_owner, "CS-42", Deps()), 0);
    }
}

TEST_F(AuditWndTest, ResultsAfterTheWindowClosedNeverReachIt) {
    LogRecords log;
    HWND closed = nullptr;
    drv::AnswerModal(L"CAuditClassWnd", [&](HWND window) {
        closed = window;
        Answer(window, kReply);
        ASSERT_EQ(m_fetches.size(), 3u);
        ASSERT_TRUE(drv::Click(drv::FindControl(window, L"btn_close")));
    });
    ShowAuditClassWnd(m_parent, &m_owner, "CS-42", Deps());
    ASSERT_FALSE(IsWindow(closed));
    // The downloads end after the window and its rows are gone: each completion finds the
    // window's token revoked and sends nothing (under ASan a touch of the freed window fails).
    for (size_t i = 0; i < m_fetches.size(); ++i)
        FinishFetch(i, 200, "/sdk/res/late");
    EXPECT_EQ(log.Count("the avatar of AC-20"), 3u);
    // A reply that still found the handle is freed by its sender.
    EXPECT_FALSE(SendHttpResult(closed, ResultOf(m_poster.posted[0], kReply, 200)));
}

TEST_F(AuditWndTest, EndedWindowListsEveryClassAsEndedUnderItsTitle) {
    const struct {
        std::wstring title;
        std::wstring shown;
    } titles[] = {{L"", L"服务期开课班级"}, {L"往期旁听班级", L"往期旁听班级"}};
    for (const auto& t : titles) {
        m_poster.posted.clear();
        drv::AnswerModal(L"AuditClassExpiredWnd", [&](HWND window) {
            RECT rect{};
            GetWindowRect(window, &rect);
            EXPECT_EQ(rect.bottom - rect.top, 312 + 2 * drv::ManagerOf(window)->GetShadowSize());
            EXPECT_EQ(drv::FindControl(window, L"title_attend_class_expired")->GetText(), t.shown);
            ASSERT_EQ(m_poster.posted.size(), 1u);
            EXPECT_EQ(m_poster.posted[0].name, "loadExpiredAudits");
            EXPECT_EQ(m_poster.posted[0].request.url,
                      "https://uc.example/user/classChapter/auditListEnd");
            EXPECT_EQ(m_poster.posted[0].request.cs, "CS-9");
            Answer(window, R"({"code":200,"result":{"classesOver":[
                {"classNo":"AC-301","teachName":"孙老师","completeStartTime":4102444800000,
                 "completeEndTime":4102452000000},
                {"classNo":"AC-302","teachName":"周老师","teacherSmallImg":"/a/zhou.png"}]}})");
            uikit::CListUI* over = List(window, L"list_classes_over");
            ASSERT_EQ(over->GetCount(), 2);
            for (int row = 0; row < 2; ++row) {
                EXPECT_EQ(InRow(window, over, row, L"lab_audit_time")->GetText(), L"已结课");
            }
            EXPECT_EQ(InRow(window, over, 1, L"lab_audit_teacher")->GetToolTip(), L"周老师");
            EXPECT_EQ(InRow(window, over, 1, L"lab_audit_chapter"), nullptr);
            LogRecords log;
            FinishFetch(m_fetches.size() - 1, 200, "/sdk/res/zhou");
            EXPECT_EQ(log.Count("res_code:[200] file_path:[/sdk/res/zhou]  classNo:[AC-302]"), 1u);
            EXPECT_EQ(Avatar(window, over, 1), L"/sdk/res/zhou");
            EXPECT_EQ(Avatar(window, over, 0), L"TecherHeaderIcon.png");
            EXPECT_FALSE(drv::FindControl(window, L"btn_audit")->IsEnabled());
            ASSERT_TRUE(drv::Click(over->GetItemAt(1)));
            ASSERT_TRUE(drv::Click(drv::FindControl(window, L"btn_audit")));
        });
        EXPECT_EQ(ShowAuditClassExpiredWnd(m_parent, &m_owner, "CS-9", t.title, Deps()),
                  static_cast<int>(IDOK));
    }
    EXPECT_EQ(m_owner.calls, (std::vector<std::string>{"load AC-302", "save AC-302", "load AC-302",
                                                       "save AC-302"}));
}

TEST_F(AuditWndTest, EndedWindowMessageRowDoesNothing) {
    drv::AnswerModal(L"AuditClassExpiredWnd", [&](HWND window) {
        Answer(window, R"({"code":200,"result":{"classesOver":[]}})");
        uikit::CListUI* over = List(window, L"list_classes_over");
        ASSERT_EQ(over->GetCount(), 1);
        EXPECT_EQ(InRow(window, over, 0, L"lab_audit_no_class_msg")->GetText(), L"暂无可旁听班级");
        EXPECT_TRUE(drv::FindControl(window, L"ver_has_attend_class")->IsVisible());
        ASSERT_TRUE(drv::Click(over->GetItemAt(0)));
        ASSERT_TRUE(drv::Click(drv::FindControl(window, L"btn_audit")));
        drv::Pump();
        EXPECT_NE(drv::FindWindowByClass(L"AuditClassExpiredWnd"), nullptr);
        ASSERT_TRUE(drv::Click(drv::FindControl(window, L"btn_close")));
    });
    EXPECT_EQ(ShowAuditClassExpiredWnd(m_parent, &m_owner, "CS-9", L"", Deps()),
              static_cast<int>(IDCANCEL));
    EXPECT_TRUE(m_owner.calls.empty());
}

}  // namespace
