// The small windows over the client's real skin archive, on the headless kit: the message box's
// closing codes and icons, the toast's fade on the manual clock, and the decisions behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "about_wnd.h"
#include "app/client_config.h"
#include "dialog_logic.h"
#include "ui/controls/edit_helpers.h"
#include "message_box.h"
#include "opener_notice.h"
#include "app/page_open.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"
#include "app/request_signing.h"
#include "app/service_domains.h"
#include "skin/skin_archive.h"
#include "succeed_remind.h"
#include "uikit/edit.h"
#include "uikit/testing/driver.h"
#include "win32/clock.h"
#include "win32/desktop.h"
#include "win32/input.h"
#include "win32/recording_launcher.h"
#include "win32/shell.h"
#include "win32/window.h"

namespace {

namespace kit = uikit::testing;

TEST(DialogLogicTest, KindsChooseIconsAndOthersKeepTheSkinsImage) {
    EXPECT_EQ(MessageBoxIconForKind(0), L"MessageBox_Wnd_error.png");
    EXPECT_EQ(MessageBoxIconForKind(1), MessageBoxIconForKind(4));
    EXPECT_EQ(MessageBoxIconForKind(2), L"MessageBox_Wnd_question.png");
    EXPECT_EQ(MessageBoxIconForKind(3), L"MessageBox_Wnd_warning.png");
    EXPECT_EQ(MessageBoxIconForKind(7), L"");
    EXPECT_EQ(MessageBoxIconForKind(-1), L"");
}

TEST(DialogLogicTest, ToastFadesFrom250ToZeroAndClosesOnTick52) {
    ToastFade fade;
    for (int tick = 1; tick <= 51; ++tick) {
        const ToastFade::Tick t = fade.Next();
        ASSERT_FALSE(t.close) << "tick " << tick;
        EXPECT_EQ(t.alpha, 250 - 5 * (tick - 1)) << "tick " << tick;
    }
    EXPECT_TRUE(fade.Next().close);
    EXPECT_EQ(fade.Step(), 0) << "a closed fade starts over";
}

TEST(DialogLogicTest, ToastIsPlacedOverTheParentsCentreShiftedByTheAnchor) {
    // A 980 x 650 parent at 100,50 on the screen; anchor 90,35; a 140 x 30 toast.
    const POINT at = ToastPosition(POINT{100 + 90, 50 + 35}, SIZE{980, 650}, SIZE{140, 30});
    EXPECT_EQ(at.x, (980 - 140 - 90) / 2 + 100 + 90);
    EXPECT_EQ(at.y, (650 - 30 - 35) / 2 + 50 + 35);
}

TEST(DialogLogicTest, AddressesOfTheShareCodeAndTheUserAgreement) {
    EXPECT_EQ(ShareQrCodeUrl("https://uc.example/", "11", "22", "33"),
              "https://uc.example/pc/sale-share/qrcode?" +
                  SignRequestParams("classId=11&classStudentId=22&userId=33"));
    EXPECT_EQ(UserAgreementUrl("https://www.example/"), "https://www.example/info/userhttp");
    EXPECT_EQ(UserAgreementUrl("https://www.example"), "https://www.example/info/userhttp");
    EXPECT_EQ(AboutVersionText("3.0.0.3"), L"软件版本：V3.0.0.3");
}

class DialogWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::UseManualClockForTesting(1000);
        ASSERT_TRUE(oxla_skin::OpenClientSkinArchive());
    }
    void TearDown() override { kit::ClearModalAnswers(); }
};

TEST_F(DialogWindowTest, MessageBoxReturnsZeroOneOrTwoByButtonAndCheckBox) {
    struct Case {
        bool showCheckBox;
        bool tick;  // the user ticks the check box first
        const wchar_t* button;
        UINT expected;
    };
    const Case cases[] = {
        {true, true, L"msg_btn_yes", 2},   {true, false, L"msg_btn_yes", 1},
        {false, false, L"msg_btn_yes", 1}, {true, true, L"msg_btn_no", 0},
        {false, false, L"btn_close", 0},
    };
    for (const Case& c : cases) {
        bool answered = false;
        kit::AnswerModal(L"CMessageBoxWnd", [&](HWND box) {
            answered = true;
            auto* check = dynamic_cast<uikit::COptionUI*>(kit::FindControl(box, L"chk_del_file"));
            ASSERT_NE(check, nullptr);
            EXPECT_EQ(check->IsVisible(), c.showCheckBox);
            EXPECT_EQ(kit::FindControl(box, L"msg_btn_yes")->GetText(), L"删除");
            EXPECT_EQ(kit::FindControl(box, L"msg_btn_no")->GetText(), L"取消");
            EXPECT_EQ(kit::FindControl(box, L"msg_content")->GetText(), L"确定删除吗？");
            if (c.tick) {
                EXPECT_TRUE(kit::Click(check));
                EXPECT_TRUE(check->IsSelected());
            }
            EXPECT_TRUE(kit::Click(kit::FindControl(box, c.button)));
        });
        EXPECT_EQ(CMessageBoxWnd::Show(c.showCheckBox, L"确定删除吗？", L"删除", nullptr, 2),
                  c.expected)
            << "check box " << c.showCheckBox << " ticked " << c.tick;
        EXPECT_TRUE(answered);
        EXPECT_EQ(CMessageBoxWnd::Current(), nullptr);
    }
}

TEST_F(DialogWindowTest, AHiddenCheckBoxTickedByCodeDoesNotDeleteTheFile) {
    kit::AnswerModal(L"CMessageBoxWnd", [](HWND box) {
        dynamic_cast<uikit::COptionUI*>(kit::FindControl(box, L"chk_del_file"))->Selected(true);
        kit::Click(kit::FindControl(box, L"msg_btn_yes"));
    });
    EXPECT_EQ(CMessageBoxWnd::Show(false, L"t", L"确定", nullptr, 1), 1u);
}

// A box with a window to stand over is owned by it; one without (its owner closed meanwhile) is
// kept on top, so that an always-on-top window (the sign-in window, the panel) cannot hide it.
TEST_F(DialogWindowTest, ABoxWithoutAnOwnerIsKeptOnTop) {
    struct OwnerWindow : uikit::WindowImplBase {
        LPCWSTR GetWindowClassName() const override { return L"BoxOwnerTestWnd"; }
        std::wstring GetSkinFile() override {
            return L"<Window size=\"300,200\"><VerticalLayout/></Window>";
        }
        std::wstring GetSkinFolder() override { return L""; }
        uikit::UILIB_RESOURCETYPE GetResourceType() const override { return uikit::UILIB_FILE; }
    };
    OwnerWindow owner;
    ASSERT_NE(owner.Create(nullptr, L"owner", WS_POPUP, 0, 0, 0, 300, 200), nullptr);
    for (const HWND parent : {owner.GetHWND(), HWND{nullptr}}) {
        HWND shown = nullptr;
        bool topmost = false;
        kit::AnswerModal(L"CMessageBoxWnd", [&](HWND box) {
            shown = GetWindow(box, GW_OWNER);
            topmost = (GetWindowLongPtrW(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
            kit::Click(kit::FindControl(box, L"msg_btn_yes"));
        });
        CMessageBoxWnd::Show(false, L"t", L"确定", parent, 3);
        EXPECT_EQ(shown, parent);
        EXPECT_EQ(topmost, parent == nullptr);
    }
    DestroyWindow(owner.GetHWND());
}

TEST_F(DialogWindowTest, MessageBoxKindsSetTheIcon) {
    for (const int kind : {0, 1, 2, 3, 4, 7}) {
        std::wstring image;
        kit::AnswerModal(L"CMessageBoxWnd", [&](HWND box) {
            image = kit::FindControl(box, L"msg_image")->GetBkImage();
            kit::Click(kit::FindControl(box, L"btn_close"));
        });
        CMessageBoxWnd::Show(false, L"t", L"确定", nullptr, kind);
        const std::wstring expected = MessageBoxIconForKind(kind);
        EXPECT_EQ(image, expected.empty() ? L"MessageBox_Wnd_infor.png" : expected)
            << "kind " << kind;
    }
}

// The message box and the instalment notice read in the style the program set at start-up:
// the window's default font and msg_content's default character format (face, size, the red of
// the format). The start-up style differs from the built-in one in face and sizes, so a box
// that made its own style would show.
TEST_F(DialogWindowTest, MessageBoxAndNoticeTakeTheDefaultFontAndCharacterFormat) {
    const oxla_ui::FontStyle before = oxla_ui::DefaultFontStyle();
    oxla_ui::FontStyle style;
    style.faceName = L"宋体";
    style.windowFontSize = before.windowFontSize + 3;
    style.textSize = before.textSize + 2;
    ASSERT_NE(style.faceName, before.faceName);
    oxla_ui::SetDefaultFontStyle(style);
    struct Restore {
        oxla_ui::FontStyle style;
        ~Restore() { oxla_ui::SetDefaultFontStyle(style); }
    } restore{before};
    for (const wchar_t* cls : {L"CMessageBoxWnd", L"CMessageClassExpired"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(cls)));
        uikit::TFontInfo font;
        CHARFORMATW format;
        bool answered = false;
        kit::AnswerModal(cls, [&](HWND box) {
            answered = true;
            font = kit::ManagerOf(box)->GetDefaultFontInfo();
            // Closed first: a failed check below must not leave the modal loop running.
            PostMessageW(box, WM_CLOSE, 0, 0);
            auto* content =
                dynamic_cast<uikit::CRichEditUI*>(kit::FindControl(box, L"msg_content"));
            ASSERT_NE(content, nullptr);
            LRESULT result = 0;
            content->TxSendMessage(EM_GETCHARFORMAT, 0, reinterpret_cast<LPARAM>(&format),
                                   &result);
        });
        if (std::wstring(cls) == L"CMessageBoxWnd")
            CMessageBoxWnd::Show(false, L"t", L"确定", nullptr, 1);
        else
            CMessageClassStatusShow::Show(nullptr, L"t", L"", L"");
        ASSERT_TRUE(answered);
        EXPECT_EQ(font.sFontName, style.faceName);
        EXPECT_EQ(font.iSize, style.windowFontSize);
        EXPECT_EQ(std::wstring(format.szFaceName), style.faceName);
        EXPECT_EQ(format.yHeight, style.textSize * 20);
        EXPECT_EQ(format.crTextColor, 0x000000FFu);
    }
}

TEST_F(DialogWindowTest, ToastFadesOnEachTickAndClosesOnThe52nd) {
    HWND toast = nullptr;
    oxla_testing::BoundedEvent shown;
    std::thread ui([&] {
        HWND parent = win32::CreateWindowWithProcedure(
            0, L"ToastParent", L"", WS_POPUP, 100, 50, 980, 650, nullptr,
            [](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); });
        uikit::CWindowWnd::SetModalHookForTesting([&](HWND hwnd) {
            toast = hwnd;
            shown.Signal();
        });
        EXPECT_EQ(ShowSucceedRemind(parent, 40, L"已加入下载", 90, 35), 0);
        uikit::CWindowWnd::SetModalHookForTesting(nullptr);
        DestroyWindow(parent);
    });
    ASSERT_TRUE(shown.WaitFor(1, "the toast's modal run"));
    RECT rect{};
    GetWindowRect(toast, &rect);
    const int width = rect.right - rect.left;
    EXPECT_EQ(rect.left, (980 - width - 90) / 2 + 100 + 90);
    EXPECT_EQ(rect.bottom - rect.top, 30);
    EXPECT_EQ(win32::LayeredAlphaOf(toast), -1) << "no opacity before the first tick";
    for (int tick = 1; tick <= 51; ++tick) {
        win32::AdvanceClockForTesting(40);
        const int alpha = 250 - 5 * (tick - 1);
        ASSERT_TRUE(oxla_testing::WaitUntil([&] { return win32::LayeredAlphaOf(toast) == alpha; },
                                            "opacity " + std::to_string(alpha)));
        EXPECT_TRUE(IsWindow(toast)) << "tick " << tick;
    }
    win32::AdvanceClockForTesting(40);
    ui.join();
    EXPECT_FALSE(IsWindow(toast)) << "closed on tick 52";
}

}  // namespace

namespace {

TEST_F(DialogWindowTest, AboutShowsTheVersionOpensTheAgreementAndTellsThePanelItClosed) {
    win32::ScopedRecordingLauncher launcher;
    std::vector<UINT> panelMessages;
    HWND panel = win32::CreateWindowWithProcedure(0, L"MainPanel", L"", WS_POPUP, 0, 0, 100, 100,
                                                  nullptr, [&](HWND h, UINT m, WPARAM w, LPARAM l) {
                                                      panelMessages.push_back(m);
                                                      return DefWindowProcW(h, m, w, l);
                                                  });
    CAboutWnd about(panel);
    ASSERT_NE(about.Create(nullptr, L"关于奥啦直播课堂", WS_POPUP, WS_EX_TOOLWINDOW), nullptr);
    about.ShowWindow(true);
    HWND hwnd = about.GetHWND();
    EXPECT_EQ(kit::FindControl(hwnd, L"lab_version")->GetText(), AboutVersionText(GetExeVersion()));
    EXPECT_EQ(about.GetIcon(), 104u);

    ASSERT_TRUE(kit::Click(kit::FindControl(hwnd, L"btn_user_protocol")));
    const auto commands = launcher->Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].argv.back(), UserAgreementUrl(websiteDomain))
        << "a web address with \"/\" separators, opened without the sign-on page";

    panelMessages.clear();
    ASSERT_TRUE(kit::Click(kit::FindControl(hwnd, L"close_btn")));
    kit::Pump();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_NE(std::find(panelMessages.begin(), panelMessages.end(), WM_ABOUT_CLOSED),
              panelMessages.end());
    DestroyWindow(panel);
}

// The desktop's opener (a stand-in first on PATH) runs and ends as xdg-open does without a
// program for what it was given (3), or opens it (0). The end is told on the opener's reaper
// thread; a failure comes back to the window's thread and shows the message box with the words
// for what could not be opened, and a good end shows nothing.
TEST_F(DialogWindowTest, AnOpenerThatEndsInFailureIsToldInTheMessageBox) {
    oxla_testing::TempDir dir("opener_notice");
    std::filesystem::create_directories(dir.Path("bin"));
    const std::string code = dir.Path("code");
    ASSERT_TRUE(oxla_testing::WriteFile(dir.Path("bin/xdg-open"),
                                        "#!/bin/sh\nexit $(cat '" + code + "')\n"));
    std::filesystem::permissions(dir.Path("bin/xdg-open"), std::filesystem::perms::owner_all);
    oxla_testing::ScopedEnvironment env;
    const char* path = std::getenv("PATH");
    ASSERT_TRUE(
        env.Set("PATH", dir.Path("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin")));
    const struct {
        int exitCode;
        OpenerTarget target;
        const wchar_t* told;  // null: no box
    } rows[] = {
        {3, OpenerTarget::kWebPage, L"找不到可以打开网页的程序，无法打开"},
        {3, OpenerTarget::kDocument, L"找不到可以打开此文件的程序，无法打开"},
        {0, OpenerTarget::kWebPage, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.exitCode);
        ASSERT_TRUE(oxla_testing::WriteFile(code, std::to_string(row.exitCode)));
        bool shown = false;
        std::wstring told;
        kit::AnswerModal(L"CMessageBoxWnd", [&](HWND box) {
            shown = true;
            told = kit::FindControl(box, L"msg_content")->GetText();
            EXPECT_TRUE(kit::Click(kit::FindControl(box, L"msg_btn_yes")));
        });
        std::atomic<int> ends{0};
        const std::function<void(bool)> outcome = TellOpenerFailureLater(nullptr, row.target);
        ASSERT_EQ(win32::OpenWithDesktopOpener("https://example.test/page", 60000,
                                               [&ends, outcome](bool opened) {
                                                   outcome(opened);
                                                   ++ends;
                                               }),
                  0);
        ASSERT_TRUE(oxla_testing::WaitUntil([&] { return ends.load() == 1; }, "the opener's end"));
        if (row.told != nullptr) {
            ASSERT_TRUE(kit::PumpUntil([&] { return shown; }, "the failure told"));
            EXPECT_EQ(told, row.told);
        } else {
            kit::Pump();
            EXPECT_FALSE(shown);
            kit::ClearModalAnswers();
        }
    }
}

// Scenario: a page asked again 5 s after its first click started a second opener while the first
// still worked, and an opener that neither opened nor failed was never told. The page stays
// pending however long its opener takes; at the opener's bound, with nothing started under it,
// a box says it did not answer, and the page may be asked again.
TEST_F(DialogWindowTest, AnOpenerThatDoesNotAnswerWithinItsBoundIsToldAndFreesThePage) {
    win32::ScopedRecordingLauncher launcher;
    static std::atomic<int64_t> nowMs{0};
    nowMs = 0;
    SetOpenerPendingClockForTesting([] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs.load()));
    });
    int boxes = 0;
    std::wstring told;
    kit::AnswerModal(L"CMessageBoxWnd", [&](HWND box) {
        ++boxes;
        told = kit::FindControl(box, L"msg_content")->GetText();
        EXPECT_TRUE(kit::Click(kit::FindControl(box, L"msg_btn_yes")));
    });
    const std::wstring page = L"https://example.test/slow";
    OpenWebPageTellingFailure(nullptr, page, true);
    nowMs = kOpenerFailureBoundMs - 1;
    OpenWebPageTellingFailure(nullptr, page, true);
    std::vector<win32::LaunchCommand> commands = launcher->Commands();
    ASSERT_EQ(commands.size(), 1u) << "asked again while its opener works";
    ASSERT_TRUE(commands[0].ended);
    EXPECT_EQ(commands[0].endBoundMs, kOpenerFailureBoundMs);
    commands[0].ended(win32::kStillRunning);  // at its bound, nothing under it
    ASSERT_TRUE(kit::PumpUntil([&] { return boxes == 1; }, "no answer told"));
    EXPECT_EQ(told, kOpenerNoAnswerText);
    OpenWebPageTellingFailure(nullptr, page, true);
    commands = launcher->Commands();
    ASSERT_EQ(commands.size(), 2u) << "the page asked again after the answer";
    commands[1].ended(0);  // opened: nothing told, nothing left pending
    kit::Pump();
    EXPECT_EQ(boxes, 1);
    SetOpenerPendingClockForTesting(nullptr);
}

// Scenario: three clicks on a link while the desktop's opener worked gave three openers and,
// when they failed, three boxes stacked on each other. The same page asked again over the same
// window while its opener runs starts nothing and its failure is told once; once the opener has
// ended, or its answer never came within the pending bound, a click opens anew.
TEST_F(DialogWindowTest, ThePageAskedAgainWhileItsOpenerWorksIsOpenedAndToldOnce) {
    oxla_testing::TempDir dir("opener_pending");
    std::filesystem::create_directories(dir.Path("bin"));
    const std::string ran = dir.Path("ran");
    const std::string release = dir.Path("release");
    // Records what it was handed, then holds until the test lets it end as xdg-open does without
    // a browser.
    ASSERT_TRUE(oxla_testing::WriteFile(
        dir.Path("bin/xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + ran +
                                      "'\nwhile [ ! -e '" + release +
                                      "' ] && [ $((n+=1)) -lt 6000 ]; do sleep 0.01; done\nexit 3\n"));
    std::filesystem::permissions(dir.Path("bin/xdg-open"), std::filesystem::perms::owner_all);
    oxla_testing::ScopedEnvironment env;
    const char* path = std::getenv("PATH");
    ASSERT_TRUE(
        env.Set("PATH", dir.Path("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin")));
    static std::atomic<int64_t> nowMs{0};
    nowMs = 0;
    SetOpenerPendingClockForTesting([] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs.load()));
    });
    int boxes = 0;
    for (int i = 0; i < 3; ++i) {
        kit::AnswerModal(L"CMessageBoxWnd", [&](HWND box) {
            ++boxes;
            EXPECT_EQ(kit::FindControl(box, L"msg_content")->GetText(), kNoBrowserOpenerText);
            EXPECT_TRUE(kit::Click(kit::FindControl(box, L"msg_btn_yes")));
        });
    }
    const std::wstring page = L"https://example.test/notice";
    const auto lines = [&] {
        const std::string text = oxla_testing::ReadFileOrEmpty(ran);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };

    OpenWebPageTellingFailure(nullptr, page, true);
    OpenWebPageTellingFailure(nullptr, page, true);  // while the first works
    nowMs = kOpenerPendingBound.count() - 1;
    OpenWebPageTellingFailure(nullptr, page, true);
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return lines() >= 1; }, "the opener started"));
    ASSERT_TRUE(oxla_testing::WriteFile(release, "go"));
    ASSERT_TRUE(kit::PumpUntil([&] { return boxes >= 1; }, "the failure told"));
    win32::WaitForLaunchedChildrenForTesting();
    kit::Pump();
    EXPECT_EQ(lines(), 1) << "one opener for the three asks";
    EXPECT_EQ(boxes, 1) << "one box for the three asks";

    // Ended: asked again, opened again.
    std::filesystem::remove(release);
    OpenWebPageTellingFailure(nullptr, page, true);
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return lines() == 2; }, "the second opener"));
    // No answer by the pending bound (it is lost): the person may ask again.
    nowMs += kOpenerPendingBound.count();
    OpenWebPageTellingFailure(nullptr, page, true);
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return lines() == 3; }, "the third opener"));
    ASSERT_TRUE(oxla_testing::WriteFile(release, "go"));
    ASSERT_TRUE(kit::PumpUntil([&] { return boxes == 3; }, "both failures told"));
    win32::WaitForLaunchedChildrenForTesting();
    SetOpenerPendingClockForTesting(nullptr);
}

// Scenario: two clicks on 打开 while the program was busy starting the first one's opener; that
// opener failed at once, and the second click reached the window's queue behind the failure, so
// it was read while the box telling the failure was up: a second opener started, and its box
// stacked on the first. The box disables the window under it, and a click queued for the window
// before then is not the window's any more: one opener, one box. A click given while the opener
// worked starts nothing, however late it is read.
TEST_F(DialogWindowTest, AClickQueuedBehindTheOpenersFailureStartsNothing) {
    win32::ScopedRecordingLauncher launcher;
    const std::wstring page = L"https://example.test/late";
    const HWND window = win32::CreateWindowWithProcedure(
        0, L"OxlaTestOpenerOwner", L"", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr,
        [&page](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == WM_LBUTTONUP)
                OpenWebPageTellingFailure(hwnd, page, true);
            return DefWindowProcW(hwnd, message, wParam, lParam);
        });
    ASSERT_NE(window, nullptr);
    int boxes = 0;
    for (int i = 0; i < 2; ++i) {
        kit::AnswerModal(L"CMessageBoxWnd", [&](HWND box) {
            ++boxes;
            EXPECT_TRUE(kit::Click(kit::FindControl(box, L"msg_btn_yes")));
        });
    }
    const auto click = [&] {
        PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, 0);
        PostMessageW(window, WM_LBUTTONUP, 0, 0);
    };
    click();
    kit::Pump();
    std::vector<win32::LaunchCommand> commands = launcher->Commands();
    ASSERT_EQ(commands.size(), 1u);
    ASSERT_TRUE(commands[0].ended);
    commands[0].ended(3 << 8);  // ended as xdg-open does without a browser (exit status 3)
    click();                    // reached the queue after the failure
    ASSERT_TRUE(kit::PumpUntil([&] { return boxes >= 1; }, "the failure told"));
    kit::Pump();
    EXPECT_EQ(launcher->Commands().size(), 1u) << "the queued click started another opener";
    EXPECT_EQ(boxes, 1);

    // An opener that opened: no box, and a click given before its answer but read after it
    // (the display reads it late) starts nothing either; a click given after it opens anew.
    click();
    kit::Pump();
    commands = launcher->Commands();
    ASSERT_EQ(commands.size(), 2u);
    const DWORD givenBefore = GetTickCount() - 1;
    commands[1].ended(0);
    win32::PostInputMessage(window, WM_LBUTTONDOWN, MK_LBUTTON, 0, givenBefore);
    win32::PostInputMessage(window, WM_LBUTTONUP, 0, 0, givenBefore);
    kit::Pump();
    EXPECT_EQ(launcher->Commands().size(), 2u) << "a click given while it was pending opened";
    click();
    kit::Pump();
    EXPECT_EQ(launcher->Commands().size(), 3u) << "a click after the answer opens anew";
    EXPECT_EQ(boxes, 1);
    kit::ClearModalAnswers();
    DestroyWindow(window);
}

// A page with the sign-on whose forwarding page cannot be written (no private folder for it) is
// not opened at all, so the ticket never lands on a command line, and the person hears why.
TEST_F(DialogWindowTest, ASignOnPageThatCannotBeWrittenIsToldInTheMessageBox) {
    oxla_testing::TempDir dir("signon_notice");
    oxla_testing::ScopedEnvironment env;
    ASSERT_TRUE(env.Set("XDG_RUNTIME_DIR", std::nullopt));
    ASSERT_TRUE(env.Set("TMPDIR", dir.Path("missing")));
    const std::string oldDomain = ssoDomain;
    ssoDomain = "https://sso.example.test/";
    win32::ScopedRecordingLauncher launcher;
    std::wstring told;
    kit::AnswerModal(L"CMessageBoxWnd", [&](HWND box) {
        told = kit::FindControl(box, L"msg_content")->GetText();
        EXPECT_TRUE(kit::Click(kit::FindControl(box, L"msg_btn_yes")));
    });
    OpenWebPageTellingFailure(nullptr, L"https://h.example/homework", false);
    kit::Pump();
    ssoDomain = oldDomain;
    EXPECT_EQ(told, L"无法写入登录页面，无法打开网页");
    EXPECT_TRUE(launcher->Commands().empty());
}

// CSessionManager::SafeOpenUrl with the client's teller installed (TellSafeOpenUrlFailures) and
// a desktop opener first on PATH that records what it is handed and ends as xdg-open does when
// no browser will start (3). A failure is told in the message box over the window the click came
// from, with the words of the client's other openers.
class SafeOpenUrlNoticeTest : public DialogWindowTest {
protected:
    void SetUp() override {
        DialogWindowTest::SetUp();
        std::filesystem::create_directories(m_dir.Path("bin"));
        ASSERT_TRUE(oxla_testing::WriteFile(m_dir.Path("bin/xdg-open"),
                                            "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + Ran() +
                                                "'\nexit 3\n"));
        std::filesystem::permissions(m_dir.Path("bin/xdg-open"),
                                     std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        ASSERT_TRUE(m_env.Set("PATH",
                              m_dir.Path("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin")));
        m_oldDomain = ssoDomain;
        ssoDomain = "https://sso.example.test/";
        TellSafeOpenUrlFailures();
    }
    void TearDown() override {
        SetPageOpenTeller(nullptr);
        ssoDomain = m_oldDomain;
        win32::WaitForLaunchedChildrenForTesting();
        DialogWindowTest::TearDown();
    }
    // What the opener was handed, one line each.
    std::string Ran() { return m_dir.Path("ran"); }

    // Answers the next message box: its words and its owner.
    void ReadTheNextBox() {
        kit::AnswerModal(L"CMessageBoxWnd", [this](HWND box) {
            m_shown = true;
            m_told = kit::FindControl(box, L"msg_content")->GetText();
            m_owner = GetWindow(box, GW_OWNER);
            EXPECT_TRUE(kit::Click(kit::FindControl(box, L"msg_btn_yes")));
        });
    }

    oxla_testing::TempDir m_dir{"safe_open_notice"};
    oxla_testing::ScopedEnvironment m_env;
    std::string m_oldDomain;
    bool m_shown = false;
    std::wstring m_told;
    HWND m_owner = nullptr;
};

// The about window's site link: the opener runs and fails; its end, told on the opener's reaper
// thread, comes back to this thread and shows the box over the about window.
TEST_F(SafeOpenUrlNoticeTest, AnOpenerThatFailsIsToldOverTheWindowClicked) {
    CAboutWnd about(nullptr);
    ASSERT_NE(about.Create(nullptr, L"关于奥啦直播课堂", WS_POPUP, WS_EX_TOOLWINDOW), nullptr);
    about.ShowWindow(true);
    const HWND hwnd = about.GetHWND();
    ReadTheNextBox();
    ASSERT_TRUE(kit::Click(kit::FindControl(hwnd, L"btn_oxla_url")));
    ASSERT_TRUE(kit::PumpUntil([&] { return m_shown; }, "the opener's failure told"));
    EXPECT_EQ(m_told, L"找不到可以打开网页的程序，无法打开");
    EXPECT_EQ(m_owner, hwnd);
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(Ran()), websiteDomain + "\n");
    DestroyWindow(hwnd);
}

// The pay notice's page goes through the sign-on page, which cannot be written (no private
// folder for it): nothing starts, and the box shows at once over the window the notice was
// shown over (the notice has left the screen as its button was pressed).
TEST_F(SafeOpenUrlNoticeTest, ASignOnPageThatCannotBeWrittenIsToldOverTheWindowClicked) {
    ASSERT_TRUE(m_env.Set("XDG_RUNTIME_DIR", std::nullopt));
    ASSERT_TRUE(m_env.Set("TMPDIR", m_dir.Path("missing")));
    const HWND owner =
        win32::CreateWindowWithProcedure(0, L"OxlaTestNoticeOwner", L"", WS_POPUP | WS_VISIBLE,
                                         100, 100, 600, 400, nullptr, DefWindowProcW);
    ASSERT_NE(owner, nullptr);
    SetForegroundWindow(owner);
    bool noticeShown = false;
    kit::AnswerModal(L"CMessageClassExpired", [&](HWND box) {
        noticeShown = true;
        EXPECT_TRUE(kit::Click(kit::FindControl(box, L"btn_pay")));
    });
    ReadTheNextBox();
    EXPECT_EQ(CMessageClassStatusShow::Show(owner, L"课程已过期", L"https://h.example/pay",
                                            L"续费"),
              1u);
    kit::Pump();
    EXPECT_TRUE(noticeShown);
    EXPECT_TRUE(m_shown);
    EXPECT_EQ(m_told, L"无法写入登录页面，无法打开网页");
    EXPECT_EQ(m_owner, owner);
    EXPECT_FALSE(std::filesystem::exists(Ran())) << "nothing was handed to the opener";
    DestroyWindow(owner);
}

// The real launcher, returning only once the started opener's end has been told (posted to the
// asking thread by the teller): the answer is queued before whatever the caller posts next, as
// it is when the window's thread is slow to go on.
class AnswerBeforeReturningLauncher final : public win32::Launcher {
public:
    int Launch(const win32::LaunchCommand& command, pid_t* pid) override {
        if (!command.ended) {
            return win32::PosixSpawnLauncher().Launch(command, pid);
        }
        auto told = std::make_shared<std::atomic<bool>>(false);
        win32::LaunchCommand waited = command;
        waited.ended = [ended = command.ended, told](int status) {
            ended(status);
            told->store(true);
        };
        const int err = win32::PosixSpawnLauncher().Launch(waited, pid);
        if (err == 0) {
            oxla_testing::WaitUntil([&] { return told->load(); }, "the opener's end told");
        }
        return err;
    }
};

// Scenario: the pay notice's page did not open and nobody heard of it: the opener's failure was
// served before the notice's own close, its box stood over the notice, and it went with the
// notice. The notice leaves the screen before the page is asked: the box stands over the
// notice's owner and stays up once the notice has closed; the notice still answers 1.
TEST_F(SafeOpenUrlNoticeTest, AFailureServedBeforeThePayNoticesCloseOutlivesIt) {
    ASSERT_TRUE(m_env.Set("XDG_RUNTIME_DIR", m_dir.Path()));  // the sign-on page's folder
    constexpr UINT kLook = WM_APP + 1;  // posted as the box shows, behind the notice's close
    HWND box = nullptr;
    HWND notice = nullptr;
    bool looked = false;
    bool boxUpAfterTheNotice = false;
    const HWND owner = win32::CreateWindowWithProcedure(
        0, L"OxlaTestNoticeOwner", L"", WS_POPUP | WS_VISIBLE, 100, 100, 600, 400, nullptr,
        [&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == kLook) {
                looked = true;
                boxUpAfterTheNotice = !IsWindow(notice) && IsWindow(box) && IsWindowVisible(box);
                if (IsWindow(box)) {
                    EXPECT_TRUE(kit::Click(kit::FindControl(box, L"msg_btn_yes")));
                }
                return 0;
            }
            return DefWindowProcW(hwnd, message, wParam, lParam);
        });
    ASSERT_NE(owner, nullptr);
    SetForegroundWindow(owner);
    kit::AnswerModal(L"CMessageClassExpired", [&](HWND shown) {
        notice = shown;
        EXPECT_TRUE(kit::Click(kit::FindControl(shown, L"btn_pay")));
    });
    kit::AnswerModal(L"CMessageBoxWnd", [&](HWND shown) {
        box = shown;
        m_told = kit::FindControl(shown, L"msg_content")->GetText();
        m_owner = GetWindow(shown, GW_OWNER);
        PostMessageW(owner, kLook, 0, 0);
    });
    AnswerBeforeReturningLauncher launcher;
    win32::Launcher* const previous = win32::SetLauncherForTesting(&launcher);
    const UINT code = CMessageClassStatusShow::Show(owner, L"课程已过期", L"https://h.example/pay",
                                                    L"续费");
    kit::Pump();
    win32::SetLauncherForTesting(previous);
    EXPECT_EQ(code, 1u);
    ASSERT_TRUE(looked) << "no box told the failure";
    EXPECT_EQ(m_told, L"找不到可以打开网页的程序，无法打开");
    EXPECT_EQ(m_owner, owner);
    EXPECT_TRUE(boxUpAfterTheNotice) << "the box went with the notice";
    EXPECT_FALSE(IsWindow(box));  // answered
    EXPECT_TRUE(IsWindowEnabled(owner));
    const std::string ran = oxla_testing::ReadFileOrEmpty(Ran());
    EXPECT_EQ(std::count(ran.begin(), ran.end(), '\n'), 1) << "one opener";
    DestroyWindow(owner);
}

}  // namespace
