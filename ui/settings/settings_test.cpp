// The settings window over the client's skin in a temporary home: what it shows, where each
// change is stored (the database, the autostart entry, the registry), the folder picker, the
// closing callback; and the program's updater wiring with the real message box.
#include <gtest/gtest.h>

#include <fstream>

#include "app/client_config.h"
#include "client_updater.h"
#include "oxla_testing/bounded_wait.h"
#include "app/service_domains.h"
#include "ui/settings/testing/settings_test_support.h"
#include "tools/standin/standin_server.h"
#include "tools/standin/standin_update.h"
#include "win32/messages.h"
#include "win32/recording_launcher.h"
#include "win32/utf16.h"

namespace {

using oxla_settings_test::Click;
using oxla_settings_test::SettingsHomeTest;
namespace fs = std::filesystem;
namespace kit = uikit::testing;

std::string Registry() {
    return CRegeditManager::GetInstance()->QueryRegStringValue("SOFTWARE\\oxla", "OxlaDownLoad");
}

TEST_F(SettingsHomeTest, OpeningShowsTheStoredSettingsAndWritesNothing) {
    Store(/*winStart=*/true, /*winHide=*/false, /*soundStart=*/false);
    CRegeditManager::GetInstance()->SetAutoRun(true);
    Open();
    EXPECT_TRUE(Option(L"opt_open_startup")->IsSelected());
    EXPECT_FALSE(Option(L"opt_out_")->IsSelected());
    EXPECT_FALSE(Option(L"opt_open_music")->IsSelected());
    EXPECT_TRUE(Option(L"opt_close_music")->IsSelected());
    EXPECT_EQ(kit::FindControl(hwnd_, L"txt_down_path")->GetText(),
              win32::Utf8ToUtf16Lenient(folder_));
    EXPECT_EQ(window_->GetIcon(), 104u);
}

// Scenario: at the first start 开机启动奥啦 was ticked (the database's default) while the desktop
// session had no autostart entry, so the client never started with the session. The box shows
// whether the entry exists, and opening the window writes none.
TEST_F(SettingsHomeTest, StartWithTheSessionIsTickedExactlyWhenTheAutostartEntryExists) {
    for (const bool entry : {false, true, false}) {
        SCOPED_TRACE(entry);
        Store(/*winStart=*/true, /*winHide=*/true, /*soundStart=*/true);
        if (entry) {
            CRegeditManager::GetInstance()->SetAutoRun(true);
        } else {
            fs::remove(AutostartEntry());
        }
        Open();
        EXPECT_EQ(Option(L"opt_open_startup")->IsSelected(), entry);
        EXPECT_EQ(fs::exists(AutostartEntry()), entry) << "opening the window wrote the entry";
        window_.reset();
    }
}

TEST_F(SettingsHomeTest, EachChangeReachesTheDatabaseAndTheAutostartEntry) {
    Store(/*winStart=*/false, /*winHide=*/true, /*soundStart=*/true);
    Open();
    CDbManager* db = CDbManager::GetInstance();

    ASSERT_TRUE(Click(Option(L"opt_open_startup")));
    EXPECT_TRUE(db->GetWinStart());
    const std::string entry = oxla_testing::ReadFileOrEmpty(AutostartEntry());
    EXPECT_NE(entry.find("[Desktop Entry]"), std::string::npos) << entry;
    EXPECT_NE(entry.find("Exec=\"" + fs::read_symlink("/proc/self/exe").string() + "\"\n"),
              std::string::npos)
        << entry;
    ASSERT_TRUE(Click(Option(L"opt_open_startup")));
    EXPECT_FALSE(db->GetWinStart());
    EXPECT_FALSE(fs::exists(AutostartEntry()));

    ASSERT_TRUE(Click(Option(L"opt_out_")));
    EXPECT_FALSE(db->GetWinHide());

    ASSERT_TRUE(Click(Option(L"opt_close_music")));
    EXPECT_FALSE(db->GetSoundStart());
    EXPECT_FALSE(Option(L"opt_open_music")->IsSelected());
    ASSERT_TRUE(Click(Option(L"opt_open_music")));
    EXPECT_TRUE(db->GetSoundStart());
}

TEST_F(SettingsHomeTest, TheChosenFolderIsStoredWithATrailingSeparator) {
    const std::string chosen = home_.Path("my videos");
    struct Case {
        std::optional<std::wstring> answer;
        std::string stored;  // what the registry, the database and the edit then hold
    };
    const Case cases[] = {
        {win32::Utf8ToUtf16Lenient(chosen), chosen + "/"},
        {L"/", "/"},
        {std::nullopt, "/"},  // cancelled: the previous choice stays
    };
    Open();
    for (const Case& c : cases) {
        picker_.answer = c.answer;
        picker_.requests.clear();
        // The picker opens in the folder the window shows.
        const std::wstring shown = kit::FindControl(hwnd_, L"txt_down_path")->GetText();
        ASSERT_FALSE(shown.empty());
        ASSERT_TRUE(Click(kit::FindControl(hwnd_, L"btn_browse")));
        ASSERT_EQ(picker_.requests.size(), 1u);
        EXPECT_EQ(picker_.requests[0].startFolder, shown);
        EXPECT_EQ(picker_.requests[0].owner, hwnd_);
        EXPECT_EQ(picker_.requests[0].title, L"选择文件夹:");
        EXPECT_EQ(picker_.requests[0].flags, BIF_RETURNFSANCESTORS);
        EXPECT_EQ(Registry(), c.stored);
        EXPECT_EQ(CDbManager::GetInstance()->GetDownloadPath(), c.stored);
        EXPECT_EQ(kit::FindControl(hwnd_, L"txt_down_path")->GetText(),
                  win32::Utf8ToUtf16Lenient(c.stored));
    }
}

TEST_F(SettingsHomeTest, ClosingTellsThePanelAndAFreshWindowShowsTheStoredValues) {
    Store(/*winStart=*/false, /*winHide=*/true, /*soundStart=*/true);
    int closed = 0;
    CSystemSetWnd* first = ShowSystemSetWindow([&] { ++closed; });
    ASSERT_NE(first, nullptr);
    HWND hwnd = first->GetHWND();
    kit::Pump();
    ASSERT_TRUE(Click(kit::FindControl(hwnd, L"opt_close_music")));
    ASSERT_TRUE(Click(kit::FindControl(hwnd, L"close_btn")));
    kit::Pump();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(IsWindow(hwnd)) << "closed and deleted";

    CSystemSetWnd* second = ShowSystemSetWindow({});
    ASSERT_NE(second, nullptr);
    hwnd = second->GetHWND();
    EXPECT_TRUE(dynamic_cast<uikit::COptionUI*>(kit::FindControl(hwnd, L"opt_close_music"))
                    ->IsSelected());
    DestroyWindow(hwnd);
}

// The updater as the program shows it: a package that cannot be had (here a plain-http address,
// refused before any request) gets the client's message box with the failure text, then the web
// site, then the sign-in window: the old version stays usable.
TEST(ClientUpdaterTest, AMissingPackageShowsTheMessageBoxTheWebSiteAndThenSignIn) {
    oxla_testing::TempDir program("oxla_client_updater");
    SetProgramFolderForTesting(win32::Utf8ToUtf16Lenient(program.Path()));
    // The program folder goes with this test: the next test finds the real one again.
    struct ProgramFolderBack {
        ~ProgramFolderBack() {
            SetProgramFolderForTesting(L"");
            ResetClientConfigForTesting();
        }
    } programFolderBack;
    ASSERT_TRUE(oxla_skin::OpenClientSkinArchive());
    oxla_standin::StandinServer server{oxla_standin::StandinOptions{}};
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    oxla_standin::InstallUpdateRoutes(server);
    websiteDomain = "https://www.oxla.example/";
    win32::ScopedRecordingLauncher launcher;

    std::wstring boxText;
    std::wstring boxButton;
    kit::AnswerModal(L"CMessageBoxWnd", [&](HWND box) {
        boxText = kit::FindControl(box, L"msg_content")->GetText();
        boxButton = kit::FindControl(box, L"msg_btn_yes")->GetText();
        Click(kit::FindControl(box, L"msg_btn_yes"));
    });
    int signIns = 0;
    ASSERT_TRUE(ShowClientUpdater(
        {server.Url("/update/missing/oxla-update.pkg"), program.Path("oxlaApp.exe")}, [&] {
            ++signIns;
            return true;
        }));
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] {
            kit::Pump();
            return !launcher->Commands().empty();
        },
        "the web site opening"));
    EXPECT_EQ(boxText, L"升级失败，请到官网下载最新版本");
    EXPECT_EQ(boxButton, L"确定");
    EXPECT_EQ(launcher->Commands()[0].argv.back(), websiteDomain);
    EXPECT_EQ(signIns, 1);
    EXPECT_TRUE(server.Requests().empty());
    kit::ClearModalAnswers();
    DestroyWindow(kit::FindWindowByClass(L"CUpdateOxlaChat"));
}

}  // namespace
