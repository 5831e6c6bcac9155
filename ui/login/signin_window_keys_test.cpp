// The sign-in window driven by keys as a desktop delivers them (signin_window_fixture.h): one
// Return signs on once, a password corrected with the editing keys is sent as corrected, and
// Tab into a remembered password replaces it.
#include "signin_window.h"

#include "ui/login/testing/signin_window_fixture.h"

namespace {

using namespace signin_window_testing;

// A person's corrections in the password field, each ending in the right password.
struct Correction {
    const char* name;
    std::function<void(SignInWindowTest&)> edit;
};

void PrintTo(const Correction& correction, std::ostream* os) {
    *os << correction.name;
}

class PasswordCorrectionTest : public SignInWindowTest,
                               public ::testing::WithParamInterface<Correction> {
protected:
    size_t CountOf(const std::string& path) { return RequestsTo(path).size(); }
};

// Regression: the password field's native edit never saw Backspace, Delete, Home or End from
// the display while its buffer had changed, so "abc", three Backspaces and the password went
// out as "ab" + the password; and one Return sent two sign-ons (the window's filter and the
// field's "return" notification both signed on).
TEST_P(PasswordCorrectionTest, CorrectedPasswordAndOneReturnSignOnOnceWithIt) {
    Start();
    TypeAccount(kAccount);
    Click(L"edit_pwd");
    ASSERT_TRUE(harness_->PumpUntil(
        [&] { return Control<oxla_ui::COxlaSafeEditUI>(L"edit_pwd")->IsHookedForTesting(); },
        30s, "the password field's hooks"));
    GetParam().edit(*this);
    // Two presses in a row: the second comes while the first sign-on is under way.
    Stroke(VK_RETURN);
    Stroke(VK_RETURN);
    ASSERT_TRUE(PumpUntilHandedOver());
    ASSERT_TRUE(harness_->PumpUntil([&] { return CountOf("/tongji/trackLogin/add") >= 1; }, 30s,
                                    "the sign-in statistic"));
    for (int i = 0; i < 20; ++i)
        harness_->RunOnUiThread([] {});
    const auto signOn = RequestsTo("/sso/pc/pc-lg");
    ASSERT_EQ(signOn.size(), 1u) << "one Return, one sign-on";
    EXPECT_NE(oxla_standin::FormDecode(signOn[0].body).find(std::string("p=") + kPassword + "&"),
              std::string::npos)
        << oxla_standin::FormDecode(signOn[0].body);
    EXPECT_EQ(CountOf("/uc-api/user/detail"), 1u);
    EXPECT_EQ(CountOf("/tongji/trackLogin/add"), 1u);
    EXPECT_EQ(handOvers_, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, PasswordCorrectionTest,
    ::testing::Values(
        Correction{"TypoBackspacedAway",
                   [](SignInWindowTest& t) {
                       t.Type("abc");
                       for (int i = 0; i < 3; ++i)
                           t.Stroke(VK_BACK);
                       t.Type(kPassword);
                   }},
        Correction{"HomeThenDelete",
                   [](SignInWindowTest& t) {
                       t.Type(std::string("x") + kPassword);
                       t.Stroke(VK_HOME);
                       t.Stroke(VK_DELETE);
                   }},
        Correction{"ClickSelectsAllAndRetyping",
                   [](SignInWindowTest& t) {
                       t.Type("wrong-one");
                       t.Click(L"edit_pwd");
                       t.Type(kPassword);
                   }},
        Correction{"FirstLetterAddedAfterHome",
                   [](SignInWindowTest& t) {
                       t.Type(kPassword + 1);
                       t.Stroke(VK_HOME);
                       t.Type(std::string(1, kPassword[0]));
                       t.Stroke(VK_END);
                   }}),
    [](const ::testing::TestParamInfo<Correction>& info) { return info.param.name; });

TEST_F(SignInWindowTest, ReturnInTheAccountFieldSignsOnOnce) {
    Start();
    TypeAccount(kAccount);
    TypePassword(kPassword);
    Click(L"edit_user");
    ASSERT_TRUE(harness_->PumpUntil([&] { return Control(L"edit_user")->IsFocused(); }, 30s,
                                    "edit_user focused"));
    Stroke(VK_RETURN);
    ASSERT_TRUE(PumpUntilHandedOver());
    ASSERT_TRUE(harness_->PumpUntil(
        [&] { return !RequestsTo("/tongji/trackLogin/add").empty(); }, 30s,
        "the sign-in statistic"));
    for (int i = 0; i < 20; ++i)
        harness_->RunOnUiThread([] {});
    EXPECT_EQ(RequestsTo("/sso/pc/pc-lg").size(), 1u);
    EXPECT_EQ(RequestsTo("/uc-api/user/detail").size(), 1u);
    EXPECT_EQ(RequestsTo("/tongji/trackLogin/add").size(), 1u);
}

// Regression: Tab from the account into a remembered password left the caret at its start,
// and the letters typed next went in front of the remembered password.
TEST_F(SignInWindowTest, TabIntoARememberedPasswordSelectsItAndTypingReplacesIt) {
    Start([] { RememberAccount(kTicket, false); });
    auto* pwd = Control<oxla_ui::COxlaSafeEditUI>(L"edit_pwd");
    harness_->RunOnUiThread([&] { EXPECT_EQ(pwd->GetInputTextA(), kPassword); });
    Click(L"edit_user");
    ASSERT_TRUE(harness_->PumpUntil([&] { return Control(L"edit_user")->IsFocused(); }, 30s,
                                    "edit_user focused"));
    Stroke(VK_TAB);
    ASSERT_TRUE(harness_->PumpUntil([&] { return pwd->IsHookedForTesting(); }, 30s,
                                    "the password field edited"));
    Type("zq");
    ASSERT_TRUE(harness_->PumpUntil([&] { return pwd->GetText() == L"**"; }, 30s,
                                    "two stars in the field"));
    harness_->RunOnUiThread([&] { EXPECT_EQ(pwd->GetInputTextA(), "zq"); });
}

// Regression: Tab or Shift+Tab back into a password the person typed selected it all, unseen
// (stars show no selection), and the next key replaced the whole password. Now the next key goes
// at its end, as in the account field.
TEST_F(SignInWindowTest, TabBackIntoATypedPasswordAddsTheNextKeyAtItsEnd) {
    Start();
    TypeAccount(kAccount);
    TypePassword("abc");
    auto* pwd = Control<oxla_ui::COxlaSafeEditUI>(L"edit_pwd");
    Stroke(VK_TAB);  // 记住密码
    ASSERT_TRUE(harness_->PumpUntil([&] { return Control(L"chk_rember")->IsFocused(); }, 30s,
                                    "Tab to 记住密码"));
    Stroke(VK_TAB, oxla_testing::kDisplayShift);
    ASSERT_TRUE(harness_->PumpUntil([&] { return pwd->IsHookedForTesting(); }, 30s,
                                    "Shift+Tab back into the password"));
    Type("d");
    ASSERT_TRUE(harness_->PumpUntil([&] { return pwd->GetText() == L"****"; }, 30s,
                                    "the key added to the password"));
    harness_->RunOnUiThread([&] { EXPECT_EQ(pwd->GetInputTextA(), "abcd"); });
    // From the account, Tab into it: the same.
    Stroke(VK_TAB, oxla_testing::kDisplayShift);
    ASSERT_TRUE(harness_->PumpUntil([&] { return Control(L"edit_user")->IsFocused(); }, 30s,
                                    "Shift+Tab to the account"));
    Stroke(VK_TAB);
    ASSERT_TRUE(harness_->PumpUntil([&] { return pwd->IsHookedForTesting(); }, 30s,
                                    "Tab into the password"));
    Type("e");
    ASSERT_TRUE(harness_->PumpUntil([&] { return pwd->GetText() == L"*****"; }, 30s,
                                    "the key added to the password"));
    harness_->RunOnUiThread([&] { EXPECT_EQ(pwd->GetInputTextA(), "abcde"); });
}

// The bind page's number field: its frame shows the clear button once it holds text, the
// button empties it, and Tab goes on to the code with the code's text selected; Tab and
// Shift+Tab from the code come back to the number, selected.
TEST_F(SignInWindowTest, PhoneNumberFieldsFrameClearButtonAndTabToTheCode) {
    oxla_standin::ScriptedReply reply;
    reply.body = R"({"status":"202","sessionId":"S-202"})";
    Start();
    harness_->Standin().SetReply("/sso/pc/pc-lg", reply);
    TypeAccount(kAccount);
    TypePassword(kPassword);
    ClickSignIn();
    ASSERT_TRUE(harness_->PumpUntil([&] { return Page(L"tab_Login_ui") == 1; }, 30s,
                                    "the bind page"));
    auto frame = [&] {
        std::wstring image;
        harness_->RunOnUiThread(
            [&] { image = Control<uikit::CButtonUI>(L"btn_phone_num")->GetNormalImage(); });
        return image;
    };
    const std::wstring hot = L"file='Login_edit_hot.png' corner='36,2,30,2'";
    const std::wstring clearHot = L"file='Login_edit_x_hot.png' corner='36,2,30,2'";
    const std::wstring clearNormal = L"file='Login_edit_x_nor.png' corner='36,2,30,2'";

    Click(L"edit_sms_code_bind");
    Type("9999");
    Click(L"edit_phone_num");
    ASSERT_TRUE(harness_->PumpUntil([&] { return Control(L"edit_phone_num")->IsFocused(); },
                                    30s, "the number field focused"));
    EXPECT_EQ(frame(), hot);
    Type("138");
    ASSERT_TRUE(harness_->PumpUntil([&] { return frame() == clearHot; }, 30s,
                                    "the clear button while it holds text"));

    Stroke(VK_TAB);
    ASSERT_TRUE(harness_->PumpUntil([&] { return Control(L"edit_sms_code_bind")->IsFocused(); },
                                    30s, "Tab to the code"));
    EXPECT_EQ(frame(), clearNormal) << "the number field left with text";
    Type("12");
    ASSERT_TRUE(harness_->PumpUntil(
        [&] { return Control(L"edit_sms_code_bind")->GetText() == L"12"; }, 30s,
        "the selected code replaced"));
    // Shift+Tab (and Tab) from the code goes back to the number, selected.
    Stroke(VK_TAB, oxla_testing::kDisplayShift);
    ASSERT_TRUE(harness_->PumpUntil([&] { return Control(L"edit_phone_num")->IsFocused(); },
                                    30s, "Shift+Tab back to the number"));
    Type("139");
    ASSERT_TRUE(harness_->PumpUntil(
        [&] { return Control(L"edit_phone_num")->GetText() == L"139"; }, 30s,
        "the selected number replaced"));
    Stroke(VK_TAB);
    Stroke(VK_TAB);
    ASSERT_TRUE(harness_->PumpUntil([&] { return Control(L"edit_phone_num")->IsFocused(); },
                                    30s, "Tab to the code and Tab back to the number"));

    // The clear button is the frame's right end, beside the field.
    harness_->RunOnUiThread([&] {
        uikit::CControlUI* button = Control(L"btn_phone_num");
        const RECT rc = button->GetPos();
        ASSERT_TRUE(oxla_testing::DisplayClickAt(button, POINT{rc.right - rc.left - 16, 18}));
    });
    ASSERT_TRUE(harness_->PumpUntil(
        [&] { return Control(L"edit_phone_num")->GetText().empty() &&
                     Control(L"edit_phone_num")->IsFocused(); },
        30s, "the number cleared and focused"));
    EXPECT_EQ(frame(), hot);
}

}  // namespace
