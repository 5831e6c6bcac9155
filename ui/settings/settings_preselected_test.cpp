// A skin that already selects the option the stored settings ask for: opening the window then
// changes no option and raises no notification of its own, and the first change made after
// InitWindow must still be stored.
#include "ui/settings/testing/settings_test_support.h"

namespace {

using oxla_settings_test::Click;
using oxla_settings_test::SettingsHomeTest;
namespace kit = uikit::testing;

TEST_F(SettingsHomeTest, TheFirstChangeIsStoredWhenOpeningChangedNoOption) {
    Store(/*winStart=*/false, /*winHide=*/false, /*soundStart=*/true);
    // Not shown yet: the change below is the first notification the window gets after
    // InitWindow (a window that dropped "the next notification" would swallow it).
    Open(/*show=*/false);
    ASSERT_TRUE(Option(L"opt_open_music")->IsSelected());
    Option(L"opt_out_")->Selected(true);
    EXPECT_TRUE(CDbManager::GetInstance()->GetWinHide());

    window_->ShowWindow(true);
    kit::Pump();
    ASSERT_TRUE(Click(Option(L"opt_close_music")));
    EXPECT_FALSE(CDbManager::GetInstance()->GetSoundStart());
}

}  // namespace
