// The QR-code sign-in's plain logic (see qr_logic.h).
#include "qr_logic.h"

#include <json/value.h>

#include <cctype>

#include "app/base_util.h"
#include "app/http_request.h"

namespace {

bool IsWebAddress(std::string_view url) {
    const size_t colon = url.find("://");
    if (colon == std::string_view::npos) {
        return false;
    }
    std::string scheme(url.substr(0, colon));
    for (char& c : scheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return (scheme == "http" || scheme == "https") && url.size() > colon + 3;
}

std::string MemberText(const Json::Value& object, const char* key) {
    const Json::Value& value = object[key];
    return value.isString() || value.isNumeric() ? value.asString() : std::string();
}

}  // namespace

SignOnRequest BuildQrCodeUrlRequest(int64_t unixMillis) {
    return {"pc-thr/code-url", SignPieces({"timestrap=" + std::to_string(unixMillis)}), 10000};
}

SignOnRequest BuildQrStatusRequest(std::string_view ticket) {
    return {"pc-thr/pc-lrs", SignPieces({"ticket=" + std::string(ticket), "source=pc"}), 20000};
}

std::string BuildQrPictureUrl(std::string_view returnUrl, std::string_view ticket) {
    if (!IsWebAddress(returnUrl)) {
        return std::string();
    }
    return std::string(returnUrl) + "?" +
           SignPieces({"tk=" + std::string(ticket), "width=200"});
}

QrCodeReply ParseQrCodeReply(bool ok, int responseCode, const std::string& reply) {
    QrCodeReply parsed;
    if (!ok || responseCode != 200 || reply.empty()) {
        return parsed;
    }
    Json::Value root;
    if (!ParseJsonReply(reply, &root) || !root.isObject()) {
        parsed.kind = QrCodeReply::Kind::kNotJson;
        return parsed;
    }
    parsed.message = UTF8ToUTF16(MemberText(root, "message"));
    if (ParseStatusText(MemberText(root, "status")) != 200) {
        parsed.kind = QrCodeReply::Kind::kRefused;
        return parsed;
    }
    parsed.kind = QrCodeReply::Kind::kCode;
    parsed.ticket = MemberText(root, "ticket");
    parsed.returnUrl = MemberText(root, "returnUrl");
    return parsed;
}

QrStatusAction DecideQrStatus(const SignOnReply& reply) {
    QrStatusAction action;
    if (reply.kind != SignOnReply::Kind::kParsed) {
        return action;
    }
    switch (reply.status) {
        case 200:
            action.kind = QrStatusAction::Kind::kConfirmed;
            action.ticket = reply.ticket;
            break;
        case 666:
            action.kind = QrStatusAction::Kind::kScanned;
            action.headIconUrl = UTF16ToUTF8(reply.message);
            break;
        case 508:
            action.kind = QrStatusAction::Kind::kExpired;
            break;
        case 601:
            action.kind = QrStatusAction::Kind::kCancelled;
            break;
        default:
            break;
    }
    return action;
}
