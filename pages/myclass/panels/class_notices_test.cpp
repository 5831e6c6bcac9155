// The class notices as real kit windows over the client's skin archive, driven headless: where
// the notices open, what closes them, the special-topic picture over its owner and its closing
// from outside, and the red package's content from the stand-in through the HTTP tools library.
// The test thread is the UI thread; modal runs are answered by AnswerModal.
#include "class_notices.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "oxla_testing/bounded_wait.h"
#include "app/testing/requests_test_support.h"
#include "app/service_domains.h"
#include "skin/skin_archive.h"
#include "tools/standin/standin_notices.h"
#include "tools/standin/standin_server.h"
#include "uikit/screen.h"
#include "uikit/testing/driver.h"
#include "win32/clock.h"
#include "win32/input.h"
#include "win32/window.h"

namespace {

namespace kit = uikit::testing;

class ClassNoticesTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::UseManualClockForTesting(1000);
        uikit::SetScreenForTesting(RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040});
        ASSERT_TRUE(oxla_skin::OpenClientSkinArchive());
    }
    void TearDown() override {
        kit::ClearModalAnswers();
        if (m_behind != nullptr) DestroyWindow(m_behind);
        kit::Pump();
    }
    // A visible top-level window standing for the page behind the notices.
    HWND Behind() {
        if (m_behind == nullptr) {
            m_behind = win32::CreateWindowWithProcedure(
                0, L"PageBehind", L"", WS_POPUP | WS_VISIBLE, 100, 50, 980, 650, nullptr,
                [](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); });
        }
        return m_behind;
    }

    HWND m_behind = nullptr;
};

RECT RectOf(HWND hwnd) {
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    return rect;
}

TEST_F(ClassNoticesTest, ExpiredNoticeIsCentredWithoutAPointAndTipsAtOne) {
    for (const POINT at : {POINT{0, 0}, POINT{600, 400}}) {
        RECT rect{};
        bool topmost = false;
        kit::AnswerModal(L"CShowClassExpiredInfo", [&](HWND notice) {
            rect = RectOf(notice);
            topmost = (GetWindowLongPtrW(notice, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
            EXPECT_EQ(CShowClassExpiredInfo::Current()->GetHWND(), notice);
            EXPECT_EQ(kit::FindControl(notice, L"show_class_expired_rich_text")->GetText(),
                      L"服务期已过期");
            EXPECT_TRUE(kit::Click(kit::FindControl(notice, L"show_class_expired_close_btn")));
        });
        EXPECT_EQ(ShowClassExpiredInfo(L"服务期已过期", at.x, at.y), 1u);
        EXPECT_EQ(rect.right - rect.left, 199);
        EXPECT_EQ(rect.bottom - rect.top, 110);
        if (at.x == 0) {
            // Centred on the work area (1920 x 1040), to the pixel.
            EXPECT_LE(std::abs(rect.left + rect.right - 1920), 1);
            EXPECT_LE(std::abs(rect.top + rect.bottom - 1040), 1);
            EXPECT_FALSE(topmost);
        } else {
            // The left edge 35 px left of the point, the bottom 20 px below it.
            EXPECT_EQ(rect.left, 600 - 35);
            EXPECT_EQ(rect.bottom, 400 + 20);
            EXPECT_TRUE(topmost);
        }
        EXPECT_EQ(CShowClassExpiredInfo::Current(), nullptr) << "forgotten once closed";
    }
}

TEST_F(ClassNoticesTest, DelayOfferSitsCentredAboveThePoint) {
    RECT rect{};
    std::wstring text;
    kit::AnswerModal(L"CShowClassDelayInfo", [&](HWND notice) {
        rect = RectOf(notice);
        text = kit::FindControl(notice, L"class_delay_info_rich_edit_msg")->GetText();
        EXPECT_TRUE(kit::Click(kit::FindControl(notice, L"class_delay_info_btn_close")));
    });
    EXPECT_EQ(ShowClassDelayInfo(L"申请延长服务期", 700, 500), 1u);
    EXPECT_EQ(text, L"申请延长服务期");
    EXPECT_EQ(rect.left, 700 - 387 / 2 + 13);
    EXPECT_EQ(rect.top, 500 - 102 + 12);
    EXPECT_EQ(rect.right - rect.left, 387);
    EXPECT_EQ(rect.bottom - rect.top, 102);
}

// Each way a notice at a point closes itself, and a press inside it that does not.
TEST_F(ClassNoticesTest, NoticesCloseOnEscEnterFocusLossAndAPressOutside) {
    struct Case {
        const char* how;
        std::function<void(HWND notice)> act;
        bool closes;
    };
    const auto pressAt = [](HWND notice, POINT screen) {
        SetCursorPos(screen.x, screen.y);
        PostMessageW(notice, WM_LBUTTONDOWN, 0, 0);  // as a captured press arrives
    };
    const Case cases[] = {
        {"Esc", [](HWND n) { EXPECT_TRUE(kit::KeyDown(n, VK_ESCAPE)); }, true},
        {"Enter", [](HWND n) { EXPECT_TRUE(kit::KeyDown(n, VK_RETURN)); }, true},
        {"a click into the page behind",
         [&](HWND) { EXPECT_TRUE(win32::InjectClick(Behind(), POINT{20, 20})); }, true},
        {"a press outside", [&](HWND n) { pressAt(n, POINT{RectOf(n).left - 5, 10}); }, true},
        {"a press inside",
         [&](HWND n) { pressAt(n, POINT{RectOf(n).left + 5, RectOf(n).top + 5}); }, false},
    };
    Behind();
    for (const bool delay : {false, true}) {
        for (const Case& c : cases) {
            bool closed = false;
            kit::AnswerModal(delay ? L"CShowClassDelayInfo" : L"CShowClassExpiredInfo",
                             [&](HWND notice) {
                                 c.act(notice);
                                 kit::Pump();
                                 closed = !IsWindow(notice);
                                 if (!closed) kit::KeyDown(notice, VK_ESCAPE);
                             });
            if (delay) {
                EXPECT_EQ(ShowClassDelayInfo(L"t", 300, 300), 0u) << c.how;
            } else {
                EXPECT_EQ(ShowClassExpiredInfo(L"t", 300, 300), 0u) << c.how;
            }
            EXPECT_EQ(closed, c.closes) << c.how << (delay ? " (delay offer)" : " (expired)");
        }
    }
}

TEST_F(ClassNoticesTest, DelaySucceedShowsTheDateAndBothButtonsClose) {
    for (const wchar_t* button : {L"class_delay_succeed_btn_ok", L"class_delay_succeed_btn_close"}) {
        std::wstring text;
        bool ownerDisabled = false;
        kit::AnswerModal(L"CClassDelaySucceed", [&](HWND box) {
            text = kit::FindControl(box, L"class_delay_succeed_msg_time")->GetText();
            ownerDisabled = !IsWindowEnabled(Behind());
            EXPECT_TRUE(kit::Click(kit::FindControl(box, button)));
        });
        EXPECT_EQ(ShowClassDelaySucceed(L"2027-03-01", Behind()), 1u);
        EXPECT_EQ(text, L"2027-03-01");
        EXPECT_TRUE(ownerDisabled) << "modal over its owner";
        EXPECT_TRUE(IsWindowEnabled(Behind()));
    }
}

TEST_F(ClassNoticesTest, SpecialTopicPictureSitsOverItsOwnerAndClosesFromOutside) {
    RECT rect{};
    std::wstring image;
    kit::AnswerModal(L"CSpecialTopicCourseReminder", [&](HWND reminder) {
        rect = RectOf(reminder);
        image = kit::FindControl(reminder, L"special_topic_course_reminder_bkimage")->GetBkImage();
        ASSERT_NE(CSpecialTopicCourseReminder::Current(), nullptr);
        CloseSpecialTopicCourseReminder();  // another class's lessons load
        EXPECT_EQ(CSpecialTopicCourseReminder::Current(), nullptr);
    });
    EXPECT_EQ(ShowSpecialTopicCourseReminder(L"/data/res/abc", Behind()), 1u);
    EXPECT_EQ(image, L"/data/res/abc");
    EXPECT_EQ(rect.left, 100 + (980 - 260) / 2);
    EXPECT_EQ(rect.top, 50 + (650 - 380) / 2);
    EXPECT_EQ(rect.right - rect.left, 260);
    EXPECT_EQ(rect.bottom - rect.top, 380);
    CloseSpecialTopicCourseReminder();  // none open: nothing happens

    kit::AnswerModal(L"CSpecialTopicCourseReminder", [&](HWND reminder) {
        EXPECT_TRUE(kit::Click(
            kit::FindControl(reminder, L"special_topic_course_reminder_btn_close")));
    });
    EXPECT_EQ(ShowSpecialTopicCourseReminder(L"x", Behind()), 1u);
    EXPECT_EQ(CSpecialTopicCourseReminder::Current(), nullptr);
}

// The red package against the stand-in.
class RedPackageTest : public ClassNoticesTest {
protected:
    void SetUp() override {
        ClassNoticesTest::SetUp();
        ASSERT_TRUE(m_tools.Loaded());
        oxla_standin::InstallNoticeRoutes(m_standin);
        std::string error;
        ASSERT_TRUE(m_standin.Start(&error)) << error;
        resourceAPIDomain = m_standin.ServiceAddress("resourceAPIDomain");
    }
    // Shows the red package and returns its content once it is not empty (or after `wait`
    // returned false), then closes the window.
    std::wstring ShowAndRead(const std::function<void()>& whileOpen = {}) {
        std::wstring text;
        kit::AnswerModal(L"CShowRedPackageInfo", [&](HWND window) {
            uikit::CControlUI* content = kit::FindControl(window, L"show_red_package_info_content");
            if (whileOpen) {
                whileOpen();
            } else {
                oxla_testing::WaitUntil(
                    [&] {
                        kit::Pump();
                        return !content->GetText().empty();
                    },
                    "the red package's content");
            }
            text = content->GetText();
            EXPECT_TRUE(kit::Click(kit::FindControl(window, L"show_red_package_info_btn_close")));
        });
        EXPECT_EQ(ShowRedPackageInfo(Behind()), 1u);
        return text;
    }

    requests_test::LoadedHttpTools m_tools;
    oxla_standin::StandinServer m_standin{oxla_standin::StandinOptions{}};
};

TEST_F(RedPackageTest, ContentLinesComeFromTheResourceApi) {
    EXPECT_EQ(ShowAndRead(), L"a\n\nc");
    const auto requests = m_standin.RequestsTo("/resource-api/examQuery/query");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "templateId=3");
    EXPECT_EQ(requests[0].Header("charset"), "utf-8");
    EXPECT_TRUE(requests[0].cookies.empty());
}

// With the effects on, the content may paint anywhere while the window's effect runs: the
// skin's rich-edit corner is cleared until the content arrives and then comes back.
TEST_F(RedPackageTest, RichEditCornerIsClearedUntilTheContentArrives) {
    const std::string path = "/resource-api/examQuery/query";
    oxla_standin::PathBehaviour stall;
    stall.stall = true;
    m_standin.SetBehaviour(path, stall);
    auto corner = [](HWND window) {
        const RECT rc = kit::ManagerOf(window)->GetRichEditCorner();
        return std::vector<long>{rc.left, rc.top, rc.right, rc.bottom};
    };
    std::vector<long> waiting, filled;
    kit::AnswerModal(L"CShowRedPackageInfo", [&](HWND window) {
        EXPECT_TRUE(m_standin.WaitForStalled(path, 1, std::chrono::seconds(30)));
        kit::Pump();
        waiting = corner(window);
        m_standin.ReleaseStall(path);
        uikit::CControlUI* content = kit::FindControl(window, L"show_red_package_info_content");
        oxla_testing::WaitUntil(
            [&] {
                kit::Pump();
                return !content->GetText().empty();
            },
            "the red package's content");
        filled = corner(window);
        EXPECT_TRUE(kit::Click(kit::FindControl(window, L"show_red_package_info_btn_close")));
    });
    EXPECT_EQ(ShowRedPackageInfo(Behind()), 1u);
    EXPECT_EQ(waiting, (std::vector<long>{0, 0, 0, 0}));
    EXPECT_EQ(filled, (std::vector<long>{15, 120, 15, 20}));
}

// Scenario: the student closes the red package before its reply comes; the reply must not
// reach the closed window, nor the next red package window.
TEST_F(RedPackageTest, AReplyAfterTheWindowClosedIsDropped) {
    const std::string path = "/resource-api/examQuery/query";
    oxla_standin::PathBehaviour stall;
    stall.stall = true;
    m_standin.SetBehaviour(path, stall);
    EXPECT_EQ(ShowAndRead([&] {
                  EXPECT_TRUE(m_standin.WaitForStalled(path, 1, std::chrono::seconds(30)));
              }),
              L"");
    EXPECT_EQ(CShowRedPackageInfo::Current(), nullptr);

    oxla_standin::ScriptedReply second;
    second.body = R"({"code":200,"data":{"list":[{"key1":"second"}]}})";
    m_standin.SetReply(path, second);
    m_standin.ReleaseStall(path);  // the first reply goes on, to nobody
    EXPECT_EQ(ShowAndRead(), L"second");
    m_tools.Stop();
    kit::Pump();
    EXPECT_EQ(m_standin.RequestsTo(path).size(), 2u);
}

// Scenario: the student closes the red package before its reply comes and opens it again; the
// new window gets the closed one's handle back. The old request's reply, arriving now, must not
// fill the new window: the gate, not the handle, tells the windows apart.
TEST_F(RedPackageTest, LateReplyDoesNotReachTheNextWindowWithTheSameHandle) {
    const std::string path = "/resource-api/examQuery/query";
    oxla_standin::PathBehaviour stall;
    stall.stall = true;
    m_standin.SetBehaviour(path, stall);
    HWND first = nullptr;
    HttpCompletion firstDone;
    EXPECT_EQ(ShowAndRead([&] {
                  first = CShowRedPackageInfo::Current()->GetHWND();
                  firstDone = CShowRedPackageInfo::Current()->ContentCompletionForTesting();
              }),
              L"");
    ASSERT_NE(first, nullptr);

    win32::ReuseWindowHandleForTesting(first);
    EXPECT_EQ(ShowAndRead([&] {
                  EXPECT_EQ(CShowRedPackageInfo::Current()->GetHWND(), first);
                  firstDone(true, 200, R"({"code":200,"data":{"list":[{"key1":"first"}]}})");
                  kit::Pump();
              }),
              L"");
    win32::ReuseWindowHandleForTesting(nullptr);
    m_standin.ReleaseStall(path);
    m_tools.Stop();
    kit::Pump();
}

}  // namespace
