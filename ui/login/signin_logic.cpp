// Request builders, reply parsers and decisions of the sign-in window.
#include "signin_logic.h"

#include <json/value.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "app/http_request.h"
#include "imsdk/nim_sdk.h"
#include "app/request_signing.h"
#include "app/service_domains.h"

namespace oxla_signin {

namespace {

// A member read as text: strings as they are, numbers in decimal, anything else empty.
std::string MemberText(const Json::Value& object, const char* name) {
    if (!object.isObject() || !object.isMember(name)) {
        return std::string();
    }
    const Json::Value& value = object[name];
    if (value.isString()) {
        return value.asString();
    }
    if (value.isInt64()) {
        return std::to_string(value.asInt64());
    }
    if (value.isUInt64()) {
        return std::to_string(value.asUInt64());
    }
    if (value.isDouble()) {
        // A real stands for a whole number only when it is one and fits 64 bits (2^63 itself
        // does not); 1e300 or 1.5 is refused like a member of the wrong type.
        const double real = value.asDouble();
        if (std::isfinite(real) && std::trunc(real) == real && real >= -9223372036854775808.0 &&
            real < 9223372036854775808.0) {
            return std::to_string(static_cast<int64_t>(real));
        }
    }
    return std::string();
}

// A decimal number: the whole text, an optional sign and digits; false otherwise.
bool ParseDecimal(const std::string& text, int64_t* out) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0') {
        return false;
    }
    *out = value;
    return true;
}

int64_t MemberInteger(const Json::Value& object, const char* name, int64_t fallback) {
    int64_t value = fallback;
    return ParseDecimal(MemberText(object, name), &value) ? value : fallback;
}

}  // namespace

std::string TrimSpaces(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

std::string BuildSignOnBody(const std::string& account, const std::string& password) {
    std::vector<std::string> pieces{"m=" + TrimSpaces(account), "p=" + TrimSpaces(password),
                                    "source=pc"};
    std::string body = SignLoginParams(pieces);
    for (std::string& piece : pieces) {
        WipeSecret(piece);
    }
    return body;
}

std::string SignOnUrl() {
    return ssoDomain + "pc/pc-lg";
}

SignOnOutcome ParseSignOnReply(bool ok, int responseCode, const std::string& reply) {
    SignOnOutcome outcome;
    if (!ok || responseCode != 200 || reply.empty()) {
        outcome.action = SignOnAction::kConnectionError;
        outcome.message = kTextConnectionError;
        return outcome;
    }
    Json::Value root;
    if (!ParseJsonReply(reply, &root) || !root.isObject()) {
        outcome.action = SignOnAction::kIgnored;
        return outcome;
    }
    int64_t status = 0;
    const bool numeric = ParseDecimal(MemberText(root, "status"), &status);
    outcome.message = MemberText(root, "message");
    if (!numeric) {
        // A status that is no number is shown like any other failure.
        outcome.action = SignOnAction::kMessageError;
        return outcome;
    }
    switch (status) {
        case 200: {
            outcome.action = SignOnAction::kTicket;
            outcome.ticket.ticket = MemberText(root, "ticket");
            const Json::Value& data = root["data"];
            if (data.isObject()) {
                outcome.ticket.appKey = MemberText(data, "appKey");
                outcome.ticket.token = MemberText(data, "token");
                outcome.ticket.account = MemberText(data, "account");
            }
            break;
        }
        case 201:
            outcome.action = SignOnAction::kSmsVerify;
            outcome.sessionId = MemberText(root, "sessionId");
            break;
        case 202:
            outcome.action = SignOnAction::kBindMobile;
            outcome.sessionId = MemberText(root, "sessionId");
            break;
        case 203:
            outcome.action = SignOnAction::kQrVerify;
            break;
        case 400:
            outcome.action = SignOnAction::kAccountError;
            break;
        default:
            outcome.action = SignOnAction::kMessageError;
            break;
    }
    return outcome;
}

std::string UserDetailUrl() {
    return ucApiDomain + "user/detail";
}

UserDetailOutcome ParseUserDetailReply(bool ok, int responseCode, const std::string& reply,
                                       const UserDetailInputs& inputs) {
    UserDetailOutcome outcome;
    outcome.message = kTextConnectionError;
    if (!ok || responseCode != 200 || reply.empty()) {
        return outcome;
    }
    Json::Value root;
    int64_t code = 0;
    if (!ParseJsonReply(reply, &root) || !root.isObject() ||
        !ParseDecimal(MemberText(root, "code"), &code)) {
        outcome.logReply = true;
        return outcome;
    }
    if (code == 300) {
        outcome.action = UserDetailAction::kExpired;
        outcome.message = kTextTicketExpired;
        return outcome;
    }
    const Json::Value& result = root["result"];
    if (code != 200 || !result.isObject()) {
        outcome.logReply = true;
        return outcome;
    }
    UserInfo& user = outcome.user;
    user.account = inputs.userName;
    user.autoLogin = inputs.autoLogin ? 1 : 0;
    user.userId = std::to_string(MemberInteger(result, "id", 0));
    user.ticket = inputs.ticket;
    user.userName = MemberText(result, "username");
    if (user.userName.empty()) {
        user.userName = kDefaultUserName;
    }
    user.vip = static_cast<int32_t>(MemberInteger(result, "vip", 0));
    user.mobile = MemberText(result, "mobile");
    user.sid = MemberText(result, "sid");
    if (result.isMember("picUrl") && !result["picUrl"].isNull()) {
        user.picUrl = inputs.pictureBase + MemberText(result, "picUrl");
    }
    if (result.isMember("sign") && !result["sign"].isNull()) {
        user.sign = MemberText(result, "sign");
    }
    outcome.action = UserDetailAction::kSignedIn;
    outcome.message.clear();
    return outcome;
}

std::string TrackLoginParams(const std::string& userId) {
    return "userId=" + userId + "&source=PC&appType=0&platform=3";
}

std::string TrackLoginUrl() {
    return tongjiDomain + "/trackLogin/add";
}

ImLoginAction DecideImLogin(int resultCode, int loginStep) {
    if (resultCode == 200) {
        return loginStep == IMSDK_LOGIN_STEP_LOGIN ? ImLoginAction::kSignedIn
                                                   : ImLoginAction::kNothing;
    }
    if (resultCode == 302 || resultCode == 403) {
        return ImLoginAction::kRetryLater;
    }
    return ImLoginAction::kNothing;
}

uint32_t ReloginDelayMs(uint32_t attempt) {
    uint64_t delay = kReloginFirstDelayMs;
    for (uint32_t i = 0; i < attempt && delay < kReloginMaxDelayMs; ++i) {
        delay *= 2;
    }
    return static_cast<uint32_t>(std::min<uint64_t>(delay, kReloginMaxDelayMs));
}

std::pair<std::wstring, size_t> RemoveAmpersands(const std::wstring& text) {
    const size_t first = text.find(L'&');
    std::wstring cleaned;
    cleaned.reserve(text.size());
    for (wchar_t c : text) {
        if (c != L'&') {
            cleaned.push_back(c);
        }
    }
    return {cleaned, first};
}

void WipeSecret(std::string& secret) {
    volatile char* bytes = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) {
        bytes[i] = 0;
    }
    secret.clear();
}

int NextTabStop(int from, bool backward, const bool (&usable)[kTabStops]) {
    const int step = backward ? kTabStops - 1 : 1;
    int stop = from < 0 ? (backward ? 0 : kTabStops - 1) : from;
    for (int i = 0; i < kTabStops; ++i) {
        stop = (stop + step) % kTabStops;
        if (usable[stop]) {
            return stop;
        }
    }
    return -1;
}

int FirstFocusStop(bool accountFilled) {
    return accountFilled ? 1 : 0;
}

}  // namespace oxla_signin
