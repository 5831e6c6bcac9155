// The sign-in pages' plain logic: input checks, reply reading, countdowns, and the signed
// bodies checked by the stand-in's own signature verifier.
#include "sms_logic.h"

#include <gtest/gtest.h>

#include <map>

#include "app/client_secrets.h"
#include "tools/standin/form_signature.h"
#include "qr_logic.h"

namespace {

std::string Salt() {
    return GetClientSecretInfo(ClientSecret::kRequestSigningSalt).compiledDefault;
}

// The pieces of a signed body as the service decodes them (the signature piece left out),
// after checking the signature with the service's verifier.
std::multimap<std::string, std::string> VerifiedPieces(const std::string& body) {
    const oxla_standin::SignatureCheck check = oxla_standin::VerifySignedForm(body, Salt());
    EXPECT_EQ(check.verdict, oxla_standin::SignatureVerdict::kValid) << body << check.detail;
    std::multimap<std::string, std::string> pieces;
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string piece = body.substr(start, end - start);
        const size_t eq = piece.find('=');
        const std::string key = piece.substr(0, eq);
        if (key != "signature")
            pieces.emplace(key, oxla_standin::FormDecode(piece.substr(eq + 1)));
        start = end + 1;
    }
    return pieces;
}

TEST(SignOnRequestsTest, EachRequestCarriesExactlyItsPiecesSignedAsTheServiceChecks) {
    using Pieces = std::multimap<std::string, std::string>;
    struct Case {
        SignOnRequest request;
        std::string path;
        Pieces pieces;
        int timeoutMs;
    };
    const Case cases[] = {
        {BuildValidateMobileRequest("13800138000"), "pc/validate-mobile",
         {{"mobile", "13800138000"}}, 20000},
        {BuildSendBindSmsCodeRequest("mt-1"), "pc/send-sms-code", {{"ticket", "mt-1"}}, 20000},
        {BuildBindMobileRequest("mt-1", "sess-9", "123456"), "pc/bind-m",
         {{"sessionId", "sess-9"}, {"smsCode", "123456"}, {"ticket", "mt-1"}}, 10000},
        {BuildSendAuthSmsCodeRequest("sess-9"), "pc/pc-sms-code", {{"sessionId", "sess-9"}}, 10000},
        {BuildSmsLoginRequest("sess-9", "123456"), "pc/pc-lg-nx",
         {{"sessionId", "sess-9"}, {"smsCode", "123456"}, {"source", "pc"}}, 10000},
        {BuildQrStatusRequest("qr-T1"), "pc-thr/pc-lrs", {{"source", "pc"}, {"ticket", "qr-T1"}},
         20000},
        {BuildQrCodeUrlRequest(1700000000123), "pc-thr/code-url",
         {{"timestrap", "1700000000123"}}, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.request.path, c.path);
        EXPECT_EQ(c.request.timeoutMs, c.timeoutMs);
        EXPECT_EQ(VerifiedPieces(c.request.body), c.pieces);
    }
}

// Regression: a value holding "&" (a hostile session id from a reply, a pasted code) was glued
// into the parameter text and became extra signed parameters.
TEST(SignOnRequestsTest, AmpersandInAValueStaysInsideThatValue) {
    const SignOnRequest request = BuildSmsLoginRequest("s1&smsCode=000000&source=web", "123456");
    const auto pieces = VerifiedPieces(request.body);
    EXPECT_EQ(pieces.count("smsCode"), 1u);
    EXPECT_EQ(pieces.find("smsCode")->second, "123456");
    EXPECT_EQ(pieces.count("source"), 1u);
    EXPECT_EQ(pieces.find("source")->second, "pc");
    EXPECT_EQ(pieces.find("sessionId")->second, "s1&smsCode=000000&source=web");
}

TEST(SignOnInputTest, CodesAndNumbersAreCheckedBeforeAnythingIsSent) {
    struct Case {
        const char* what;
        InputCheck check;
        const wchar_t* label;  // null: accepted
        std::wstring text;
    };
    const Case cases[] = {
        {"bind: empty", CheckBindCode(TrimSpaceCharacters("   "), "mt"), L"lab_err_bind",
         L"请输入验证码"},
        {"bind: five digits", CheckBindCode("12345", "mt"), L"lab_err_bind", L"验证码为6位数字"},
        {"bind: spaces around six digits", CheckBindCode(TrimSpaceCharacters(" 123456  "), "mt"),
         nullptr, L""},
        {"bind: a tab before six digits", CheckBindCode(TrimSpaceCharacters("\t123456"), "mt"),
         L"lab_err_bind", L"验证码为6位数字"},
        {"bind: six characters with an ampersand", CheckBindCode("12&456", "mt"), L"lab_err_bind",
         L"验证码为6位数字"},
        {"bind: no validated number", CheckBindCode("123456", ""), L"lab_err_bind",
         L"请先获取验证码"},
        {"auth: empty", CheckAuthCode(""), L"lab_err_msg_auth", L"请输入验证码"},
        {"auth: any count of digits", CheckAuthCode("1234"), nullptr, L""},
        {"auth: letters and signs", CheckAuthCode("1a&smsCode=2"), nullptr, L""},
        {"mobile: empty", CheckMobile(""), L"lab_err_phone", L"请输入手机号"},
        {"mobile: ten digits", CheckMobile("1380013800"), L"lab_err_phone", L"账号有误"},
        {"mobile: letters", CheckMobile("1380013800a"), L"lab_err_phone", L"账号有误"},
        {"mobile: eleven digits", CheckMobile("13800138000"), nullptr, L""},
        {"mobile: another notation of one number", CheckMobile("1.380013e10"), nullptr, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.label == nullptr) {
            EXPECT_TRUE(c.check.ok());
        } else {
            ASSERT_FALSE(c.check.ok());
            EXPECT_EQ(std::wstring(c.check.label), c.label);
            EXPECT_EQ(c.check.text, c.text);
        }
    }
}

TEST(SignOnReplyTest, TransferFailuresRepliesAndStatusTexts) {
    EXPECT_EQ(ParseSignOnReply(false, 200, "{}").kind, SignOnReply::Kind::kConnectionFailure);
    EXPECT_EQ(ParseSignOnReply(true, 502, "{}").kind, SignOnReply::Kind::kConnectionFailure);
    EXPECT_EQ(ParseSignOnReply(true, 200, "").kind, SignOnReply::Kind::kConnectionFailure);
    EXPECT_EQ(ParseSignOnReply(true, 200, "not json").kind, SignOnReply::Kind::kNotJson);
    EXPECT_EQ(ParseSignOnReply(true, 200, "[1]").kind, SignOnReply::Kind::kNotJson);

    const SignOnReply full = ParseSignOnReply(
        true, 200,
        R"({"status":"200","message":"ok","ticket":"T","sessionId":"S",)"
        R"("data":{"appKey":"K","token":"N","account":"A"}})");
    EXPECT_EQ(full.status, 200);
    EXPECT_EQ(full.ticket.ticket, "T");
    EXPECT_EQ(full.ticket.appKey, "K");
    EXPECT_EQ(full.ticket.token, "N");
    EXPECT_EQ(full.ticket.account, "A");
    EXPECT_EQ(full.sessionId, "S");

    const SignOnReply noData = ParseSignOnReply(true, 200, R"({"status":200,"data":"x"})");
    EXPECT_EQ(noData.status, 200);
    EXPECT_TRUE(noData.ticket.appKey.empty() && noData.ticket.token.empty());

    EXPECT_EQ(ParseStatusText(" 201abc"), 201);
    EXPECT_EQ(ParseStatusText("-5"), -5);
    EXPECT_EQ(ParseStatusText("ok"), 0);
    EXPECT_EQ(ParseStatusText(""), 0);
}

TEST(CountdownTest, SixtyTicksShowFiftyNineDownToOneThenStopAndResetStopsAtOnce) {
    Countdown countdown(60);
    for (int shown = 59; shown >= 1; --shown) {
        const Countdown::Step step = countdown.Tick(false);
        ASSERT_FALSE(step.finished);
        ASSERT_EQ(step.shown, shown);
    }
    EXPECT_TRUE(countdown.Tick(false).finished);
    EXPECT_EQ(countdown.Value(), 60);
    countdown.Tick(false);
    EXPECT_TRUE(countdown.Tick(true).finished);
    EXPECT_EQ(countdown.Value(), 60);
    EXPECT_EQ(CountdownButtonText(59), L"59s");
    EXPECT_EQ(BindSucceededTipText(2), L"2秒后界面跳转");
}

TEST(QrLogicTest, PictureIsFetchedOnlyFromWebAddresses) {
    EXPECT_EQ(BuildQrPictureUrl("file:///etc/passwd", "T"), "");
    EXPECT_EQ(BuildQrPictureUrl("ftp://host/q.png", "T"), "");
    EXPECT_EQ(BuildQrPictureUrl("/files/q.png", "T"), "");
    EXPECT_EQ(BuildQrPictureUrl("https://", "T"), "");
    const std::string url = BuildQrPictureUrl("HTTPS://img.example/q.png", "T&x=1");
    ASSERT_EQ(url.rfind("HTTPS://img.example/q.png?", 0), 0u) << url;
    const auto pieces = VerifiedPieces(url.substr(url.find('?') + 1));
    EXPECT_EQ(pieces.find("tk")->second, "T&x=1");
    EXPECT_EQ(pieces.find("width")->second, "200");
}

TEST(QrLogicTest, StatusRepliesMapOntoTheControlsActions) {
    using Kind = QrStatusAction::Kind;
    const auto decide = [](const char* json) { return DecideQrStatus(ParseSignOnReply(true, 200, json)); };
    EXPECT_EQ(decide(R"({"status":"200","ticket":"T","data":{"token":"N"}})").kind, Kind::kConfirmed);
    EXPECT_EQ(decide(R"({"status":"200","ticket":"T"})").ticket.ticket, "T");
    const QrStatusAction scanned = decide(R"({"status":"666","message":"http://a/b.png"})");
    EXPECT_EQ(scanned.kind, Kind::kScanned);
    EXPECT_EQ(scanned.headIconUrl, "http://a/b.png");
    EXPECT_EQ(decide(R"({"status":"508"})").kind, Kind::kExpired);
    EXPECT_EQ(decide(R"({"status":"601"})").kind, Kind::kCancelled);
    EXPECT_EQ(decide(R"({"status":"100"})").kind, Kind::kKeepPolling);
    EXPECT_EQ(decide(R"({"status":"waiting"})").kind, Kind::kKeepPolling);
    EXPECT_EQ(DecideQrStatus(ParseSignOnReply(false, 0, "")).kind, Kind::kKeepPolling);

    EXPECT_EQ(ParseQrCodeReply(false, 0, "").kind, QrCodeReply::Kind::kFailure);
    EXPECT_EQ(ParseQrCodeReply(true, 200, "<html>").kind, QrCodeReply::Kind::kNotJson);
    const QrCodeReply refused = ParseQrCodeReply(true, 200, R"({"status":"500","message":"忙"})");
    EXPECT_EQ(refused.kind, QrCodeReply::Kind::kRefused);
    EXPECT_EQ(refused.message, L"忙");
    const QrCodeReply code =
        ParseQrCodeReply(true, 200, R"({"status":200,"ticket":"Q","returnUrl":"http://h/q"})");
    EXPECT_EQ(code.kind, QrCodeReply::Kind::kCode);
    EXPECT_EQ(code.ticket, "Q");
    EXPECT_EQ(code.returnUrl, "http://h/q");
}

}  // namespace
