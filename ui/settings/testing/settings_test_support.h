// Test-only, internal to ui/settings: a temporary home for the settings window (the registry
// store and the autostart entries under $HOME/.config, the signed-in user's database, an
// existing download folder), a scripted folder picker, and opening the window on the test's
// thread. Owned by one test on its thread.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/db_manager.h"
#include "oxla_testing/display_input.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"
#include "app/manager/regedit_manager.h"
#include "skin/skin_archive.h"
#include "ui/settings/system_set_wnd.h"
#include "uikit/testing/driver.h"
#include "win32/folder_picker.h"

namespace oxla_settings_test {

namespace fs = std::filesystem;
namespace kit = uikit::testing;

// A click at the control's centre as the display delivers it, then the window's messages.
inline bool Click(uikit::CControlUI* control) {
    if (!oxla_testing::DisplayClick(control))
        return false;
    kit::Pump();
    return true;
}

// Answers every pick with `answer` and keeps the requests.
class ScriptedPicker : public win32::FolderPicker {
public:
    std::optional<std::wstring> Pick(const win32::FolderPickRequest& request) override {
        requests.push_back(request);
        return answer;
    }
    std::optional<std::wstring> answer;
    std::vector<win32::FolderPickRequest> requests;
};

class SettingsHomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(env_.Set("HOME", home_.Path()));
        ASSERT_TRUE(env_.Set("XDG_CONFIG_HOME", std::nullopt));
        fs::create_directories(folder_);
        CDbManager::GetInstance()->ResetForTesting();
        CDbManager::GetInstance()->SetUser(home_.Path("data"), "1001");
        CRegeditManager::GetInstance()->SetRegDownLoadValue(folder_);
        previousPicker_ = win32::SetFolderPickerForTesting(&picker_);
        ASSERT_TRUE(oxla_skin::OpenClientSkinArchive());
    }
    void TearDown() override {
        window_.reset();
        win32::SetFolderPickerForTesting(previousPicker_);
        CDbManager::GetInstance()->ResetForTesting();
    }

    // The stored settings the window will read.
    static void Store(bool winStart, bool winHide, bool soundStart) {
        CDbManager* db = CDbManager::GetInstance();
        db->SetWinStart(winStart);
        db->SetWinHide(winHide);
        db->SetSoundStart(soundStart);
    }

    // Creates the window; shows it unless `show` is false (then the kit's "windowinit"
    // notification has not gone out yet).
    void Open(bool show = true) {
        window_ = std::make_unique<CSystemSetWnd>([this] { ++closedCalls_; });
        ASSERT_NE(window_->Create(nullptr, L"系统设置", WS_POPUP, 0), nullptr);
        hwnd_ = window_->GetHWND();
        if (show) {
            window_->ShowWindow(true);
            kit::Pump();
        }
    }

    uikit::COptionUI* Option(const wchar_t* name) const {
        return dynamic_cast<uikit::COptionUI*>(kit::FindControl(hwnd_, name));
    }

    fs::path AutostartEntry() const {
        return fs::path(home_.Path()) / ".config" / "autostart" / "OXLA_CLIENT.desktop";
    }

    oxla_testing::TempDir home_{"oxla_settings"};
    const std::string folder_ = home_.Path("videos/");
    oxla_testing::ScopedEnvironment env_;  // HOME and XDG_CONFIG_HOME
    ScriptedPicker picker_;
    win32::FolderPicker* previousPicker_ = nullptr;
    std::unique_ptr<CSystemSetWnd> window_;
    HWND hwnd_ = nullptr;
    int closedCalls_ = 0;
};

}  // namespace oxla_settings_test
