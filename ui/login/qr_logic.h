// The QR-code sign-in's plain logic: the code and status requests, the picture's address, and
// what a code reply and a status reply mean. Plain functions over plain records; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sms_logic.h"

// The record the QR-code control hands to its owner when a code was scanned but not yet
// confirmed: the code's ticket and the scanning user's avatar address.
struct QRCodeScanInfo {
    std::string ticket;
    std::string headIconUrl;
};

// "pc-thr/code-url" with "timestrap=" + milliseconds since 1970 UTC; 10000 ms.
SignOnRequest BuildQrCodeUrlRequest(int64_t unixMillis);
// "pc-thr/pc-lrs" with the code's ticket and "source=pc"; 20000 ms.
SignOnRequest BuildQrStatusRequest(std::string_view ticket);

// returnUrl + "?" + the signed "tk=<ticket>&width=200". Empty when returnUrl is not an http or
// https address: the picture is never fetched from anywhere else (a file, another scheme).
std::string BuildQrPictureUrl(std::string_view returnUrl, std::string_view ticket);

// A code reply.
struct QrCodeReply {
    enum class Kind {
        kFailure,   // the transfer failed: "获取二维码失败" with the reload button
        kNotJson,   // nothing changes
        kRefused,   // a status other than 200: the reply's message with the reload button
        kCode,      // ticket and returnUrl
    };
    Kind kind = Kind::kFailure;
    std::wstring message;
    std::string ticket;
    std::string returnUrl;
};
QrCodeReply ParseQrCodeReply(bool ok, int responseCode, const std::string& reply);

// What a status reply asks for, once the reply is known to belong to the shown code.
struct QrStatusAction {
    enum class Kind {
        kKeepPolling,  // a failed transfer, no JSON, or a status still waiting: poll on
        kConfirmed,    // 200: the owner signs in with `ticket`; no further request
        kScanned,      // 666: the owner shows the avatar `headIconUrl`; poll on
        kExpired,      // 508: "二维码已失效" and polling stops
        kCancelled,    // 601: the owner stops polling and goes back to its mode's page
    };
    Kind kind = Kind::kKeepPolling;
    SignOnTicket ticket;
    std::string headIconUrl;
};
QrStatusAction DecideQrStatus(const SignOnReply& reply);

// Texts of the control's overlay.
inline constexpr wchar_t kQrRequestFailedText[] = L"获取二维码失败";
inline constexpr wchar_t kQrLoadFailedText[] = L"加载二维码失败";
inline constexpr wchar_t kQrExpiredText[] = L"二维码已失效";

// Status requests go out this often while the previous one has been answered.
inline constexpr uint64_t kQrPollIntervalMs = 3000;
