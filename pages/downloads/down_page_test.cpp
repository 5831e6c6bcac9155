// The downloads page in a kit window built from the client's skin. The window stands in for the
// class window: it hands the page the download messages as the class window does. Records live
// in a real database file, files in a temporary folder, transfers run through the real queue
// against the stand-in on 127.0.0.1, and launches reach the recording launcher.
#include "down_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>

#include "base_util.h"
#include "client_config.h"
#include "down_test_support.h"
#include "message_box.h"
#include "http_request.h"
#include "page_test_window.h"
#include "regedit_manager.h"
#include "uikit/controls.h"
#include "uikit/testing/driver.h"
#include "uikit/uikit.h"
#include "win32/recording_launcher.h"
#include "win32/testing/temp_dir.h"

namespace {

namespace drv = uikit::testing;
using oxla_download::test::Pattern;
using oxla_download::test::PumpUntil;
using oxla_testing::kDefaultWaitBound;

// What the page asked the user, and the answers it gets (0 when none is left).
struct Questions {
    std::vector<std::pair<bool, std::wstring>> asked;
    std::vector<UINT> answers;
    std::function<void()> whileAsking;  // what happens while the box is open
};

class ClassWindow : public page_testing::PageTestWindow<CMyDownUI> {
public:
    ClassWindow() : PageTestWindow(L"MyDownTestWnd", L"MyDownUI", L"ui_downs") {}

    CMyDownUI* MakePage() override {
        if (realBox)
            return new CMyDownUI(GetHWND(), &GetPaintManager());
        return new CMyDownUI(GetHWND(), &GetPaintManager(),
                             [this](bool checkBox, const std::wstring& text, int) -> UINT {
                                 questions.asked.emplace_back(checkBox, text);
                                 if (questions.whileAsking)
                                     questions.whileAsking();
                                 if (questions.answers.empty())
                                     return 0;
                                 const UINT answer = questions.answers.front();
                                 questions.answers.erase(questions.answers.begin());
                                 return answer;
                             });
    }
    // As the class window hands the queue's messages to the page and back to the queue.
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                bool& handled) override {
        handled = true;
        switch (message) {
            case WM_DOWN_STARTED:
                page->OnDownStartedHandle(*reinterpret_cast<const DownloadRecord*>(lParam));
                return 0;
            case WM_DOWN_PROGRESS: {
                const std::string uid = *reinterpret_cast<const std::string*>(wParam);
                if (lParam == -1)
                    down_page::StoreStoppedDownload(uid);
                page->OnDownProgressHandle(static_cast<int>(lParam), uid);
                return 0;
            }
            case WM_DOWN_END: {
                const std::string uid = *reinterpret_cast<const std::string*>(wParam);
                ends.emplace_back(uid, lParam);
                page->OnDownEndHandle(uid);
                CDownManager::OnDownTaskEnd(uid);
                return 0;
            }
            case WM_HTTP_RESULT: {
                std::unique_ptr<HttpResultMsg> result = TakeHttpResultMsg(lParam);
                if (result && result->name == "downProgressControl") {
                    page->OnDownProgressHandle(result->intValue, result->data);
                }
                return 0;
            }
            default:
                handled = false;
                return 0;
        }
    }

    bool realBox = false;  // the client's message box instead of the scripted answers
    Questions questions;
    std::vector<std::pair<std::string, LPARAM>> ends;
};

class DownPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(win32::test::UseAsConfigHome(m_dir.Path("home"), m_env));
        ASSERT_TRUE(m_env.Set("XDG_DATA_HOME", m_dir.Path("home")));
        SetProgramFolderForTesting(UTF8ToUTF16(m_dir.Path("program") + "/"));
        MakeFile("program/ruzurizo/TrelixPlayer.exe", "player", true);
        MakeFile("program/ccrplayer/ccrplayer.exe", "player", true);
        std::filesystem::create_directories(Folder());
        CDbManager::GetInstance()->ResetForTesting();  // this test's own database
        CDbManager::GetInstance()->SetUser(m_dir.Path("data"), "1001");
        CDbManager::GetInstance()->SaveDownloadPath(Folder());
        CRegeditManager::GetInstance()->SetRegDownLoadValue(Folder());
        oxla_download::TransferSettings settings;
        settings.lowSpeedTimeSeconds = 0;
        settings.connectTimeoutSeconds = 10;
        oxla_download::SetTransferSettings(settings);
        std::string error;
        ASSERT_TRUE(m_server.Start(&error)) << error;

        ASSERT_TRUE(m_window.Open());
        CDownManager::SetClassWindow(m_window.GetHWND());
        drv::Pump();
    }
    void TearDown() override {
        m_server.Stop();
        m_window.Close();
    }

    std::string Folder() const { return m_dir.Path("dl") + "/"; }
    std::string MakeFile(const std::string& name, const std::string& content,
                         bool executable = false) {
        const std::string path = m_dir.Path(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        if (executable)
            std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    // A stored download; a finished one named `name` lives at dl/<name>.
    DownloadRecord Store(const std::string& uid, const std::string& name, int status,
                         const std::string& time = "2026-12-1 8:00:00") {
        DownloadRecord record;
        record.uid = uid;
        record.fileName = name;
        record.filePath = Folder() + name;
        record.fileTime = time;
        record.fileStatus = status;
        record.totleSize = status == 1 ? 4 : 0;
        CDbManager::GetInstance()->SaveDownloadRecord(record);
        return record;
    }

    uikit::CControlUI* Find(const wchar_t* name) { return m_window.Find(name); }
    uikit::CListUI* List(const wchar_t* name) { return dynamic_cast<uikit::CListUI*>(Find(name)); }
    uikit::CControlUI* In(uikit::CControlUI* row, const wchar_t* name) {
        return m_window.GetPaintManager().FindSubControlByName(row, name);
    }
    // The uids of a finished list's rows, top first.
    std::vector<std::string> FinishedUids(const wchar_t* list) {
        std::vector<std::string> uids;
        uikit::CListUI* rows = List(list);
        for (int i = 0; rows != nullptr && i < rows->GetCount(); ++i) {
            if (const auto* view = m_window.page->FinishedRowOf(rows->GetItemAt(i))) {
                uids.push_back(view->uid);
            }
        }
        return uids;
    }
    uikit::CControlUI* MoreRow() {
        uikit::CListUI* list = List(L"list_down_loadeds");
        uikit::CControlUI* last =
            list->GetCount() > 0 ? list->GetItemAt(list->GetCount() - 1) : nullptr;
        return last != nullptr && last->GetName() == L"hor_down_more" ? last : nullptr;
    }
    // The kit's own notification road: the paint manager hands it to every notifier.
    void Send(uikit::CControlUI* control, const wchar_t* type) {
        ASSERT_NE(control, nullptr) << UTF16ToUTF8(type);
        m_window.GetPaintManager().SendNotify(control, type);
    }
    // The user's road to the finished list: the tab opens on the unfinished one (the class
    // window selects it), then the finished option is clicked.
    void ShowFinished() {
        m_window.page->SelectDownloadingOption();
        Select(L"opn_down_loaded");
    }
    void Select(const wchar_t* option) {
        auto* opt = dynamic_cast<uikit::COptionUI*>(Find(option));
        ASSERT_NE(opt, nullptr);
        opt->Selected(true, true);
        drv::Pump();
    }
    uikit::CControlUI* FinishedButton(const std::string& uid, const wchar_t* button,
                                      const wchar_t* list = L"list_down_loadeds") {
        uikit::CListUI* rows = List(list);
        for (int i = 0; i < rows->GetCount(); ++i) {
            const auto* view = m_window.page->FinishedRowOf(rows->GetItemAt(i));
            if (view != nullptr && view->uid == uid)
                return In(rows->GetItemAt(i), button);
        }
        return nullptr;
    }
    bool Visible(uikit::CControlUI* row, const wchar_t* name) {
        uikit::CControlUI* control = In(row, name);
        return control != nullptr && control->IsVisible();
    }
    std::vector<win32::LaunchCommand> Launches() { return m_launcher->Commands(); }

    oxla_testing::TempDir m_dir{"oxla_down_page"};
    oxla_testing::ScopedEnvironment m_env;  // HOME, XDG_CONFIG_HOME, XDG_DATA_HOME
    win32::ScopedRecordingLauncher m_launcher;  // before any thread starts
    oxla_standin::StandinServer m_server{oxla_standin::StandinOptions{}};
    ClassWindow m_window;
};

TEST_F(DownPageTest, MoreRowAppearsForAFullFirstPageOnlyAndHidesOnAShortPage) {
    for (int total : {11, 12, 25}) {
        for (int i = 0; i < total; ++i) {
            Store("f" + std::to_string(total) + "-" + std::to_string(i), "f.pdf", 1,
                  "2026-11-" + std::to_string(i + 1) + " 8:00:00");
        }
        EXPECT_EQ(m_window.page->LoadDownloadedList(false), std::min(total, 12)) << total;
        const std::vector<std::string> shown = FinishedUids(L"list_down_loadeds");
        ASSERT_EQ(shown.size(), static_cast<size_t>(std::min(total, 12))) << total;
        EXPECT_EQ(shown.front(), "f" + std::to_string(total) + "-" + std::to_string(total - 1))
            << "newest first";
        if (total == 11) {
            EXPECT_EQ(MoreRow(), nullptr);
        } else {
            ASSERT_NE(MoreRow(), nullptr) << total;
            EXPECT_TRUE(MoreRow()->IsVisible());
            for (int page = 1; MoreRow()->IsVisible() && page < 5; ++page) {
                Send(In(MoreRow(), L"btn_down_more"), L"click");
            }
            EXPECT_FALSE(MoreRow()->IsVisible()) << total;
            EXPECT_EQ(FinishedUids(L"list_down_loadeds").size(), static_cast<size_t>(total));
        }
        for (int i = 0; i < total; ++i) {
            CDbManager::GetInstance()->DeleteDownloadRecord("f" + std::to_string(total) + "-" +
                                                            std::to_string(i));
        }
    }
    EXPECT_EQ(m_window.page->LoadDownloadedList(false), 0);
    EXPECT_TRUE(Find(L"tip_nodata_loaded")->IsVisible());
    EXPECT_FALSE(List(L"list_down_loadeds")->IsVisible());
}

// Regression: a task finishing while the first page is shown goes to the top and shifts the
// database's pages by one; the next page then repeated the row that had moved across.
TEST_F(DownPageTest, NextPageAfterAFinishedTaskRepeatsNoRow) {
    for (int i = 1; i <= 13; ++i) {
        Store("r" + std::to_string(i), "r.pdf", 1, "2026-11-" + std::to_string(i) + " 8:00:00");
    }
    ShowFinished();
    ASSERT_EQ(FinishedUids(L"list_down_loadeds").size(), 12u);
    Store("r14", "r.pdf", 1, "2026-12-1 8:00:00");
    m_window.page->OnDownEndHandle("r14");
    Send(In(MoreRow(), L"btn_down_more"), L"click");
    std::vector<std::string> expected;
    for (int i = 14; i >= 1; --i)
        expected.push_back("r" + std::to_string(i));
    EXPECT_EQ(FinishedUids(L"list_down_loadeds"), expected);
    EXPECT_FALSE(MoreRow()->IsVisible());
}

TEST_F(DownPageTest, SearchShowsMatchesAndAnEmptyOrFruitlessSearchTheWholeList) {
    Store("u-math", "数学 第1课.mp4", 1, "2026-11-1 8:00:00");
    Store("u-eng", "English 2.pdf", 1, "2026-11-2 8:00:00");
    Store("u-open", "数学 第2课.mp4", 0);
    ShowFinished();
    auto* edit = Find(L"edt_search");
    edit->SetText(L"数学");
    Send(edit, L"textchanged");
    EXPECT_TRUE(List(L"list_down_search")->IsVisible());
    EXPECT_FALSE(List(L"list_down_loadeds")->IsVisible());
    EXPECT_EQ(FinishedUids(L"list_down_search"), std::vector<std::string>{"u-math"});
    for (const wchar_t* text : {L"", L"化学"}) {
        edit->SetText(text);
        Send(edit, L"textchanged");
        EXPECT_FALSE(List(L"list_down_search")->IsVisible()) << UTF16ToUTF8(text);
        EXPECT_TRUE(List(L"list_down_loadeds")->IsVisible());
        EXPECT_EQ(FinishedUids(L"list_down_loadeds"),
                  (std::vector<std::string>{"u-eng", "u-math"}));
    }
}

TEST_F(DownPageTest, ProgressShowsBeginForMinusOneAndPauseOtherwiseShortUidsIgnored) {
    Store("uid-a", "a.bin", 0);
    Store("abc", "short.bin", 0);
    m_window.page->SelectDownloadingOption();
    drv::Pump();
    EXPECT_EQ(dynamic_cast<uikit::CTabLayoutUI*>(Find(L"tab_down_libs"))->GetCurSel(), 1);
    uikit::CControlUI* row = m_window.page->UnfinishedRowOf("uid-a");
    uikit::CControlUI* shortRow = m_window.page->UnfinishedRowOf("abc");
    ASSERT_NE(row, nullptr);
    ASSERT_NE(shortRow, nullptr);
    EXPECT_TRUE(Visible(row, L"btn_down_begin"));  // in no queue: it can be begun
    EXPECT_EQ(In(row, L"lab_down_size")->GetText(), L"( - )");
    const struct {
        int percent;
        bool begin;
        const wchar_t* label;
    } steps[] = {{0, false, L"0%"}, {42, false, L"42%"}, {-1, true, L"42%"}, {100, false, L"100%"}};
    for (const auto& step : steps) {
        m_window.page->OnDownProgressHandle(step.percent, "uid-a");
        EXPECT_EQ(Visible(row, L"btn_down_begin"), step.begin) << step.percent;
        EXPECT_EQ(Visible(row, L"btn_down_pause"), !step.begin) << step.percent;
        EXPECT_EQ(In(row, L"lab_down_progress")->GetText(), step.label);
    }
    EXPECT_EQ(dynamic_cast<uikit::CProgressUI*>(In(row, L"pro_down_progress"))->GetValue(), 100);
    // Through the class window as a result, as the page's progress sink sends it.
    m_window.page->OnDownProgress("uid-a", 7, 0);
    EXPECT_EQ(In(row, L"lab_down_progress")->GetText(), L"7%");
    m_window.page->OnDownProgressHandle(55, "abc");
    EXPECT_EQ(In(shortRow, L"lab_down_progress")->GetText(), L"0%");
    EXPECT_TRUE(Visible(shortRow, L"btn_down_begin"));

    // Regression: a report for a uid without a row (a task queued before its start) left an
    // empty entry in the row map, and the task's start then found "a row" and added none.
    m_window.page->OnDownProgressHandle(0, "uid-late");
    DownloadRecord late = Store("uid-late", "late.bin", -1);
    m_window.page->OnDownStartedHandle(late);
    m_window.page->OnDownStartedHandle(late);
    EXPECT_NE(m_window.page->UnfinishedRowOf("uid-late"), nullptr);
    EXPECT_EQ(List(L"list_down_loading")->GetCount(), 3);
}

TEST_F(DownPageTest, StartedTaskLeavesTheFinishedAndSearchListsAndGetsOneRow) {
    const DownloadRecord again = Store("uid-again", "again.mp4", 1);
    Store("uid-keep", "keep.mp4", 1);
    ShowFinished();
    m_window.page->SearchDownloaded("again");
    ASSERT_EQ(FinishedUids(L"list_down_search"), std::vector<std::string>{"uid-again"});
    m_window.page->LoadDownloadingList();
    m_window.page->OnDownStartedHandle(again);
    EXPECT_EQ(FinishedUids(L"list_down_loadeds"), std::vector<std::string>{"uid-keep"});
    EXPECT_TRUE(FinishedUids(L"list_down_search").empty());
    EXPECT_FALSE(List(L"list_down_search")->IsVisible());
    EXPECT_EQ(List(L"list_down_loading")->GetCount(), 1);
    EXPECT_NE(m_window.page->UnfinishedRowOf("uid-again"), nullptr);
}

// The real queue: a task's row appears on its start, shows its progress, and moves to the top
// of the finished list when it ends; pausing and beginning go through the queue.
TEST_F(DownPageTest, RowsMoveOnStartAndOnFinishThroughTheQueue) {
    Store("uid-old", "old.pdf", 1, "2026-1-1 8:00:00");
    ShowFinished();
    m_window.page->SelectDownloadingOption();
    drv::Pump();
    EXPECT_TRUE(Find(L"tip_nodata_loading")->IsVisible());
    const std::string source = Pattern(200 * 1024);
    m_server.AddFile("/files/lesson.mp4", source);
    oxla_standin::PathBehaviour hold;
    hold.stall = true;
    hold.stall_at_byte = 32 * 1024;
    m_server.SetBehaviour("/files/lesson.mp4", hold);
    const int64_t scheduleId = 3;
    const int standard = 1;
    CDownManager::AddDownTask(L"lesson.mp4", L"uid-new",
                              UTF8ToUTF16(m_server.Url("/files/lesson.mp4")), L"s", L"l",
                              &scheduleId, &standard, 0, 1, "");
    uikit::CControlUI* row = m_window.page->UnfinishedRowOf("uid-new");
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(Find(L"tip_nodata_loading")->IsVisible());
    EXPECT_TRUE(Visible(row, L"btn_down_pause"));
    ASSERT_TRUE(PumpUntil(
        [&] {
            return m_server.WaitForStalled("/files/lesson.mp4", 1, std::chrono::milliseconds(0));
        },
        "the held transfer"));

    Send(In(row, L"btn_down_pause"), L"click");
    EXPECT_TRUE(Visible(row, L"btn_down_begin"));
    EXPECT_EQ(CDownManager::GetDownTaskState("uid-new"), -1);
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadRecord("uid-new").fileStatus, 0);
    ASSERT_TRUE(PumpUntil([] { return CDownManager::WorkerCountForTesting() == 0; },
                          "the paused transfer to stop"));

    m_server.ReleaseStall("/files/lesson.mp4");
    Send(In(row, L"btn_down_begin"), L"click");
    ASSERT_TRUE(PumpUntil([&] { return m_window.page->UnfinishedRowOf("uid-new") == nullptr; },
                          "the resumed download to end"));
    EXPECT_EQ(List(L"list_down_loading")->GetCount(), 0);
    EXPECT_TRUE(Find(L"tip_nodata_loading")->IsVisible());
    EXPECT_EQ(FinishedUids(L"list_down_loadeds"), (std::vector<std::string>{"uid-new", "uid-old"}));
    EXPECT_TRUE(oxla_testing::ReadFileOrEmpty(Folder() + "lesson.mp4") == source);
}

// Regression: a download the server refused sat at 0 % in silence. Its row now says why it
// failed and gives 开始 back; 开始 against a mended server clears the text and finishes.
TEST_F(DownPageTest, AFailedDownloadSaysWhyInItsRowAndBeginsAgain) {
    m_window.page->SelectDownloadingOption();
    drv::Pump();
    const std::string source = Pattern(64 * 1024);
    m_server.AddFile("/files/gone.pdf", source);
    oxla_standin::PathBehaviour missing;
    missing.reply = oxla_standin::ReplyOverride::kNotFound;
    m_server.SetBehaviour("/files/gone.pdf", missing);
    const int64_t scheduleId = 3;
    const int standard = 1;
    CDownManager::AddDownTask(L"gone.pdf", L"uid-gone",
                              UTF8ToUTF16(m_server.Url("/files/gone.pdf")), L"s", L"l", &scheduleId,
                              &standard, 0, 1, "");
    uikit::CControlUI* row = m_window.page->UnfinishedRowOf("uid-gone");
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return Visible(row, L"btn_down_begin"); }, "the failure"));
    EXPECT_FALSE(Visible(row, L"btn_down_pause"));
    ASSERT_TRUE(Visible(row, L"lab_down_error"));
    EXPECT_EQ(In(row, L"lab_down_error")->GetText(), L"下载失败：服务器错误 404");
    EXPECT_EQ(In(row, L"lab_down_error")->GetToolTip(), L"下载失败：服务器错误 404");
    // The reason takes the progress bar's place, so 开始 and 删除 stay in the row.
    EXPECT_FALSE(Visible(row, L"hor_down_progress"));
    EXPECT_TRUE(Visible(row, L"btn_down_close"));
    // Nothing came: no empty file is left in the download folder.
    EXPECT_FALSE(std::filesystem::exists(Folder() + "gone.pdf"));

    m_server.SetBehaviour("/files/gone.pdf", oxla_standin::PathBehaviour());
    Send(In(row, L"btn_down_begin"), L"click");
    EXPECT_FALSE(Visible(row, L"lab_down_error"));
    EXPECT_TRUE(Visible(row, L"hor_down_progress"));
    ASSERT_TRUE(PumpUntil([&] { return m_window.page->UnfinishedRowOf("uid-gone") == nullptr; },
                          "the download begun again to end"));
    EXPECT_TRUE(oxla_testing::ReadFileOrEmpty(Folder() + "gone.pdf") == source);
}

// Regression: beginning a paused task whose file is already whole ends it inside the queue's
// call (its row is removed there); the begin handler then changed the freed row.
TEST_F(DownPageTest, BeginOnATaskWhoseFileIsWholeMovesItToTheFinishedList) {
    const std::string source = Pattern(5000);
    m_server.AddFile("/files/whole.pdf", source);
    DownloadRecord stored = Store("uid-whole", "whole.pdf", 0);
    stored.fileUrl = m_server.Url("/files/whole.pdf");
    stored.totleSize = 5000;
    CDbManager::GetInstance()->SaveDownloadRecord(stored);
    MakeFile("dl/whole.pdf", source);
    m_window.page->SelectDownloadingOption();
    uikit::CControlUI* row = m_window.page->UnfinishedRowOf("uid-whole");
    ASSERT_NE(row, nullptr);
    Send(In(row, L"btn_down_begin"), L"click");
    EXPECT_EQ(m_window.ends,
              (std::vector<std::pair<std::string, LPARAM>>{{"uid-whole", DOWN_END_FINISHED}}));
    EXPECT_EQ(m_window.page->UnfinishedRowOf("uid-whole"), nullptr);
    EXPECT_EQ(List(L"list_down_loading")->GetCount(), 0);
    EXPECT_EQ(FinishedUids(L"list_down_loadeds"), std::vector<std::string>{"uid-whole"});
}

// Regression: a removal's late -1 (the transfer reports its stop after the record was deleted)
// stored the record again, and the next rebuild showed the removed task as a ghost row.
TEST_F(DownPageTest, RemovingTasksDeletesTheirFilesAndRecordsAndLeavesNoGhostRows) {
    m_server.AddFile("/files/run.bin", Pattern(200 * 1024));
    oxla_standin::PathBehaviour hold;
    hold.stall = true;
    hold.stall_at_byte = 32 * 1024;
    m_server.SetBehaviour("/files/run.bin", hold);
    Store("uid-paused", "paused.bin", 0);
    const std::string partial = MakeFile("dl/paused.bin", "half");
    m_window.page->SelectDownloadingOption();
    const int64_t scheduleId = 0;
    const int standard = 0;
    CDownManager::AddDownTask(L"run.bin", L"uid-run", UTF8ToUTF16(m_server.Url("/files/run.bin")),
                              L"", L"", &scheduleId, &standard, 0, 1, "");
    ASSERT_TRUE(PumpUntil(
        [&] { return m_server.WaitForStalled("/files/run.bin", 1, std::chrono::milliseconds(0)); },
        "the held transfer"));
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(Folder() + "run.bin"); },
                          "the running file's first bytes"));
    ASSERT_EQ(List(L"list_down_loading")->GetCount(), 2);

    m_window.questions.answers = {0, 1, 1};
    Send(In(m_window.page->UnfinishedRowOf("uid-run"), L"btn_down_close"), L"click");
    EXPECT_NE(m_window.page->UnfinishedRowOf("uid-run"), nullptr) << "cancelled: kept";
    for (const char* uid : {"uid-run", "uid-paused"}) {
        Send(In(m_window.page->UnfinishedRowOf(uid), L"btn_down_close"), L"click");
        EXPECT_EQ(m_window.page->UnfinishedRowOf(uid), nullptr) << uid;
    }
    ASSERT_EQ(m_window.questions.asked.size(), 3u);
    EXPECT_EQ(m_window.questions.asked[0],
              std::make_pair(false, std::wstring(L"您确定要删除此任务吗？")));
    EXPECT_EQ(List(L"list_down_loading")->GetCount(), 0);
    EXPECT_TRUE(Find(L"tip_nodata_loading")->IsVisible());
    m_server.ReleaseStall("/files/run.bin");
    ASSERT_TRUE(PumpUntil([] { return CDownManager::WorkerCountForTesting() == 0; },
                          "the removed transfer to end"));
    // The removal ends the task twice (at once, and when its transfer has stopped).
    EXPECT_EQ(std::count(m_window.ends.begin(), m_window.ends.end(),
                         std::make_pair(std::string("uid-run"), LPARAM{DOWN_END_REMOVED})),
              2);
    // The late reports, as a stopping transfer sends them.
    for (const std::string uid : {"uid-run", "uid-paused"}) {
        SendMessageW(m_window.GetHWND(), WM_DOWN_PROGRESS, reinterpret_cast<WPARAM>(&uid), -1);
        EXPECT_TRUE(CDbManager::GetInstance()->GetDownloadRecord(uid).uid.empty()) << uid;
    }
    EXPECT_FALSE(std::filesystem::exists(partial));
    EXPECT_FALSE(std::filesystem::exists(Folder() + "run.bin"));
    EXPECT_EQ(m_window.page->LoadDownloadingList(), 0);
}

// Regression: a task that finished while its delete question was open was removed anyway
// after the answer: its finished row stayed, but its record was gone.
TEST_F(DownPageTest, TaskFinishedWhileItsDeleteQuestionIsOpenKeepsItsRecord) {
    DownloadRecord record = Store("uid-race", "race.pdf", 0);
    const std::string file = MakeFile("dl/race.pdf", "whole");
    m_window.page->SelectDownloadingOption();
    m_window.questions.answers = {1};
    m_window.questions.whileAsking = [&] {
        record.fileStatus = 1;
        CDbManager::GetInstance()->SaveDownloadRecord(record);
        const std::string uid = record.uid;
        SendMessageW(m_window.GetHWND(), WM_DOWN_END, reinterpret_cast<WPARAM>(&uid),
                     DOWN_END_FINISHED);
    };
    Send(In(m_window.page->UnfinishedRowOf("uid-race"), L"btn_down_close"), L"click");
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadRecord("uid-race").fileStatus, 1);
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(FinishedUids(L"list_down_loadeds"), std::vector<std::string>{"uid-race"});
}

// Regression: a finished file downloaded again while its delete question was open lost its
// record (and with the check box its file) although its row had already left the list.
TEST_F(DownPageTest, FileRestartedWhileItsDeleteQuestionIsOpenIsNotDeleted) {
    DownloadRecord record = Store("uid-again", "again.pdf", 1);
    const std::string file = MakeFile("dl/again.pdf", "part");
    ShowFinished();
    m_window.questions.answers = {2};
    m_window.questions.whileAsking = [&] {
        record.fileStatus = 0;
        CDbManager::GetInstance()->SaveDownloadRecord(record);
        SendMessageW(m_window.GetHWND(), WM_DOWN_STARTED, 0, reinterpret_cast<LPARAM>(&record));
    };
    Send(FinishedButton("uid-again", L"btn_down_delete"), L"click");
    EXPECT_FALSE(CDbManager::GetInstance()->GetDownloadRecord("uid-again").uid.empty());
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_NE(m_window.page->UnfinishedRowOf("uid-again"), nullptr);
}

TEST_F(DownPageTest, DeletingAFinishedRowDeletesTheFileOnlyWithTheCheckBox) {
    const struct {
        UINT answer;
        bool rowGone, fileKept, recordKept;
    } cases[] = {{0, false, true, true}, {1, true, true, false}, {2, true, false, false}};
    for (const auto& c : cases) {
        const std::string uid = "uid-del-" + std::to_string(c.answer);
        const std::string name = "del" + std::to_string(c.answer) + ".pdf";
        Store(uid, name, 1);
        const std::string file = MakeFile("dl/" + name, "data");
        ShowFinished();
        m_window.questions.answers = {c.answer};
        Send(FinishedButton(uid, L"btn_down_delete"), L"click");
        EXPECT_EQ(m_window.questions.asked.back(),
                  std::make_pair(true, std::wstring(L"您确定要删除此项吗？")));
        EXPECT_EQ(FinishedUids(L"list_down_loadeds").empty(), c.rowGone) << c.answer;
        EXPECT_EQ(std::filesystem::exists(file), c.fileKept) << c.answer;
        EXPECT_EQ(CDbManager::GetInstance()->GetDownloadRecord(uid).uid.empty(), !c.recordKept);
        EXPECT_EQ(Find(L"tip_nodata_loaded")->IsVisible(), c.rowGone) << c.answer;
        CDbManager::GetInstance()->DeleteDownloadRecord(uid);
    }
    // From the search list: the row goes from both lists, and the emptied search gives way.
    Store("uid-s1", "search me.pdf", 1);
    Store("uid-s2", "other.pdf", 1);
    ShowFinished();
    Find(L"edt_search")->SetText(L"search");
    m_window.page->SearchDownloaded("search");
    m_window.questions.answers = {1};
    Send(FinishedButton("uid-s1", L"btn_down_delete", L"list_down_search"), L"click");
    EXPECT_FALSE(List(L"list_down_search")->IsVisible());
    EXPECT_TRUE(List(L"list_down_loadeds")->IsVisible());
    EXPECT_EQ(Find(L"edt_search")->GetText(), L"");
    EXPECT_EQ(FinishedUids(L"list_down_loadeds"), std::vector<std::string>{"uid-s2"});
}

TEST_F(DownPageTest, FilesOpenByExtensionAndAMissingOneShowsAMessage) {
    const std::string gr = MakeFile("dl/lesson 1.gr", "gr");
    const std::string ccr = MakeFile("dl/other.ccr", "ccr");
    const std::string pdf = MakeFile("dl/notes.pdf", "pdf");
    MakeFile("dl/tool.sh", "#!/bin/sh\n", true);
    for (const char* name : {"lesson 1.gr", "other.ccr", "notes.pdf", "tool.sh", "gone.mp4"}) {
        Store(std::string("uid-") + name, name, 1);
    }
    ShowFinished();
    for (const char* name : {"lesson 1.gr", "other.ccr", "notes.pdf", "tool.sh", "gone.mp4"}) {
        Send(FinishedButton(std::string("uid-") + name, L"btn_down_file"), L"click");
    }
    const std::vector<win32::LaunchCommand> launches = Launches();
    ASSERT_EQ(launches.size(), 4u);
    EXPECT_EQ(launches[0].program, m_dir.Path("program/ruzurizo/TrelixPlayer.exe"));
    EXPECT_EQ(launches[0].argv, (std::vector<std::string>{launches[0].program, gr}));
    EXPECT_EQ(launches[1].program, m_dir.Path("program/ccrplayer/ccrplayer.exe"));
    EXPECT_EQ(launches[1].argv, (std::vector<std::string>{launches[1].program, "file=" + ccr}));
    EXPECT_EQ(launches[2].argv, (std::vector<std::string>{"xdg-open", pdf}));
    EXPECT_EQ(launches[3].argv, (std::vector<std::string>{"xdg-open", Folder()}))
        << "a program is never run: its folder opens";
    ASSERT_EQ(m_window.questions.asked.size(), 1u);
    EXPECT_EQ(m_window.questions.asked[0],
              std::make_pair(false, std::wstring(L"文件已删除或移动位置!")));

    // The folder button and a double click on the row.
    Send(FinishedButton("uid-notes.pdf", L"btn_down_dict"), L"click");
    std::filesystem::remove_all(Folder());
    Send(FinishedButton("uid-notes.pdf", L"btn_down_dict"), L"click");  // missing: nothing
    Send(FinishedButton("uid-lesson 1.gr", L"btn_down_file")->GetParent(), L"itemactivate");
    EXPECT_EQ(Launches().size(), 5u);
    EXPECT_EQ(Launches()[4].argv, (std::vector<std::string>{"xdg-open", Folder()}));
    EXPECT_EQ(m_window.questions.asked.size(), 2u) << "the row's file is gone too";
}

// Without the players beside the program, 打开 on a recording says so instead of doing nothing.
TEST_F(DownPageTest, RecordingWithoutItsPlayerShowsAMessage) {
    std::filesystem::remove_all(m_dir.Path("program/ruzurizo"));
    std::filesystem::remove_all(m_dir.Path("program/ccrplayer"));
    MakeFile("dl/lesson.gr", "gr");
    MakeFile("dl/other.ccr", "ccr");
    Store("uid-lesson.gr", "lesson.gr", 1);
    Store("uid-other.ccr", "other.ccr", 1);
    ShowFinished();
    Send(FinishedButton("uid-lesson.gr", L"btn_down_file"), L"click");
    Send(FinishedButton("uid-other.ccr", L"btn_down_file"), L"click");
    EXPECT_TRUE(Launches().empty());
    const auto told = std::make_pair(false, std::wstring(L"找不到播放器，无法播放此回放"));
    EXPECT_EQ(m_window.questions.asked, (std::vector<std::pair<bool, std::wstring>>{told, told}));
}

// A soak saw a finished download missing from 已下载 at the first visit of the page and there
// at the second. The end reaches the page at every point of a person's road to 已下载: the row
// is there at the first visit whatever the page showed when the end came.
TEST_F(DownPageTest, AFinishedDownloadIsOnTheFinishedListAtTheFirstVisitWhenTheEndCame) {
    enum class Shown { kNeverVisited, kOtherTab, kUnfinishedList, kFinishedList, kSearch };
    const struct {
        const char* name;
        Shown shown;
    } cases[] = {
        {"on another tab, the page never visited", Shown::kNeverVisited},
        {"on another tab after a visit to 已下载", Shown::kOtherTab},
        {"with 下载中 shown", Shown::kUnfinishedList},
        {"with 已下载 shown", Shown::kFinishedList},
        {"with a search of 已下载 shown", Shown::kSearch},
    };
    // Older rows than fill a page: the new row comes on top of a paged list.
    for (int i = 0; i < down_page::kFinishedPageSize + 2; ++i) {
        Store("uid-old" + std::to_string(i), "old" + std::to_string(i) + ".pdf", 1,
              "2026-1-1 8:00:" + std::to_string(10 + i));
    }
    const std::string source = Pattern(64 * 1024);
    oxla_standin::PathBehaviour hold;
    hold.stall = true;
    hold.stall_at_byte = 16 * 1024;
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same lesson each round, as a person downloads and deletes it again and again.
        const std::string uid = "uid-demo", name = "demo.mp4";
        const std::string path = "/files/demo" + std::to_string(++round) + ".mp4";
        m_server.AddFile(path, source);
        m_server.SetBehaviour(path, hold);
        if (c.shown != Shown::kNeverVisited)
            ShowFinished();
        if (c.shown == Shown::kSearch)
            m_window.page->SearchDownloaded("old1");
        if (c.shown == Shown::kUnfinishedList)
            m_window.page->SelectDownloadingOption();
        const int64_t scheduleId = 3;
        const int standard = 1;
        CDownManager::AddDownTask(UTF8ToUTF16(name), UTF8ToUTF16(uid),
                                  UTF8ToUTF16(m_server.Url(path)), L"s", L"l", &scheduleId,
                                  &standard, 0, 1, "");
        ASSERT_TRUE(PumpUntil(
            [&] { return m_server.WaitForStalled(path, 1, std::chrono::milliseconds(0)); },
            "the held transfer"));
        const bool otherTab = c.shown == Shown::kNeverVisited || c.shown == Shown::kOtherTab;
        m_window.page->SetVisible(!otherTab);
        m_server.ReleaseStall(path);
        ASSERT_TRUE(PumpUntil(
            [&] { return CDbManager::GetInstance()->GetDownloadRecord(uid).fileStatus == 1 &&
                         m_window.page->UnfinishedRowOf(uid) == nullptr; },
            "the download to end"));
        m_window.page->SetVisible(true);
        if (c.shown == Shown::kFinishedList) {
            // Seen at once, without a visit.
            EXPECT_EQ(FinishedUids(L"list_down_loadeds").front(), uid);
        }
        if (c.shown == Shown::kSearch)
            m_window.page->SearchDownloaded("");
        else
            ShowFinished();  // the first visit after the end
        const std::vector<std::string> shown = FinishedUids(L"list_down_loadeds");
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.front(), uid);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), uid), 1);
        EXPECT_TRUE(List(L"list_down_loadeds")->IsVisible());
        // The next page adds the older rows and repeats none.
        Send(Find(L"btn_down_more"), L"click");
        const std::vector<std::string> all = FinishedUids(L"list_down_loadeds");
        EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size());
        EXPECT_EQ(all.size(), static_cast<size_t>(down_page::kFinishedPageSize + 3));
        // Deleted with its file, as the round ends.
        m_window.questions.answers = {2};
        Send(FinishedButton(uid, L"btn_down_delete"), L"click");
        EXPECT_TRUE(CDbManager::GetInstance()->GetDownloadRecord(uid).uid.empty());
        EXPECT_FALSE(std::filesystem::exists(Folder() + name));
    }
}

// The end of a download that finished before any downloads page was made (no class window to
// tell): the page made afterwards lists it at the first visit.
TEST_F(DownPageTest, ADownloadThatEndedBeforeThePageWasMadeIsListedAtItsFirstVisit) {
    m_server.AddFile("/files/early.mp4", Pattern(64 * 1024));
    CDownManager::SetClassWindow(nullptr);
    const int64_t scheduleId = 3;
    const int standard = 1;
    CDownManager::AddDownTask(L"early.mp4", L"uid-early",
                              UTF8ToUTF16(m_server.Url("/files/early.mp4")), L"s", L"l",
                              &scheduleId, &standard, 0, 1, "");
    ASSERT_TRUE(PumpUntil(
        [] { return CDbManager::GetInstance()->GetDownloadRecord("uid-early").fileStatus == 1 &&
                    CDownManager::WorkerCountForTesting() == 0; },
        "the download to end"));
    ClassWindow later;
    ASSERT_TRUE(later.Open());
    CDownManager::SetClassWindow(later.GetHWND());
    drv::Pump();
    later.page->SelectDownloadingOption();
    auto* finished = dynamic_cast<uikit::COptionUI*>(later.Find(L"opn_down_loaded"));
    ASSERT_NE(finished, nullptr);
    finished->Selected(true, true);
    drv::Pump();
    auto* list = dynamic_cast<uikit::CListUI*>(later.Find(L"list_down_loadeds"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 1);
    ASSERT_NE(later.page->FinishedRowOf(list->GetItemAt(0)), nullptr);
    EXPECT_EQ(later.page->FinishedRowOf(list->GetItemAt(0))->uid, "uid-early");
    CDownManager::SetClassWindow(m_window.GetHWND());
    later.Close();
}

// The client's own message box: the delete question shows its check box, and ticking it
// deletes the file with the row.
class DownPageMessageBoxTest : public DownPageTest {
protected:
    DownPageMessageBoxTest() { m_window.realBox = true; }
};

TEST_F(DownPageMessageBoxTest, TickedCheckBoxDeletesTheFileWithTheRow) {
    Store("uid-box", "box.pdf", 1);
    const std::string file = MakeFile("dl/box.pdf", "data");
    ShowFinished();
    bool asked = false;
    drv::AnswerModal(L"CMessageBoxWnd", [&](HWND box) {
        asked = true;
        EXPECT_EQ(drv::FindControl(box, L"msg_content")->GetText(), L"您确定要删除此项吗？");
        auto* check = dynamic_cast<uikit::COptionUI*>(drv::FindControl(box, L"chk_del_file"));
        ASSERT_NE(check, nullptr);
        EXPECT_TRUE(check->IsVisible());
        check->Selected(true);
        drv::Click(drv::FindControl(box, L"msg_btn_yes"));
    });
    Send(FinishedButton("uid-box", L"btn_down_delete"), L"click");
    EXPECT_TRUE(asked);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(FinishedUids(L"list_down_loadeds").empty());
    EXPECT_TRUE(CDbManager::GetInstance()->GetDownloadRecord("uid-box").uid.empty());
}

}  // namespace
