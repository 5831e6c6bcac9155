// The keyboard as a person meets it, on a private X server as the desktop tests run the program:
// keys pressed on the display (xdotool through the X server) go to the window in front and act
// there. One table of (window in front, key) -> what closes or acts: the sign-in window's order
// of fields, the class window's first-use hint, a question box, the downloads tab's search
// field and the calendar's day pop-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_manager.h"
#include "oxla_form_user_database.h"
#include "oxla_form_xvfb_fixture.h"

namespace {

using namespace oxla_form_xvfb;

// Where the sign-in window's parts are read (window coordinates, Login_Wnd_UI.xml): the text of
// the account and password fields, and the words of the two check boxes.
constexpr oxla_testing::ShotRect kAccountText{72, 106, 200, 24};
constexpr oxla_testing::ShotRect kPasswordText{72, 142, 200, 24};
constexpr oxla_testing::ShotRect kRememberWords{60, 174, 60, 20};
constexpr oxla_testing::ShotRect kAutoSignInWords{150, 174, 60, 20};

// Pixels of the focus's green (the words of a focused check box) in `rect`.
int GreenPixels(const oxla_testing::XImageRgb& shot, const oxla_testing::ShotRect& rect) {
    int green = 0;
    for (int y = rect.top; y < rect.top + rect.height && y < shot.height; ++y) {
        for (int x = rect.left; x < rect.left + rect.width && x < shot.width; ++x) {
            const uint32_t rgb = shot.At(x, y);
            const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
            if (g > 150 && g > r + 60 && g > b + 30)
                ++green;
        }
    }
    return green;
}

// How long a key's effect may take to show (a busy machine's sanitizer build).
constexpr std::chrono::milliseconds kKeyBound{30000};

class OxlaFormKeyboardTest : public OxlaFormXvfbTest {
protected:
    OxlaFormKeyboardTest() { UseTheDemoClass(); }
    void SetUp() override {
        OxlaFormXvfbTest::SetUp();
        UseFreshHome();
    }

    void Keys(const std::vector<std::string>& keys) {
        std::vector<std::string> args{"xdotool", "key", "--delay", "30"};
        args.insert(args.end(), keys.begin(), keys.end());
        x_.Run(args);
    }

    // The window `xid` as shown now; false (with a failure) when it cannot be read.
    bool Shot(uint32_t xid, oxla_testing::XImageRgb* shot) {
        const bool read = x_.Screenshot(xid, shot, dir_.Path("shot.xwd"));
        EXPECT_TRUE(read) << "window " << xid;
        return read;
    }
    // DEBUG
    void DumpLastShot() {
        oxla_testing::XImageRgb shot;
        if (!oxla_testing::XvfbServer::ReadXwd(dir_.Path("shot.xwd"), &shot)) return;
        std::string ppm = "P6\n" + std::to_string(shot.width) + " " + std::to_string(shot.height) + "\n255\n";
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x) {
                const uint32_t p = shot.At(x, y);
                ppm += static_cast<char>((p >> 16) & 0xFF);
                ppm += static_cast<char>((p >> 8) & 0xFF);
                ppm += static_cast<char>(p & 0xFF);
            }
        oxla_testing::WriteFile("/tmp/kbdbg/fail.ppm", ppm);
    }
    int Ink(uint32_t xid, const oxla_testing::ShotRect& rect) {
        oxla_testing::XImageRgb shot;
        return Shot(xid, &shot) ? oxla_testing::InkPixels(shot, rect) : -1;
    }
    int Green(uint32_t xid, const oxla_testing::ShotRect& rect) {
        oxla_testing::XImageRgb shot;
        return Shot(xid, &shot) ? GreenPixels(shot, rect) : -1;
    }
    // Waits for other ink than `before` in `rect` of window `xid`: a key typed there shows
    // (in place of the field's hint, or beside what it held).
    bool InkChanges(uint32_t xid, const oxla_testing::ShotRect& rect, int before,
                  const std::string& what) {
        const bool grew = Await([&] { return Ink(xid, rect) != before; }, what, kKeyBound);
        if (!grew)
            DumpLastShot();
        return grew;
    }
    // Waits for the focus's green on the check box words `on` and none on `off`.
    bool FocusOn(uint32_t xid, const oxla_testing::ShotRect& on, const oxla_testing::ShotRect& off,
                 const std::string& what) {
        const bool moved =
            Await([&] { return Green(xid, on) > 20 && Green(xid, off) == 0; }, what, kKeyBound);
        if (!moved)
            DumpLastShot();
        return moved;
    }

    // The client's database of the signed-in user (the demo account is user 10001).
    template <typename Work>
    auto WithUserDatabase(Work work) {
        return oxla_form_test::WithUserDatabase(dir_.Path("home/data"), "10001", work);
    }
    // A finished download of a lesson's outline, its file in the download folder.
    void LeaveADownloadedOutline() {
        DownloadRecord record;
        record.uid = "big700000000001";
        record.fileName = "复习提纲.pdf";
        record.fileUrl = standin_->Url("/tupian/classdata/107/outline.pdf");
        record.filePath = dir_.Path("home/download") + "/复习提纲.pdf";
        record.currSize = record.totleSize = 640;
        record.fileStatus = 1;
        record.fileTime = "2026-12-13 9:00:00";
        record.videoProvider = 1;
        ASSERT_TRUE(oxla_testing::WriteFile(record.filePath, std::string(640, 'x')));
        WithUserDatabase([&](CDbManager* db) {
            db->SaveDownloadRecord(record);
            return 0;
        });
    }
    bool FinishedRowShown(uint32_t xclass) {
        return Ink(xclass, {800, 97, 150, 26}) > 12;
    }
};

// The sign-in window just shown takes typed letters in its account field; Tab moves through
// account, password, 记住密码, 自动登录 and 登  录, Shift+Tab back, each field then taking what
// is typed; Return on 登  录 signs in.
TEST_F(OxlaFormKeyboardTest, TheSignInWindowTakesKeysInItsFieldsInTabOrder) {
    Box form;
    uint32_t xform = 0;
    ASSERT_NO_FATAL_FAILURE(ShowSignInWindow(&form, &xform));
    const int blank = Ink(xform, kAccountText);

    // (window just shown × letters) -> the account field.
    x_.Type(kAccount);
    ASSERT_TRUE(InkChanges(xform, kAccountText, blank, "the account typed before any click"));
    // (account × Tab) -> the password field.
    const int noPassword = Ink(xform, kPasswordText);
    Keys({"Tab"});
    x_.Type("x");
    ASSERT_TRUE(InkChanges(xform, kPasswordText, noPassword, "a key typed after Tab in the password"));
    // (password × Tab) -> 记住密码, (× Tab) -> 自动登录, (× Tab) -> 登  录.
    Keys({"Tab"});
    EXPECT_TRUE(FocusOn(xform, kRememberWords, kAutoSignInWords, "Tab from the password: 记住密码"));
    Keys({"Tab"});
    EXPECT_TRUE(FocusOn(xform, kAutoSignInWords, kRememberWords, "Tab: 自动登录"));
    Keys({"Tab"});
    EXPECT_TRUE(Await([&] { return Green(xform, kAutoSignInWords) == 0; }, "Tab: 登  录"));
    // Shift+Tab back: 自动登录, 记住密码, the password (its text selected: typing replaces it),
    // the account.
    Keys({"shift+Tab"});
    EXPECT_TRUE(FocusOn(xform, kAutoSignInWords, kRememberWords, "Shift+Tab from 登  录"));
    Keys({"shift+Tab"});
    EXPECT_TRUE(FocusOn(xform, kRememberWords, kAutoSignInWords, "Shift+Tab: 记住密码"));
    Keys({"shift+Tab"});
    EXPECT_TRUE(Await([&] { return Green(xform, kRememberWords) == 0; }, "Shift+Tab: the password"));
    x_.Type(kPassword);
    const int account = Ink(xform, kAccountText);
    Keys({"shift+Tab"});
    x_.Type("0");
    EXPECT_TRUE(InkChanges(xform, kAccountText, account, "a key typed after Shift+Tab in the account"));
    Keys({"BackSpace"});
    EXPECT_TRUE(Await([&] { return Ink(xform, kAccountText) == account; }, "the key taken back"));
    // Tab from the account selects the password, which stays; Tab Tab Tab to 登  录 and Return.
    Keys({"Tab", "Tab", "Tab", "Tab", "Return"});
    Box panel;
    ASSERT_NO_FATAL_FAILURE(WaitForThePanel(&panel));
}

}  // namespace
