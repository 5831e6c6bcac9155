// The downloads page in a kit window built from the client's skin. The window stands in for the
// class window: it hands the page the download messages as the class window does. Records live
// in a real database file, files in a temporary folder, transfers run through the real queue
// against the stand-in on 127.0.0.1, and launches reach the recording launcher.
#include "pages/downloads/testing/down_page_fixture.h"

namespace {

using namespace down_page_test;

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
    // What the download already holds is read back: the row says so, and how far, in its
    // percent's place (the bar keeps the download's share), until the download's percent.
    auto* bar = dynamic_cast<uikit::CProgressUI*>(In(row, L"pro_down_progress"));
    m_window.page->OnDownProgressHandle(30, "uid-a");
    for (const int checked : {0, 37, 100}) {
        const std::string uid = "uid-a";
        SendMessageW(m_window.GetHWND(), WM_DOWN_CHECKING, reinterpret_cast<WPARAM>(&uid),
                     checked);
        EXPECT_EQ(In(row, L"lab_down_progress")->GetText(),
                  L"校验 " + std::to_wstring(checked) + L"%");
        EXPECT_EQ(bar->GetValue(), 30);
        EXPECT_TRUE(Visible(row, L"btn_down_pause"));
    }
    m_window.page->OnDownProgressHandle(31, "uid-a");
    EXPECT_EQ(In(row, L"lab_down_progress")->GetText(), L"31%");
    m_window.page->OnDownProgressHandle(100, "uid-a");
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
