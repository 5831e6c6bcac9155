// Opening a finished download from the downloads page: by its type in the right player or the
// desktop's opener, and a file that cannot be opened is told to the person.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pages/downloads/testing/down_page_fixture.h"
#include "ui/dialogs/opener_notice.h"
#include "app/page_open.h"

namespace {

using namespace down_page_test;

TEST_F(DownPageTest, FilesOpenByExtensionAndAMissingOneShowsAMessage) {
    static std::atomic<int64_t> nowMs{0};
    SetOpenerPendingClockForTesting([] {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs.load()));
    });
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

    // The folder button and a double click on the row. The recording launcher starts no opener,
    // so none ends: the folder's open for tool.sh stays pending until its bound has passed.
    nowMs += kOpenerPendingBound.count();
    Send(FinishedButton("uid-notes.pdf", L"btn_down_dict"), L"click");
    SetOpenerPendingClockForTesting(nullptr);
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


// A zip package (the video cloud's lesson) opens with the desktop's opener; when the opener can
// open nothing (it ends unsuccessfully, as xdg-open does without a program for the type), the
// person is told in the window once its end comes back to the window's thread, and so is an
// opener still running at its bound with nothing started under it (it did not answer). A good
// end tells nothing; a missing opener and a file outside the download folders are told at once.
TEST_F(DownPageTest, AFileTheDesktopCannotOpenIsToldInTheWindow) {
    const std::string zip = MakeFile("dl/第2课--回放.ccr.zip", "PK");
    Store("uid-zip", "第2课--回放.ccr.zip", 1);
    ShowFinished();
    const std::wstring noProgram = L"找不到可以打开此文件的程序，无法打开";
    const std::wstring noFolder = L"找不到可以打开文件夹的程序，无法打开";
    const struct {
        const wchar_t* button;
        std::string target;
        int status;  // the opener's end as the reaper tells it
        std::wstring told;
    } cases[] = {
        {L"btn_down_file", zip, 3 << 8, noProgram},
        {L"btn_down_file", zip, SIGTERM, noProgram},
        {L"btn_down_dict", Folder(), 4 << 8, noFolder},
        {L"btn_down_file", zip, 0, L""},
        // Still running at its bound with nothing started under it: it did not answer.
        {L"btn_down_dict", Folder(), win32::kStillRunning, kOpenerNoAnswerText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        m_window.questions.asked.clear();
        Send(FinishedButton("uid-zip", c.button), L"click");
        const win32::LaunchCommand launch = Launches().back();
        EXPECT_EQ(launch.argv, (std::vector<std::string>{"xdg-open", c.target}));
        ASSERT_TRUE(launch.ended);
        EXPECT_EQ(launch.endBoundMs, kOpenerFailureBoundMs);
        std::thread([&] { launch.ended(c.status); }).join();  // as the reaper thread tells it
        if (c.told.empty()) {
            drv::Pump();
            EXPECT_TRUE(m_window.questions.asked.empty());
        } else {
            ASSERT_TRUE(PumpUntil([&] { return !m_window.questions.asked.empty(); },
                                  "the failure told"));
            EXPECT_EQ(m_window.questions.asked,
                      (std::vector<std::pair<bool, std::wstring>>{{false, c.told}}));
        }
    }

    m_window.questions.asked.clear();
    m_launcher->FailWith(ENOENT);  // no opener installed
    Send(FinishedButton("uid-zip", L"btn_down_file"), L"click");
    m_launcher->FailWith(0);
    // A record from before the download folder was changed: its file is not opened.
    MakeFile("elsewhere/old.pdf", "pdf");
    DownloadRecord old = Store("uid-old", "old.pdf", 1, "2026-11-1 8:00:00");
    old.filePath = m_dir.Path("elsewhere/old.pdf");
    CDbManager::GetInstance()->SaveDownloadRecord(old);
    ShowFinished();
    const size_t launches = Launches().size();
    Send(FinishedButton("uid-old", L"btn_down_file"), L"click");
    EXPECT_EQ(Launches().size(), launches);
    EXPECT_EQ(m_window.questions.asked,
              (std::vector<std::pair<bool, std::wstring>>{
                  {false, noProgram}, {false, L"此文件不在下载文件夹中，无法打开"}}));
}

}  // namespace
