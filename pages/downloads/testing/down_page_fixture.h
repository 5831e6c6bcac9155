// Test-only: the downloads page in a kit window built from the client's skin, standing in for
// the class window (it hands the page the download messages as the class window does), over a
// real database file, files in a temporary folder, the real queue against the stand-in on
// 127.0.0.1 and the recording launcher. One test on its thread.
#pragma once

#include "pages/downloads/down_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>

#include "app/base_util.h"
#include "app/client_config.h"
#include "download/testing/down_test_support.h"
#include "ui/dialogs/message_box.h"
#include "app/http_request.h"
#include "pages/tab_pages/testing/page_test_window.h"
#include "app/manager/regedit_manager.h"
#include "uikit/controls.h"
#include "uikit/testing/driver.h"
#include "uikit/uikit.h"
#include "win32/recording_launcher.h"
#include "win32/testing/temp_dir.h"

namespace down_page_test {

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
            case WM_DOWN_CHECKING:
                page->OnDownCheckingHandle(static_cast<int>(lParam),
                                           *reinterpret_cast<const std::string*>(wParam));
                return 0;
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

}  // namespace down_page_test
