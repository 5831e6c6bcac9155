// The sign-in logic: sign-on replies by status (a non-number one included), user-detail
// replies by code, the IM decisions, the re-sign-in back-off, and the signed sign-on body
// checked by the stand-in's own signature rule.
#include "signin_logic.h"

#include <gtest/gtest.h>

#include "tools/standin/form_signature.h"
#include "app/request_signing.h"

namespace {

using namespace oxla_signin;

struct SignOnCase {
    const char* name;
    bool ok;
    int code;
    const char* reply;
    SignOnAction action;
    const char* message;
    const char* sessionId;
};

TEST(SignOnReply, EachStatusChoosesItsAction) {
    const SignOnCase cases[] = {
        {"200", true, 200,
         R"({"status":"200","ticket":"T1","data":{"appKey":"K","token":"N","account":"A"}})",
         SignOnAction::kTicket, "", ""},
        {"201", true, 200, R"({"status":"201","sessionId":"S1"})", SignOnAction::kSmsVerify, "",
         "S1"},
        {"202", true, 200, R"({"status":202,"sessionId":"S2"})", SignOnAction::kBindMobile, "",
         "S2"},
        {"203", true, 200, R"({"status":"203"})", SignOnAction::kQrVerify, "", ""},
        {"400", true, 200, R"({"status":"400","message":"账号不存在"})",
         SignOnAction::kAccountError, "账号不存在", ""},
        {"500", true, 200, R"({"status":"500","message":"密码错误"})",
         SignOnAction::kMessageError, "密码错误", ""},
        {"non-number", true, 200, R"({"status":"oops","message":"维护中"})",
         SignOnAction::kMessageError, "维护中", ""},
        {"missing", true, 200, R"({"message":"维护中"})", SignOnAction::kMessageError, "维护中",
         ""},
        {"not json", true, 200, "<html>", SignOnAction::kIgnored, "", ""},
        {"transfer failed", false, 0, "", SignOnAction::kConnectionError, "远程连接异常", ""},
        {"http 500", true, 500, "{}", SignOnAction::kConnectionError, "远程连接异常", ""},
        {"empty", true, 200, "", SignOnAction::kConnectionError, "远程连接异常", ""},
    };
    for (const SignOnCase& c : cases) {
        const SignOnOutcome outcome = ParseSignOnReply(c.ok, c.code, c.reply);
        EXPECT_EQ(outcome.action, c.action) << c.name;
        EXPECT_EQ(outcome.message, c.message) << c.name;
        EXPECT_EQ(outcome.sessionId, c.sessionId) << c.name;
    }
    const SignOnOutcome ticket = ParseSignOnReply(true, 200, cases[0].reply);
    EXPECT_EQ(ticket.ticket.ticket, "T1");
    EXPECT_EQ(ticket.ticket.appKey, "K");
    EXPECT_EQ(ticket.ticket.token, "N");
    EXPECT_EQ(ticket.ticket.account, "A");
    const SignOnOutcome noData =
        ParseSignOnReply(true, 200, R"({"status":"200","ticket":"T2","data":"x"})");
    EXPECT_EQ(noData.action, SignOnAction::kTicket);
    EXPECT_EQ(noData.ticket.ticket, "T2");
    EXPECT_TRUE(noData.ticket.token.empty() && noData.ticket.account.empty());
}

TEST(UserDetailReply, CodesAndTheUserRecord) {
    UserDetailInputs inputs{"13800000001", "TICKET", true, "http://pic.example"};
    const UserDetailOutcome signedIn = ParseUserDetailReply(
        true, 200,
        R"({"code":200,"result":{"id":12345678901,"username":"","vip":"2","mobile":"138",
            "sid":"S","picUrl":"/a/1.png","sign":null}})",
        inputs);
    ASSERT_EQ(signedIn.action, UserDetailAction::kSignedIn);
    EXPECT_EQ(signedIn.user.userId, "12345678901");
    EXPECT_EQ(signedIn.user.userName, "奥啦学员");
    EXPECT_EQ(signedIn.user.vip, 2);
    EXPECT_EQ(signedIn.user.account, "13800000001");
    EXPECT_EQ(signedIn.user.ticket, "TICKET");
    EXPECT_EQ(signedIn.user.autoLogin, 1);
    EXPECT_EQ(signedIn.user.picUrl, "http://pic.example/a/1.png");
    EXPECT_EQ(signedIn.user.sign, "");

    const struct {
        const char* reply;
        UserDetailAction action;
        const char* message;
        bool logged;
    } failures[] = {
        {R"({"code":300})", UserDetailAction::kExpired, "保存的密码已过期,请重新登录", false},
        {R"({"code":500})", UserDetailAction::kFailed, "远程连接异常", true},
        {R"({"code":200,"result":[]})", UserDetailAction::kFailed, "远程连接异常", true},
        {"not json", UserDetailAction::kFailed, "远程连接异常", true},
        {"", UserDetailAction::kFailed, "远程连接异常", false},
    };
    for (const auto& f : failures) {
        const UserDetailOutcome outcome = ParseUserDetailReply(true, 200, f.reply, inputs);
        EXPECT_EQ(outcome.action, f.action) << f.reply;
        EXPECT_EQ(outcome.message, f.message) << f.reply;
        EXPECT_EQ(outcome.logReply, f.logged) << f.reply;
    }
    EXPECT_EQ(ParseUserDetailReply(false, 0, R"({"code":200,"result":{}})", inputs).action,
              UserDetailAction::kFailed);

    // Numbers that do not fit the field are read like members of the wrong type (before, 1e300
    // was converted to a 64-bit id, which is undefined).
    const UserDetailOutcome huge = ParseUserDetailReply(
        true, 200, R"({"code":200.0,"result":{"id":1e300,"vip":-1e300,"sid":"S"}})", inputs);
    const UserDetailOutcome mistyped = ParseUserDetailReply(
        true, 200, R"({"code":200,"result":{"id":[1],"vip":{},"sid":"S"}})", inputs);
    EXPECT_EQ(huge.action, mistyped.action);
    EXPECT_EQ(huge.user.userId, mistyped.user.userId);
    EXPECT_EQ(huge.user.vip, mistyped.user.vip);
    EXPECT_EQ(ParseUserDetailReply(true, 200, R"({"code":2e300,"result":{"id":1}})", inputs).action,
              UserDetailAction::kFailed);
}

TEST(ImSignIn, DecisionsAndBackOff) {
    EXPECT_EQ(DecideImLogin(200, 3), ImLoginAction::kSignedIn);
    EXPECT_EQ(DecideImLogin(200, 1), ImLoginAction::kNothing);
    EXPECT_EQ(DecideImLogin(302, 3), ImLoginAction::kRetryLater);
    EXPECT_EQ(DecideImLogin(403, 3), ImLoginAction::kRetryLater);
    EXPECT_EQ(DecideImLogin(408, 1), ImLoginAction::kNothing);
    const uint32_t expected[] = {5000, 10000, 20000, 40000, 80000, 160000, 300000, 300000};
    for (uint32_t attempt = 0; attempt < 8; ++attempt)
        EXPECT_EQ(ReloginDelayMs(attempt), expected[attempt]) << attempt;
    EXPECT_EQ(ReloginDelayMs(4000000000u), 300000u);
}

TEST(SignOnBody, SignedOverTheExactTrimmedPasswordAsTheServiceChecks) {
    const std::string body = BuildSignOnBody("  13800000001 ", " p@ss word\t ");
    EXPECT_NE(body.find("m=13800000001"), std::string::npos) << body;
    EXPECT_NE(body.find("p=p%40ss+word%09&"), std::string::npos)
        << "inner blanks and tabs stay, end spaces go: " << body;
    EXPECT_EQ(oxla_standin::VerifySignedForm(body, RequestSigningSalt()).verdict,
              oxla_standin::SignatureVerdict::kValid);
    std::string tampered = body;
    tampered.replace(tampered.find("p=p%40ss"), 8, "p=P%40ss");
    EXPECT_EQ(oxla_standin::VerifySignedForm(tampered, RequestSigningSalt()).verdict,
              oxla_standin::SignatureVerdict::kInvalid);
}

TEST(AccountText, AmpersandsAreRemovedAndTheCaretGoesWhereTheFirstWas) {
    const auto [text, caret] = RemoveAmpersands(L"ab&c&d");
    EXPECT_EQ(text, L"abcd");
    EXPECT_EQ(caret, 2u);
    EXPECT_EQ(RemoveAmpersands(L"abc").second, std::wstring::npos);
}

}  // namespace

namespace {

// Tab and Shift+Tab through the account form: on to the next usable stop, round at both ends,
// past the hidden or disabled ones; none when nothing can take the keyboard.
TEST(SignInTabOrder, MovesOnAndBackSkippingUnusableStops) {
    using oxla_signin::NextTabStop;
    const bool all[oxla_signin::kTabStops] = {true, true, true, true, true};
    const bool noAutoSignIn[oxla_signin::kTabStops] = {true, true, true, false, true};
    const bool none[oxla_signin::kTabStops] = {};
    struct Row {
        const bool (&usable)[oxla_signin::kTabStops];
        int from;
        bool backward;
        int to;
    } rows[] = {{all, 0, false, 1},          {all, 1, false, 2},  {all, 4, false, 0},
                {all, 0, true, 4},           {all, 2, true, 1},   {all, -1, false, 0},
                {all, -1, true, 4},          {noAutoSignIn, 2, false, 4},
                {noAutoSignIn, 4, true, 2},  {none, 1, false, -1}};
    for (const Row& row : rows) {
        EXPECT_EQ(NextTabStop(row.from, row.backward, row.usable), row.to)
            << "from " << row.from << (row.backward ? " back" : " on");
    }
    EXPECT_EQ(oxla_signin::FirstFocusStop(false), 0);
    EXPECT_EQ(oxla_signin::FirstFocusStop(true), 1);
}

}  // namespace
