// The sign-in window end to end (signin_window_fixture.h): the account and password typed the
// display's way, the sign-in button clicked; what the services received is checked on their
// side.
#include "signin_window.h"

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/manager/user/download_folder.h"
#include "ui/login/testing/signin_window_fixture.h"
#include "win32/recording_launcher.h"
#include "win32/system_calls.h"

namespace {

using namespace signin_window_testing;

TEST_F(SignInWindowTest, PasswordSignInRunsTheTicketRoadToTheHandOver) {
    Start();
    TypeAccount(kAccount);
    TypePassword(kPassword);
    Click(L"chk_rember");
    ASSERT_TRUE(harness_->PumpUntil(
        [&] { return Control<uikit::COptionUI>(L"chk_rember")->IsSelected(); }, 30s,
        "记住密码 selected"));
    ClickSignIn();
    ASSERT_TRUE(PumpUntilHandedOver());
    EXPECT_TRUE(handOver_.imSignedIn);
    EXPECT_EQ(handOver_.user.userId, "10001");
    EXPECT_EQ(handOver_.user.account, kAccount);

    // The sign-on form: signed over the exact password, as the service checks it.
    const auto signOn = RequestsTo("/sso/pc/pc-lg");
    ASSERT_EQ(signOn.size(), 1u);
    EXPECT_EQ(signOn[0].signature, oxla_standin::SignatureVerdict::kValid);
    EXPECT_NE(oxla_standin::FormDecode(signOn[0].body).find(std::string("p=") + kPassword),
              std::string::npos);
    EXPECT_NE(signOn[0].body.find(std::string("m=") + kAccount), std::string::npos);

    // user/detail: the sign-on's ticket in "d_t" and both headers.
    const auto detail = RequestsTo("/uc-api/user/detail");
    ASSERT_EQ(detail.size(), 1u);
    EXPECT_EQ(detail[0].method, "POST");
    EXPECT_EQ(detail[0].Cookie("d_t"), kTicket);
    EXPECT_EQ(detail[0].Header("Content-Type"), "application/json");
    EXPECT_EQ(detail[0].Header("charset"), "utf-8");
    EXPECT_TRUE(detail[0].body.empty());

    // The sign-in statistic, signed twice.
    ASSERT_TRUE(harness_->PumpUntil([&] { return RequestsTo("/tongji/trackLogin/add").size() == 1; },
                                    30s, "the sign-in statistic"));
    const auto track = RequestsTo("/tongji/trackLogin/add");
    const auto check = oxla_standin::VerifySignedForm(track[0].body, RequestSigningSalt());
    EXPECT_EQ(check.verdict, oxla_standin::SignatureVerdict::kValid) << check.detail;
    EXPECT_EQ(check.layers, 2);
    EXPECT_NE(track[0].body.find("userId=10001"), std::string::npos);

    // The IM login carried the sign-on reply's key, account and token (the endpoint answers 200
    // only for that token).
    const auto logins = harness_->Im().Logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].app_key, oxla_standin::kDefaultImAppKey);
    EXPECT_EQ(logins[0].account, oxla_standin::kDefaultImAccount);
    EXPECT_EQ(logins[0].code, 200);
    bool soundOn = false;
    harness_->RunOnUiThread([&] { soundOn = CSessionManager::GetInstance()->IsSoundOn(); });
    EXPECT_TRUE(soundOn) << "the user's sound setting (on while unset) after the IM sign-in";

    // "oxla.ini" holds the account enciphered: not in clear, and it deciphers to the account.
    const std::string ini = oxla_testing::ReadFileOrEmpty(harness_->ProgramFolder() + "oxla.ini");
    EXPECT_EQ(ini.find(kAccount), std::string::npos);
    EXPECT_EQ(ini.find(kPassword), std::string::npos);
    EXPECT_EQ(ini.find(kTicket), std::string::npos);
    std::vector<RememberedUser> users;
    harness_->RunOnUiThread([&] { users = CSessionManager::GetInstance()->GetRememberedUsers(); });
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].userName, win32::Utf8ToUtf16Lenient(kAccount));
    EXPECT_EQ(users[0].userPwd, win32::Utf8ToUtf16Lenient(kPassword));
    EXPECT_EQ(users[0].userTicket, win32::Utf8ToUtf16Lenient(kTicket));
    EXPECT_TRUE(users[0].isRememberPwd);
    EXPECT_FALSE(users[0].isAutoLogin);

    // The avatar lands in the account's picture folder under the MD5 of its address.
    const std::string picture = tupianDomain + "/avatar/10001.png";
    const std::string cached = oxla_ui::AvatarCachePath(oxla_standin::kDefaultImAccount, picture);
    ASSERT_TRUE(harness_->PumpUntil(
        [&] { return CUserManager::GetInstance()->GetHeaderImagePath("10001") == cached; }, 30s,
        "the avatar in the picture folder"));
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(cached),
              oxla_testing::ReadFileOrEmpty(std::string(OXLA_STANDIN_FIXTURES) +
                                            "/tupian/avatar/10001.png"));

    // After the hand-over the window is hidden and the password buffer wiped.
    harness_->RunOnUiThread([&] {
        EXPECT_FALSE(IsWindowVisible(window_));
        EXPECT_EQ(Control<oxla_ui::COxlaSafeEditUI>(L"edit_pwd")->GetInputTextW(), L"");
    });

    // No password, ticket, token or key in any record or in the log file.
    const std::string logFile = oxla_testing::ReadFileOrEmpty(
        harness_->ProgramFolder() + "Log/OxlaClientChat.log");
    EXPECT_FALSE(logFile.empty()) << "the file log runs at verbose level";
    for (const std::string& text : {Logs(), logFile}) {
        for (const char* secret : {kPassword, kTicket, kImToken, oxla_standin::kDefaultImAppKey})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " reached the log";
    }
}

TEST_F(SignInWindowTest, EmptyFieldsAskForThemAndSendNothing) {
    Start();
    ClickSignIn();
    ASSERT_TRUE(harness_->PumpUntil([&] { return !LabelIfShown(L"lab_tip_err_account").empty(); },
                                    30s, "the account error"));
    EXPECT_EQ(LabelIfShown(L"lab_tip_err_account"), L"请输入用户名");
    TypeAccount("1380");
    // An "&" typed between two characters is taken out again, the caret left between them.
    Stroke(VK_LEFT);
    Stroke(VK_LEFT);
    Type("&");
    auto* user = Control<uikit::CEditUI>(L"edit_user");
    ASSERT_TRUE(harness_->PumpUntil(
        [&] {
            long start = -1, end = -1;
            user->GetSel(start, end);
            return user->GetText() == L"1380" && start == 2 && end == 2;
        },
        30s, "the \"&\" taken out, the caret left between the two characters"));
    ClickSignIn();
    ASSERT_TRUE(harness_->PumpUntil([&] { return !LabelIfShown(L"lab_tip_err_msg").empty(); },
                                    30s, "the password error"));
    EXPECT_EQ(LabelIfShown(L"lab_tip_err_msg"), L"请输入密码");
    EXPECT_TRUE(RequestsTo("/sso/pc/pc-lg").empty());
}

// Regression: a sign-on request that could not even start left the sign-in button disabled
// for good, since no completion ever came.
TEST_F(SignInWindowTest, SignOnThatCannotStartShowsTheConnectionErrorAndFreesTheButton) {
    withoutRequestLayer_ = true;
    Start();
    TypeAccount(kAccount);
    TypePassword(kPassword);
    ClickSignIn();
    ASSERT_TRUE(harness_->PumpUntil([&] { return !LabelIfShown(L"lab_tip_err_msg").empty(); },
                                    30s, "the connection error"));
    EXPECT_EQ(LabelIfShown(L"lab_tip_err_msg"), L"远程连接异常");
    bool enabled = false;
    harness_->RunOnUiThread([&] { enabled = Control(L"btn_login")->IsEnabled(); });
    EXPECT_TRUE(enabled);
}

TEST_F(SignInWindowTest, WrongPasswordShowsTheServiceMessageAndGoesNoFurther) {
    Start();
    TypeAccount(kAccount);
    TypePassword("Secret#42xY");
    ClickSignIn();
    ASSERT_TRUE(harness_->PumpUntil([&] { return !LabelIfShown(L"lab_tip_err_msg").empty(); },
                                    30s, "the service's message"));
    EXPECT_EQ(LabelIfShown(L"lab_tip_err_msg"), L"账号或密码错误");
    EXPECT_EQ(RequestsTo("/sso/pc/pc-lg").at(0).signature,
              oxla_standin::SignatureVerdict::kValid);
    EXPECT_TRUE(RequestsTo("/uc-api/user/detail").empty());
}

TEST_F(SignInWindowTest, OtherRoadsShowThePhonePagesThroughTheWindow) {
    Start();
    ASSERT_TRUE(CLoginWnd_UI::PostShowPhonePage(window_, WM_SHOW_BIND_MOBILE, "S-bind"));
    ASSERT_TRUE(harness_->PumpUntil([&] { return pages_.Saw("ShowBindMobile:S-bind"); }, 30s,
                                    "the bind page"));
    EXPECT_EQ(Page(L"tab_Login_ui"), 1);
    EXPECT_EQ(Page(L"tab_phone_auth"), 0);
    ASSERT_TRUE(CLoginWnd_UI::PostShowPhonePage(window_, WM_SHOW_SMS_VERIFY, "S-sms"));
    ASSERT_TRUE(harness_->PumpUntil([&] { return pages_.Saw("ShowSmsVerify:S-sms"); }, 30s,
                                    "the verification page"));
    EXPECT_EQ(Page(L"tab_phone_auth"), 1);
    EXPECT_FALSE(CLoginWnd_UI::PostShowPhonePage(window_, WM_ENTER_MAIN_PANEL, "x"));

    // A ticket from another road runs the ticket road like the account sign-in's.
    LoginTicketInfo ticket{kTicket, oxla_standin::kDefaultImAccount,
                           oxla_standin::kDefaultImAppKey, kImToken};
    ASSERT_TRUE(CLoginWnd_UI::PostTicket(window_, ticket));
    ASSERT_TRUE(PumpUntilHandedOver());
    EXPECT_EQ(RequestsTo("/uc-api/user/detail").at(0).Cookie("d_t"), kTicket);
}

TEST_F(SignInWindowTest, ScannedCodeShowsTheScannersPictureOncePerTicket) {
    Start();
    const std::string picture = tupianDomain + "/avatar/10001.png";
    const QRCodeScanInfo scan{"scan-ticket-1", picture};
    ASSERT_TRUE(CLoginWnd_UI::PostScanned(window_, scan));
    ASSERT_TRUE(CLoginWnd_UI::PostScanned(window_, scan));
    std::wstring shown;
    ASSERT_TRUE(harness_->PumpUntil(
        [&] {
            shown = Control<oxla_ui::CHeaderIconUI>(L"btn_login_header")->GetImagePath();
            return shown.find(L"/res/") != std::wstring::npos;
        },
        30s, "the scanner's picture"));
    EXPECT_EQ(Page(L"tab_login_mode"), 3);
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(win32::Utf16ToUtf8Lenient(shown)),
              oxla_testing::ReadFileOrEmpty(std::string(OXLA_STANDIN_FIXTURES) +
                                            "/tupian/avatar/10001.png"));
    for (int i = 0; i < 5; ++i)
        harness_->RunOnUiThread([] {});
    EXPECT_EQ(RequestsTo("/tupian/avatar/10001.png").size(), 1u) << "loaded once per ticket";

    // A picture address that is no http(s) address is never fetched.
    ASSERT_TRUE(harness_->Standin().WaitForRequests(1, 30s));
    Click(L"Lab_change_user");
    ASSERT_TRUE(harness_->PumpUntil([&] { return Page(L"tab_login_mode") == 1; }, 30s,
                                    "back to the account form"));
    ASSERT_TRUE(CLoginWnd_UI::PostScanned(window_, {"scan-ticket-2", "file:///etc/passwd"}));
    ASSERT_TRUE(harness_->PumpUntil([&] { return Page(L"tab_login_mode") == 3; }, 30s,
                                    "the second scan"));
    EXPECT_EQ(Control<oxla_ui::CHeaderIconUI>(L"btn_login_header")->GetImagePath(), shown);
}

// 离线文件 without a download folder: a regular file stands where each candidate folder would
// be made (the one drive's root, the home, the program folder), so no folder can be made, also
// by root. The person gets the warning box; its 确定 closes it.
TEST_F(SignInWindowTest, OfflineFilesWithoutAFolderShowTheWarningBox) {
    Start();
    const std::string home = getenv("HOME");
    const std::string drive = home + "/drive/";
    std::filesystem::create_directories(drive);
    for (const std::string& blocked :
         {drive + "oxla", home + "/oxla", harness_->ProgramFolder() + "download"}) {
        std::ofstream(blocked) << "a file where the folder would be";
    }
    const std::string mounts = home + "/mounts";
    std::ofstream(mounts) << "/dev/sda1 " << drive << " ext4 rw 0 0\n";
    win32::SystemCalls calls = win32::DefaultSystemCalls();
    calls.mountsPath = mounts.c_str();
    const win32::SystemCalls previous = win32::SetSystemCallsForTesting(calls);
    // Every further place the folder could be made in (the data folder, the password
    // database's home, the runtime folder, a private temporary one) is refused as well.
    harness_->RunOnUiThread([] {
        CUserManager::GetInstance()->ResetForTesting();
        DownloadFolderOps none;
        none.writable = [](const std::string&) { return false; };
        none.makeOwn = [](const std::string&) { return false; };
        none.makePrivate = [](const std::string&) { return std::string(); };
        CDownloadFolder::GetInstance()->SetOpsForTesting(none);
    });

    std::wstring text;
    std::wstring button;
    std::wstring image;
    std::atomic<bool> answered{false};
    drv::AnswerModal(L"CMessageBoxWnd", [&](HWND box) {
        text = drv::FindControl(box, L"msg_content")->GetText();
        button = drv::FindControl(box, L"msg_btn_yes")->GetText();
        image = drv::FindControl(box, L"msg_image")->GetBkImage();
        drv::Click(drv::FindControl(box, L"msg_btn_yes"));
        answered = true;
    });
    Click(L"btn_localfile");
    EXPECT_TRUE(harness_->PumpUntil([&] { return answered.load(); }, 30s, "the warning box"));
    win32::SetSystemCallsForTesting(previous);
    harness_->RunOnUiThread([] { CDownloadFolder::GetInstance()->ResetForTesting(); });
    drv::ClearModalAnswers();
    EXPECT_EQ(text, L"文件已删除或移动位置");
    EXPECT_EQ(button, L"确定");
    EXPECT_EQ(image, L"MessageBox_Wnd_warning.png") << "kind 3, the warning";
    harness_->RunOnUiThread([&] {
        EXPECT_EQ(drv::FindWindowByClass(L"CMessageBoxWnd"), nullptr) << "确定 closed it";
    });
    EXPECT_TRUE(IsWindowVisible(window_)) << "the sign-in window stays";
}

// 离线文件 with its folder in place hands the folder to the desktop's opener. When the opener can
// open nothing (it ends unsuccessfully, as xdg-open does on a desktop without a file manager)
// the person is told in a box once its end comes back, not only in the log; a good end tells
// nothing.
TEST_F(SignInWindowTest, OfflineFilesTellsWhenTheDesktopCannotShowTheFolder) {
    win32::ScopedRecordingLauncher launcher;
    Start();
    std::string folder;
    harness_->RunOnUiThread([&] { folder = CDownloadFolder::GetInstance()->Settle(false); });
    ASSERT_FALSE(folder.empty());
    std::wstring text;
    std::atomic<int> boxes{0};
    drv::AnswerModal(L"CMessageBoxWnd", [&](HWND box) {
        text = drv::FindControl(box, L"msg_content")->GetText();
        drv::Click(drv::FindControl(box, L"msg_btn_yes"));
        ++boxes;
    });
    for (const int status : {0, 4 << 8}) {
        SCOPED_TRACE(status);
        const size_t before = launcher->Commands().size();
        Click(L"btn_localfile");
        ASSERT_TRUE(harness_->PumpUntil([&] { return launcher->Commands().size() > before; },
                                        30s, "the opener started"));
        const win32::LaunchCommand launch = launcher->Commands().back();
        ASSERT_GE(launch.argv.size(), 2u);
        EXPECT_EQ(launch.argv[0], "xdg-open");
        EXPECT_EQ(std::filesystem::path(launch.argv[1]), std::filesystem::path(folder));
        ASSERT_TRUE(launch.ended);
        std::thread([&] { launch.ended(status); }).join();  // as the reaper thread tells it
    }
    EXPECT_TRUE(harness_->PumpUntil([&] { return boxes.load() > 0; }, 30s, "the failure told"));
    drv::ClearModalAnswers();
    EXPECT_EQ(boxes.load(), 1) << "the good end told nothing";
    EXPECT_EQ(text, L"找不到可以打开文件夹的程序，无法打开");
}

// ---- sign-on replies that lead elsewhere, one process each

struct SignOnVariant {
    const char* name;
    const char* reply;
    std::function<void(SignInWindowTest&)> check;
};

void PrintTo(const SignOnVariant& variant, std::ostream* os) {
    *os << variant.name;
}

class SignOnVariantTest : public SignInWindowTest,
                          public ::testing::WithParamInterface<SignOnVariant> {};

TEST_P(SignOnVariantTest, ReplyLeadsToItsPage) {
    oxla_standin::ScriptedReply reply;
    reply.body = GetParam().reply;
    Start();
    harness_->Standin().SetReply("/sso/pc/pc-lg", reply);
    TypeAccount(kAccount);
    TypePassword(kPassword);
    ClickSignIn();
    ASSERT_TRUE(harness_->PumpUntil(
        [&] { return RequestsTo("/sso/pc/pc-lg").size() == 1 &&
                     Control(L"btn_login")->IsEnabled(); },
        30s, "the sign-on reply handled"));
    GetParam().check(*this);
    EXPECT_EQ(handOvers_, 0);
    EXPECT_TRUE(RequestsTo("/uc-api/user/detail").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, SignOnVariantTest,
    ::testing::Values(
        SignOnVariant{"Sms", R"({"status":"201","sessionId":"S-201"})",
                      [](SignInWindowTest& t) {
                          EXPECT_TRUE(t.pages_.Saw("ShowSmsVerify:S-201"));
                          EXPECT_EQ(t.Page(L"tab_Login_ui"), 1);
                          EXPECT_EQ(t.Page(L"tab_phone_auth"), 1);
                      }},
        SignOnVariant{"Bind", R"({"status":"202","sessionId":"S-202"})",
                      [](SignInWindowTest& t) {
                          EXPECT_TRUE(t.pages_.Saw("ShowBindMobile:S-202"));
                          EXPECT_EQ(t.Page(L"tab_Login_ui"), 1);
                          EXPECT_EQ(t.Page(L"tab_phone_auth"), 0);
                      }},
        SignOnVariant{"QrVerify", R"({"status":"203"})",
                      [](SignInWindowTest& t) {
                          EXPECT_TRUE(t.pages_.Saw("ShowQrVerify"));
                          EXPECT_EQ(t.Page(L"tab_login_mode"), 2);
                          bool qrSelected = false;
                          int mode = -1;
                          t.harness_->RunOnUiThread([&] {
                              qrSelected =
                                  t.Control<uikit::COptionUI>(L"opt_qrcode")->IsSelected();
                              mode = GetSignInWindow()->LoginMode();
                          });
                          EXPECT_TRUE(qrSelected);
                          EXPECT_EQ(mode, 1) << "a cancelled verification returns to the form";
                      }},
        SignOnVariant{"AccountError", R"({"status":"400","message":"账号不存在"})",
                      [](SignInWindowTest& t) {
                          EXPECT_EQ(t.LabelIfShown(L"lab_tip_err_account"), L"账号不存在");
                      }},
        SignOnVariant{"NonNumberStatus", R"({"status":"busy","message":"系统维护"})",
                      [](SignInWindowTest& t) {
                          EXPECT_EQ(t.LabelIfShown(L"lab_tip_err_msg"), L"系统维护");
                      }},
        SignOnVariant{"NotJson", "<html>", [](SignInWindowTest& t) {
                          EXPECT_EQ(t.LabelIfShown(L"lab_tip_err_msg"), L"");
                          EXPECT_EQ(t.LabelIfShown(L"lab_tip_err_account"), L"");
                      }}),
    [](const ::testing::TestParamInfo<SignOnVariant>& info) { return info.param.name; });

// ---- automatic sign-in with a remembered ticket


TEST_F(SignInWindowTest, AutoSignInSendsTheStoredTicketAndNoPassword) {
    Start([] { RememberAccount(); });
    ASSERT_TRUE(PumpUntilHandedOver());
    EXPECT_TRUE(RequestsTo("/sso/pc/pc-lg").empty()) << "no password is sent";
    const auto detail = RequestsTo("/uc-api/user/detail");
    ASSERT_EQ(detail.size(), 1u);
    EXPECT_EQ(detail[0].Cookie("d_t"), kTicket);
    EXPECT_TRUE(pages_.Saw("PlaySignInAnimation"));
    EXPECT_TRUE(handOver_.imSignedIn);
    for (const char* secret : {kPassword, kTicket, kImToken})
        EXPECT_EQ(Logs().find(secret), std::string::npos) << secret << " reached the log";
}

TEST_F(SignInWindowTest, AccountSwitchRestartDoesNotSignInAutomatically) {
    Start([] {
        RememberAccount();
        CSessionManager::GetInstance()->SetRelogin(L"1");
    });
    bool relogin = true;
    std::wstring account;
    harness_->RunOnUiThread([&] {
        relogin = CSessionManager::GetInstance()->IsRelogin();
        account = Control(L"edit_user")->GetText();
    });
    EXPECT_FALSE(relogin) << "the flag is cleared";
    EXPECT_EQ(account, win32::Utf8ToUtf16Lenient(kAccount));
    EXPECT_EQ(Page(L"tab_Login_ui"), 0);
    for (int i = 0; i < 5; ++i)
        harness_->RunOnUiThread([] {});
    EXPECT_TRUE(harness_->Standin().Requests().empty()) << "nothing is sent";
}

TEST_F(SignInWindowTest, ExpiredStoredTicketReturnsToTheFormWithItsMessage) {
    // The user API no longer knows the remembered ticket.
    Start([] { RememberAccount("standin-ticket-expired"); });
    ASSERT_TRUE(harness_->PumpUntil([&] { return !LabelIfShown(L"lab_tip_err_msg").empty(); },
                                    30s, "the expiry message"));
    EXPECT_EQ(LabelIfShown(L"lab_tip_err_msg"), L"保存的密码已过期,请重新登录");
    EXPECT_EQ(Page(L"tab_Login_ui"), 0);
    EXPECT_EQ(Page(L"tab_login_mode"), 1);
    EXPECT_EQ(handOvers_, 0);
    EXPECT_TRUE(harness_->Im().Logins().empty());

    // The form shows the remembered account with both options; its drop-down opens.
    harness_->RunOnUiThread([&] {
        EXPECT_EQ(Control(L"edit_user")->GetText(), win32::Utf8ToUtf16Lenient(kAccount));
        EXPECT_TRUE(Control<uikit::COptionUI>(L"chk_rember")->IsSelected());
        EXPECT_TRUE(Control<uikit::COptionUI>(L"chk_autologin")->IsSelected());
        EXPECT_TRUE(Control(L"btn_login")->IsEnabled());
        // The edit covers the frame's middle: the drop-down arrow is at its right end.
        const RECT frame = Control(L"btn_users")->GetPos();
        ASSERT_TRUE(win32::InjectClick(window_, POINT{frame.right - 10,
                                                      (frame.top + frame.bottom) / 2}));
    });
    ASSERT_TRUE(harness_->PumpUntil([&] { return pages_.Saw("ShowRememberedUsers:btn_users"); },
                                    30s, "the remembered-users drop-down"));
}

// ---- the IM sign-in

TEST_F(SignInWindowTest, SilentImSignInHandsOverAtThirtySeconds) {
    Start();
    harness_->Im().SetAnswerLogins(false);
    TypeAccount(kAccount);
    TypePassword(kPassword);
    ClickSignIn();
    ASSERT_TRUE(harness_->Im().WaitForLogins(1, 30s));
    harness_->AdvanceClocks(kNimLoginTimeoutMs - 1);
    for (int i = 0; i < 5; ++i)
        harness_->RunOnUiThread([] {});
    EXPECT_EQ(handOvers_, 0) << "not before 30000 ms";
    harness_->AdvanceClocks(1);
    ASSERT_TRUE(PumpUntilHandedOver());
    EXPECT_EQ(handOvers_, 1);
}

// The alert tones the window plays, as WAVE bytes.
class RecordingSoundPlayer : public ISoundPlayer {
public:
    void PlayWave(const void* data, size_t size) override {
        std::lock_guard<std::mutex> lock(mutex_);
        played_.emplace_back(static_cast<const char*>(data), size);
    }
    std::vector<std::string> Played() {
        std::lock_guard<std::mutex> lock(mutex_);
        return played_;
    }

private:
    std::mutex mutex_;  // guards played_
    std::vector<std::string> played_;
};

std::string WaveResource(WORD id) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), L"WAVE");
    HGLOBAL data = found != nullptr ? LoadResource(nullptr, found) : nullptr;
    if (data == nullptr)
        return std::string();
    return std::string(static_cast<const char*>(LockResource(data)),
                       SizeofResource(nullptr, found));
}

TEST_F(SignInWindowTest, RefusedImSignInHandsOverAndSignsInAgainWithBackOff) {
    RecordingSoundPlayer player;
    SetSoundPlayer(&player);
    const std::unique_ptr<void, void (*)(void*)> restorePlayer(
        &player, [](void*) { SetSoundPlayer(nullptr); });
    Start();
    harness_->Im().RemoveAccount(oxla_standin::kDefaultImAccount);  // the endpoint answers 302
    TypeAccount(kAccount);
    TypePassword(kPassword);
    ClickSignIn();
    ASSERT_TRUE(PumpUntilHandedOver()) << "a refused first sign-in still hands over";
    ASSERT_TRUE(harness_->Im().WaitForLogins(1, 30s));
    EXPECT_EQ(harness_->Im().Logins()[0].code, oxla_standin::kImLoginBadCredentials);

    // 5 s, then 10 s: each re-sign-in waits for its back-off on the clock.
    for (uint64_t delay : {5000u, 10000u}) {
        const size_t before = harness_->Im().Logins().size();
        ASSERT_TRUE(harness_->PumpUntil(
            [&] { return GetSignInWindow()->ReloginAttemptsForTesting() == before; }, 30s,
            "the re-sign-in scheduled"));
        harness_->AdvanceClocks(delay - 1);
        for (int i = 0; i < 5; ++i)
            harness_->RunOnUiThread([] {});
        EXPECT_EQ(harness_->Im().Logins().size(), before) << "not before " << delay << " ms";
        harness_->AdvanceClocks(1);
        ASSERT_TRUE(harness_->Im().WaitForLogins(before + 1, 30s));
    }

    // Accepted again: the channel is back, and the hand-over happens only once.
    harness_->Im().SetAccount(oxla_standin::kDefaultImAccount, kImToken);
    ASSERT_TRUE(harness_->PumpUntil(
        [&] { return GetSignInWindow()->ReloginAttemptsForTesting() == 3; }, 30s,
        "the third re-sign-in scheduled"));
    harness_->AdvanceClocks(20000);
    ASSERT_TRUE(harness_->PumpUntil([&] { return imRestored_ == 1; }, 30s, "the IM channel back"));
    EXPECT_EQ(handOvers_, 1);
    // Only the re-sign-in's success sounds, with the tone of the connection coming back.
    ASSERT_TRUE(harness_->PumpUntil([&] { return !player.Played().empty(); }, 30s,
                                    "the connection-back tone"));
    ASSERT_FALSE(WaveResource(kWaveConnectionBack).empty());
    EXPECT_EQ(player.Played(), std::vector<std::string>{WaveResource(kWaveConnectionBack)});
}

}  // namespace
