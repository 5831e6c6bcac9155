// The class window built from the client's skin: the real my-classes page (its requests
// recorded), recording fakes of the other four pages and of the download queue, the real
// per-user database in a temporary folder, real files for the recorded lessons and a recording
// launcher for opened links. The test thread is the window's UI thread.
#include "class_wnd.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "classwnd/testing/class_wnd_test_fakes.h"
#include "app/client_config.h"
#include "app/db_manager.h"
#include "download/down_messages.h"
#include "oxla_testing/temp_dir.h"
#include "pages/common/testing/recording_poster.h"
#include "uikit/edit.h"
#include "uikit/menu.h"
#include "uikit/screen.h"
#include "uikit/testing/driver.h"
#include "win32/messages.h"
#include "win32/recording_launcher.h"
#include "win32/utf16.h"

namespace {

namespace drv = uikit::testing;
using classwnd_test::Journal;
using myclass_test::RecordingPoster;
using myclass_test::ResultOf;
using oxla_testing::ReadFile;
using oxla_testing::TempDir;
using oxla_testing::WriteFile;

constexpr char kClassList[] =
    R"({"code":200,"result":[{"classStudentId":3001,"classId":501,"classNo":"A01",)"
    R"("classTypeTitle":"Math","classOpenNoticeStatus":1}]})";

class ClassWndTest : public ::testing::Test {
protected:
    // One database for each suite, closed and removed with its folder when the suite ends.
    static void SetUpTestSuite() {
        s_data = new TempDir("classwnd_db");
        CDbManager::GetInstance()->SetUser(s_data->Path() + "/", "10001");
    }
    static void TearDownTestSuite() {
        CDbManager::GetInstance()->ResetForTesting();
        delete s_data;
        s_data = nullptr;
    }

    void SetUp() override {
        uikit::SetScreenForTesting(RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040});
        CMyClassWnd::ResetMessagesFirstShowForTesting();
        CMyClassWnd::Deps deps;
        deps.classPage = [this](HWND window, uikit::CPaintManagerUI* manager,
                                ClassRequestPoster* given) {
            CMyClassUI::Deps page;
            page.poster = m_givenPoster ? given : &m_poster;
            page.addresses = {"U/", "M/", "I", "P", "A/"};
            return new CMyClassUI(window, manager, page);
        };
        deps.datePage = [this](HWND, uikit::CPaintManagerUI*) {
            return CMyClassWnd::MadePage<DatePageCalls>{new uikit::CRichEditUI(), &m_date};
        };
        deps.videoPage = [this](HWND, uikit::CPaintManagerUI*) {
            return CMyClassWnd::MadePage<VideoPageCalls>{new uikit::CContainerUI(), &m_video};
        };
        deps.downPage = [this](HWND, uikit::CPaintManagerUI*) {
            return CMyClassWnd::MadePage<DownPageCalls>{new uikit::CContainerUI(), &m_downs};
        };
        deps.notesPage = [this](HWND, uikit::CPaintManagerUI*) {
            return CMyClassWnd::MadePage<NotesPageCalls>{new uikit::CContainerUI(), &m_notes};
        };
        deps.setCurrentSkuId = [this](int32_t sku) { m_journal.push_back("sku " + std::to_string(sku)); };
        deps.downQueue = &m_queue;
        m_window = std::make_unique<CMyClassWnd>(deps);
        ASSERT_NE(m_window->Create(nullptr, L"奥啦学习中心", WS_POPUP | WS_VISIBLE, 0, 0, 0, 980, 650),
                  nullptr);
        drv::Pump();
        m_journal.clear();
    }
    void TearDown() override {
        DestroyWindow(m_window->GetHWND());
        drv::Pump();
        m_window.reset();
    }

    HWND Hwnd() const { return m_window->GetHWND(); }
    uikit::CControlUI* Find(const wchar_t* name) { return drv::FindControl(Hwnd(), name); }
    int ShownTab() { return dynamic_cast<uikit::CTabLayoutUI*>(Find(L"tab_class"))->GetCurSel(); }
    std::vector<std::string> PostedNames() const { return m_poster.Names(); }
    // A row of the download table, as the queue stores it.
    DownloadRecord SaveRow(const std::string& uid, int provider, const std::string& path) {
        DownloadRecord row;
        row.uid = uid;
        row.fileName = "lesson.gr";
        row.filePath = path;
        row.videoProvider = provider;
        row.liveDownId = "123";
        row.fileStatus = 0;
        CDbManager::GetInstance()->SaveDownloadRecord(row);
        return row;
    }
    void SendDownEnd(const std::string& uid, LPARAM code) {
        SendMessageW(Hwnd(), WM_DOWN_END, reinterpret_cast<WPARAM>(&uid), code);
    }

    static TempDir* s_data;
    Journal m_journal;
    classwnd_test::FakeDatePage m_date{m_journal};
    classwnd_test::FakeVideoPage m_video{m_journal};
    classwnd_test::FakeDownPage m_downs{m_journal};
    classwnd_test::FakeNotesPage m_notes{m_journal};
    classwnd_test::FakeDownQueue m_queue{m_journal};
    RecordingPoster m_poster;
    bool m_givenPoster = false;  // the page sends through the window's own poster
    std::unique_ptr<CMyClassWnd> m_window;
};

TempDir* ClassWndTest::s_data = nullptr;

// The classes page with the class window's own poster over the request layer, whose library is
// not loaded here: no request can start.
class ClassWndUnstartedTest : public ClassWndTest {
protected:
    ClassWndUnstartedTest() { m_givenPoster = true; }
};

// Regression: a class list request that could not be started left the page on its loading
// panel with the refresh button disabled, as no result ever came.
TEST_F(ClassWndUnstartedTest, ClassListThatCannotStartShowsTheFailedPanel) {
    ASSERT_EQ(GetHttpToolsApi(), nullptr);
    m_window->SelectTab(1);
    EXPECT_FALSE(Find(L"btn_ref_class")->IsEnabled());
    drv::Pump();
    EXPECT_TRUE(Find(L"btn_ref_class")->IsEnabled());
    EXPECT_TRUE(Find(L"ver_load_class_info_failed")->IsVisible());
    EXPECT_FALSE(Find(L"ver_loading_class_info")->IsVisible());
}

TEST_F(ClassWndTest, OpensOnTheCalendarAndThenOnTheClassesTab) {
    EXPECT_EQ(m_window->CurrentTab(), 0);
    EXPECT_EQ(ShownTab(), 0);
    EXPECT_EQ(g_hClassWnd, Hwnd());
    EXPECT_TRUE(m_poster.posted.empty());  // the classes page is not asked before it is shown

    // The main panel's "my classes" button on a fresh start.
    m_window->SelectTab(1);
    EXPECT_EQ(m_window->CurrentTab(), 1);
    EXPECT_EQ(ShownTab(), 1);
    EXPECT_EQ(PostedNames(), std::vector<std::string>{"loadClassesFromUc"});
    EXPECT_TRUE(dynamic_cast<uikit::COptionUI*>(Find(L"opn_course"))->IsSelected());
    EXPECT_FALSE(dynamic_cast<uikit::COptionUI*>(Find(L"opn_learn"))->IsSelected());

    m_window->SelectTab(0);
    EXPECT_EQ(ShownTab(), 0);
}

TEST_F(ClassWndTest, SameTabAgainDoesNotCallThePageAndSevenShowsTheClasses) {
    m_window->SelectTab(2);
    m_window->SelectTab(2);
    EXPECT_EQ(m_journal, Journal{"InitVideoUI()"});
    m_window->SelectTab(7);
    EXPECT_EQ(m_window->CurrentTab(), 1);
    m_window->SelectTab(1);
    EXPECT_EQ(m_poster.posted.size(), 1u);
}

TEST_F(ClassWndTest, SelectTabFromAnotherThreadIsRefused) {
    EXPECT_DEATH(std::thread([&] { m_window->SelectTab(2); }).join(), "SelectTab");
}

TEST_F(ClassWndTest, ClickedOptionsSwitchAndTheMessagesPageIsShownOncePerProcess) {
    ASSERT_TRUE(drv::Click(Find(L"opn_message")));
    ASSERT_TRUE(drv::Click(Find(L"opn_down")));
    ASSERT_TRUE(drv::Click(Find(L"opn_message")));
    EXPECT_EQ(m_journal, (Journal{"OnPageShow()", "LoadNoReadNotesCount()",
                                  "SelectClassMsgOption()", "LoadClassMsgList(1)",
                                  "SelectDownloadingOption()", "LoadNoReadNotesCount()",
                                  "SelectClassMsgOption()", "LoadClassMsgList(1)"}));
    EXPECT_EQ(ShownTab(), 4);
}

TEST_F(ClassWndTest, CloseOnlyHidesTheWindow) {
    ASSERT_TRUE(drv::Click(Find(L"close_btn")));
    drv::Pump();
    EXPECT_FALSE(IsWindowVisible(Hwnd()));
    EXPECT_TRUE(IsWindow(Hwnd()));
    // The main panel's quit posts WM_CLOSE to the hidden window.
    PostMessageW(Hwnd(), WM_CLOSE, 0, 0);
    drv::Pump();
    EXPECT_TRUE(IsWindow(Hwnd()));
    EXPECT_FALSE(IsWindowVisible(Hwnd()));
}

TEST_F(ClassWndTest, MenuClicksReachTheClassesAndVideosPages) {
    m_video.skuClass.skuId = 77;
    uikit::CMenuElementUI classItem;
    classItem.SetName(L"class_name_menu");
    classItem.SetTag(9);
    classItem.SetUserData(L"3001");
    SendMessageW(Hwnd(), WM_MENUCLICK, reinterpret_cast<WPARAM>(&classItem), 0);
    uikit::CMenuElementUI skuItem;
    skuItem.SetName(L"sku_name_menu");
    skuItem.SetTag(5);
    SendMessageW(Hwnd(), WM_MENUCLICK, reinterpret_cast<WPARAM>(&skuItem), 0);
    skuItem.SetTag(6);  // a tag the videos page did not hand out
    SendMessageW(Hwnd(), WM_MENUCLICK, reinterpret_cast<WPARAM>(&skuItem), 0);
    EXPECT_EQ(m_journal, (Journal{"sku 9", "LoadVideosBySku(77)"}));
}

TEST_F(ClassWndTest, ResultsReachTheirPagesInsideTheFrame) {
    auto date = std::make_unique<HttpResultMsg>("InitCurrDate", "days");
    EXPECT_TRUE(SendHttpResult(Hwnd(), std::move(date)));
    EXPECT_EQ(m_journal, Journal{"OnPostInitCurrDateHandle(days)"});

    m_window->SelectTab(1);
    ASSERT_EQ(m_poster.posted.size(), 1u);
    EXPECT_TRUE(SendHttpResult(Hwnd(), ResultOf(m_poster.posted[0], kClassList)));
    EXPECT_EQ(Find(L"lab_class_name")->GetText(), L"Math A01");
    EXPECT_TRUE(SendHttpResult(Hwnd(), std::make_unique<HttpResultMsg>("unknown", "x")));
}

TEST_F(ClassWndTest, PickInTheClassesPagesMenuComesBackThroughTheFrame) {
    m_window->SelectTab(1);
    const auto answer = [&](size_t index, const std::string& reply) {
        EXPECT_TRUE(SendHttpResult(Hwnd(), ResultOf(m_poster.posted.at(index), reply)));
        drv::Pump();
    };
    answer(0, kClassList);
    m_window->ClassPage()->Page().ShowClassList(-1);
    ASSERT_EQ(m_poster.posted.back().name, "ShowClassListUI");
    answer(m_poster.posted.size() - 1,
           R"({"code":200,"result":[{"classStudentId":3002,"classId":502,"classNo":"B02",)"
           R"("classTypeTitle":"Art","classOpenNoticeStatus":1,"skuId":88}]})");
    // The page's menu belongs to the frame: its click reaches the frame's message filter.
    ASSERT_TRUE(drv::ChooseMenuItem(L"class_name_menu"));
    drv::Pump();
    EXPECT_EQ(m_journal, Journal{"sku 88"});
    EXPECT_EQ(m_window->ClassPage()->Page().CurrentClass().classStudentId, 3002);
    EXPECT_EQ(Find(L"lab_class_name")->GetText(), L"Art B02");
}

TEST_F(ClassWndTest, DownloadStartAndFailureReachThePagesAndMarkTheRowUnfinished) {
    DownloadRecord row = SaveRow("ppt7", 1, s_data->Path("ppt7.pdf"));
    row.fileStatus = 1;
    CDbManager::GetInstance()->SaveDownloadRecord(row);
    SendMessageW(Hwnd(), WM_DOWN_STARTED, 0, reinterpret_cast<LPARAM>(&row));
    const std::string uid = "ppt7";
    SendMessageW(Hwnd(), WM_DOWN_CHECKING, reinterpret_cast<WPARAM>(&uid), 37);
    SendMessageW(Hwnd(), WM_DOWN_PROGRESS, reinterpret_cast<WPARAM>(&uid), 40);
    SendMessageW(Hwnd(), WM_DOWN_PROGRESS, reinterpret_cast<WPARAM>(&uid), -1);
    EXPECT_EQ(m_journal, (Journal{"OnDownStartedHandle(ppt7)", "OnDownCheckingHandle(37,ppt7)",
                                  "OnDownProgressHandle(40,ppt7)",
                                  "OnDownProgressHandle(-1,ppt7)"}));
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadRecord("ppt7").fileStatus, 0);
    // A failure of a download without a row adds none.
    const std::string ghost = "ppt-ghost";
    SendMessageW(Hwnd(), WM_DOWN_PROGRESS, reinterpret_cast<WPARAM>(&ghost), -1);
    EXPECT_TRUE(CDbManager::GetInstance()->GetDownloadRecord(ghost).uid.empty());
}

TEST_F(ClassWndTest, FinishedRecordingIsRenamedAndItsWorkerGoesAfterTheSenderReturns) {
    TempDir dir("classwnd_rec");
    ASSERT_TRUE(WriteFile(dir.Path("123.gr"), "recording-bytes"));
    SaveRow("lve101", 2, dir.Path("lesson.gr"));
    // Regression: the pages heard of the end before the window had moved the recording into
    // place; the downloads page read an unfinished record and left the row off 已下载.
    int statusAtEnd = -1;
    m_downs.onEnd = [&](const std::string& uid) {
        statusAtEnd = CDbManager::GetInstance()->GetDownloadRecord(uid).fileStatus;
    };
    SendDownEnd("lve101", DOWN_END_FINISHED);
    EXPECT_EQ(statusAtEnd, 1);
    // Inside the send nothing of the queue's task is deleted.
    EXPECT_EQ(m_journal, Journal{"OnDownEndHandle(lve101)"});
    drv::Pump();
    EXPECT_EQ(m_journal, (Journal{"OnDownEndHandle(lve101)", "DeleteDownloadingTask(lve101)",
                                  "OnDownTaskEnd(lve101)"}));
    EXPECT_EQ(ReadFile(dir.Path("lesson.gr")), "recording-bytes");
    EXPECT_FALSE(std::filesystem::exists(dir.Path("123.gr")));
    const DownloadRecord stored = CDbManager::GetInstance()->GetDownloadRecord("lve101");
    EXPECT_EQ(stored.fileStatus, 1);
    EXPECT_EQ(stored.down_curr_percent, 100);
    EXPECT_EQ(stored.totleSize, 15);
    EXPECT_FALSE(stored.fileTime.empty());
}

TEST_F(ClassWndTest, OtherEndsRenameNothingAndEndTheQueuesTaskLast) {
    TempDir dir("classwnd_end");
    ASSERT_TRUE(WriteFile(dir.Path("123.gr"), "recording-bytes"));
    SaveRow("ppt5", 1, dir.Path("lesson.gr"));
    SaveRow("lve6", 2, dir.Path("lesson.gr"));
    SendDownEnd("ppt5", DOWN_END_FINISHED);
    SendDownEnd("lve6", DOWN_END_REMOVED);
    // A row the database does not have: the queue still frees the task's place.
    SendDownEnd("lve-gone", DOWN_END_FINISHED);
    drv::Pump();
    EXPECT_EQ(m_journal, (Journal{"OnDownEndHandle(ppt5)", "OnDownTaskEnd(ppt5)",
                                  "OnDownEndHandle(lve6)", "OnDownTaskEnd(lve6)",
                                  "OnDownEndHandle(lve-gone)", "OnDownTaskEnd(lve-gone)"}));
    EXPECT_TRUE(std::filesystem::exists(dir.Path("123.gr")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("lesson.gr")));
}

TEST_F(ClassWndTest, RecordingWhoseRenameFailsStaysUnfinished) {
    TempDir dir("classwnd_fail");
    SaveRow("lve8", 2, dir.Path("lesson.gr"));  // no 123.gr to move
    SendDownEnd("lve8", DOWN_END_FINISHED);
    drv::Pump();
    EXPECT_EQ(m_journal, (Journal{"OnDownEndHandle(lve8)", "OnDownTaskEnd(lve8)"}));
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadRecord("lve8").fileStatus, 0);
}

TEST_F(ClassWndTest, NoSpaceShowsTheErrorBox) {
    std::wstring shown;
    drv::AnswerModal(L"CMessageBoxWnd", [&](HWND box) {
        shown = drv::FindControl(box, L"msg_content")->GetText();
        drv::Click(drv::FindControl(box, L"msg_btn_yes"));
    });
    SendMessageW(Hwnd(), WM_DOWN_NO_SPACE, 0, 0);
    EXPECT_EQ(shown, L"剩余空间不足!");
}

// A point of the window over character `index` of the edit's text.
bool PointOverCharacter(uikit::CRichEditUI* edit, long index, POINT* pt) {
    const RECT rc = edit->GetPos();
    for (int y = rc.top; y < rc.bottom; y += 2) {
        for (int x = rc.left; x < rc.right; x += 2) {
            if (edit->CharIndexFromPoint(POINT{x, y}) == index) {
                *pt = POINT{x, y};
                return true;
            }
        }
    }
    return false;
}

TEST_F(ClassWndTest, LinkClickOpensWebAddressesOnly) {
    win32::ScopedRecordingLauncher launcher;
    auto* edit = dynamic_cast<uikit::CRichEditUI*>(Find(L"ui_date"));
    ASSERT_NE(edit, nullptr);
    const std::wstring web = L"https://example.com/a";
    const std::wstring file = L"file:///bin/sh";
    edit->SetText(L"see " + web + L" or " + file);
    CHARFORMATW link;
    link.dwMask = CFM_LINK;
    link.dwEffects = CFE_LINK;
    const long webAt = 4;
    const long fileAt = webAt + static_cast<long>(web.size()) + 4;
    edit->SetSel(webAt, webAt + static_cast<long>(web.size()));
    ASSERT_TRUE(edit->SetSelectionCharFormat(link));
    edit->SetSel(fileAt, fileAt + static_cast<long>(file.size()));
    ASSERT_TRUE(edit->SetSelectionCharFormat(link));
    drv::Pump();

    const auto clickAt = [&](long index) {
        POINT pt{};
        ASSERT_TRUE(PointOverCharacter(edit, index, &pt)) << index;
        const LPARAM at = MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y));
        SendMessageW(Hwnd(), WM_LBUTTONDOWN, 0, at);
        SendMessageW(Hwnd(), WM_LBUTTONUP, 0, at);
    };
    clickAt(webAt + 3);
    ASSERT_EQ(launcher->Commands().size(), 1u);
    const std::vector<std::string> argv = launcher->Commands()[0].argv;
    EXPECT_NE(std::find(argv.begin(), argv.end(), "https://example.com/a"), argv.end());
    clickAt(fileAt + 2);  // a link, but not a web address
    clickAt(1);           // plain text
    EXPECT_EQ(launcher->Commands().size(), 1u);

    // A link notification whose range selects nothing opens nothing.
    POINT pt{};
    ASSERT_TRUE(PointOverCharacter(edit, webAt, &pt));
    ENLINK empty;
    empty.nmhdr.code = EN_LINK;
    empty.msg = WM_LBUTTONUP;
    empty.lParam = MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y));
    empty.chrg = CHARRANGE{6, 6};
    SendMessageW(Hwnd(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&empty));
    EXPECT_EQ(launcher->Commands().size(), 1u);
}

// A lesson's downloaded courseware goes to the desktop's opener; a document it has no program
// for (xdg-open ends with 3), a missing opener, and a file outside the download folders are each
// told in the message box.
TEST_F(ClassWndTest, CoursewareTheDesktopCannotOpenIsToldInAMessageBox) {
    TempDir dir("classwnd_open");
    SetProgramFolderForTesting(win32::Utf8ToUtf16Lenient(dir.Path("program") + "/"));
    std::filesystem::create_directories(dir.Path("program/download"));
    const std::string pdf = dir.Path("program/download/第1课 讲义.pdf");
    ASSERT_TRUE(oxla_testing::WriteFile(pdf, "%PDF-1.4"));
    ASSERT_TRUE(oxla_testing::WriteFile(dir.Path("elsewhere.pdf"), "%PDF-1.4"));
    win32::ScopedRecordingLauncher launcher;
    std::vector<std::wstring> shown;
    const auto answer = [&] {
        drv::AnswerModal(L"CMessageBoxWnd", [&](HWND box) {
            shown.push_back(drv::FindControl(box, L"msg_content")->GetText());
            drv::Click(drv::FindControl(box, L"msg_btn_yes"));
        });
    };
    const std::wstring noProgram = L"找不到可以打开此文件的程序，无法打开";

    answer();
    m_window->ClassPage()->OpenFile(pdf);
    ASSERT_EQ(launcher->Commands().size(), 1u);
    const win32::LaunchCommand command = launcher->Commands()[0];
    EXPECT_EQ(command.argv, (std::vector<std::string>{"xdg-open", pdf}));
    ASSERT_TRUE(command.ended) << "the opener's end is awaited";
    std::thread([&] { command.ended(3 << 8); }).join();  // as the reaper thread tells it
    ASSERT_TRUE(drv::PumpUntil([&] { return !shown.empty(); }, "the failure told"));
    EXPECT_EQ(shown, (std::vector<std::wstring>{noProgram}));

    shown.clear();
    answer();
    launcher->FailWith(ENOENT);  // no opener installed
    m_window->ClassPage()->OpenFile(pdf);
    launcher->FailWith(0);
    answer();
    m_window->ClassPage()->OpenFile(dir.Path("elsewhere.pdf"));
    EXPECT_EQ(shown, (std::vector<std::wstring>{noProgram, L"此文件不在下载文件夹中，无法打开"}));
    drv::ClearModalAnswers();
    SetProgramFolderForTesting(L"");
}

// A link the desktop's opener takes and then cannot open (xdg-open ends with 3 when no browser
// will start) is told in the message box once the opener's end reaches the window's thread; a
// good end tells nothing.
TEST_F(ClassWndTest, ALinkTheDesktopCannotOpenIsToldInAMessageBox) {
    win32::ScopedRecordingLauncher launcher;
    auto* edit = dynamic_cast<uikit::CRichEditUI*>(Find(L"ui_date"));
    ASSERT_NE(edit, nullptr);
    const std::wstring web = L"https://example.com/notice";
    edit->SetText(web);
    CHARFORMATW link;
    link.dwMask = CFM_LINK;
    link.dwEffects = CFE_LINK;
    edit->SetSel(0, static_cast<long>(web.size()));
    ASSERT_TRUE(edit->SetSelectionCharFormat(link));
    drv::Pump();
    POINT pt{};
    ASSERT_TRUE(PointOverCharacter(edit, 3, &pt));
    const LPARAM at = MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y));
    for (const int status : {3 << 8, 0}) {
        SCOPED_TRACE(status);
        std::vector<std::wstring> shown;
        drv::AnswerModal(L"CMessageBoxWnd", [&](HWND box) {
            shown.push_back(drv::FindControl(box, L"msg_content")->GetText());
            drv::Click(drv::FindControl(box, L"msg_btn_yes"));
        });
        const size_t before = launcher->Commands().size();
        SendMessageW(Hwnd(), WM_LBUTTONDOWN, 0, at);
        SendMessageW(Hwnd(), WM_LBUTTONUP, 0, at);
        ASSERT_EQ(launcher->Commands().size(), before + 1);
        const win32::LaunchCommand command = launcher->Commands().back();
        EXPECT_EQ(command.argv,
                  (std::vector<std::string>{"xdg-open", "https://example.com/notice"}));
        ASSERT_TRUE(command.ended) << "the opener's end is awaited";
        std::thread([&] { command.ended(status); }).join();  // as the reaper thread tells it
        if (status != 0) {
            ASSERT_TRUE(drv::PumpUntil([&] { return !shown.empty(); }, "the failure told"));
            EXPECT_EQ(shown, (std::vector<std::wstring>{L"找不到可以打开网页的程序，无法打开"}));
        } else {
            drv::Pump();
            EXPECT_TRUE(shown.empty());
            drv::ClearModalAnswers();
        }
    }
}

}  // namespace
