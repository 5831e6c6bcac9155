// The sign-on pages' plain logic (see sms_logic.h).
#include "sms_logic.h"

#include <json/value.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "app/base_util.h"
#include "app/http_request.h"
#include "app/request_signing.h"

namespace {

std::string Piece(std::string_view key, std::string_view value) {
    std::string piece(key);
    piece += '=';
    piece += value;
    return piece;
}

// A member read as text: strings as they are, numbers in decimal, anything else empty.
std::string MemberText(const Json::Value& object, const char* key) {
    const Json::Value& value = object[key];
    if (value.isString() || value.isNumeric() || value.isBool()) {
        return value.asString();
    }
    return std::string();
}

}  // namespace

std::string SignPieces(std::vector<std::string> pieces) {
    return SignLoginParams(pieces);
}

SignOnRequest BuildValidateMobileRequest(std::string_view mobile) {
    return {"pc/validate-mobile", SignPieces({Piece("mobile", mobile)}), 20000};
}

SignOnRequest BuildSendBindSmsCodeRequest(std::string_view validationTicket) {
    return {"pc/send-sms-code", SignPieces({Piece("ticket", validationTicket)}), 20000};
}

SignOnRequest BuildBindMobileRequest(std::string_view mobileTicket, std::string_view sessionId,
                                     std::string_view code) {
    return {"pc/bind-m",
            SignPieces({Piece("ticket", mobileTicket), Piece("sessionId", sessionId),
                        Piece("smsCode", code)}),
            10000};
}

SignOnRequest BuildSendAuthSmsCodeRequest(std::string_view sessionId) {
    return {"pc/pc-sms-code", SignPieces({Piece("sessionId", sessionId)}), 10000};
}

SignOnRequest BuildSmsLoginRequest(std::string_view sessionId, std::string_view code) {
    return {"pc/pc-lg-nx",
            SignPieces({Piece("sessionId", sessionId), Piece("smsCode", code),
                        Piece("source", "pc")}),
            10000};
}

int ParseStatusText(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = std::min<long long>(value * 10 + (text[at] - '0'), INT_MAX);
    }
    return static_cast<int>(negative ? -value : value);
}

SignOnReply ParseSignOnReply(bool ok, int responseCode, const std::string& reply) {
    SignOnReply parsed;
    if (!ok || responseCode != 200 || reply.empty()) {
        return parsed;
    }
    Json::Value root;
    if (!ParseJsonReply(reply, &root) || !root.isObject()) {
        parsed.kind = SignOnReply::Kind::kNotJson;
        return parsed;
    }
    parsed.kind = SignOnReply::Kind::kParsed;
    parsed.status = ParseStatusText(MemberText(root, "status"));
    parsed.message = UTF8ToUTF16(MemberText(root, "message"));
    parsed.sessionId = MemberText(root, "sessionId");
    parsed.ticket.ticket = MemberText(root, "ticket");
    const Json::Value& data = root["data"];
    if (data.isObject()) {
        parsed.ticket.appKey = MemberText(data, "appKey");
        parsed.ticket.token = MemberText(data, "token");
        parsed.ticket.account = MemberText(data, "account");
    }
    return parsed;
}

std::string TrimSpaceCharacters(std::string_view text) {
    std::string copy(text);
    StringTrimSpaces(copy);
    return copy;
}

bool IsDigits(std::string_view text, size_t length) {
    if (text.empty() || (length != 0 && text.size() != length)) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

InputCheck CheckMobile(std::string_view trimmedMobile) {
    if (trimmedMobile.empty()) {
        return {L"lab_err_phone", L"请输入手机号"};
    }
    if (trimmedMobile.size() != 11 || !IsNumeric(trimmedMobile)) {
        return {L"lab_err_phone", L"账号有误"};
    }
    return {};
}

InputCheck CheckBindCode(std::string_view trimmedCode, std::string_view mobileTicket) {
    if (trimmedCode.empty()) {
        return {L"lab_err_bind", L"请输入验证码"};
    }
    if (!IsDigits(trimmedCode, 6)) {
        return {L"lab_err_bind", L"验证码为6位数字"};
    }
    if (mobileTicket.empty()) {
        return {L"lab_err_bind", L"请先获取验证码"};
    }
    return {};
}

InputCheck CheckAuthCode(std::string_view trimmedCode) {
    if (trimmedCode.empty()) {
        return {L"lab_err_msg_auth", L"请输入验证码"};
    }
    return {};
}

Countdown::Step Countdown::Tick(bool reset) {
    --m_value;
    if (m_value <= 0 || reset) {
        m_value = m_initial;
        return {true, 0};
    }
    return {false, m_value};
}

std::wstring CountdownButtonText(int seconds) {
    return std::to_wstring(seconds) + L"s";
}

std::wstring BindSucceededTipText(int seconds) {
    return std::to_wstring(seconds) + L"秒后界面跳转";
}
