// Plain records of the sign-in window: what a sign-on reply, a user-detail reply and an IM
// login result turn into. Copied by value; no thread of their own.
#pragma once

#include <cstdint>
#include <string>

#include "app/manager/user/user_manager.h"

namespace oxla_signin {

// A sign-on result on its way to the window's ticket road (UTF-8 texts). Ticket and token are
// secrets: never logged.
struct LoginTicketInfo {
    std::string ticket;
    std::string account;
    std::string appKey;
    std::string token;
};

// What the window does with a sign-on reply.
enum class SignOnAction {
    kTicket,          // status 200: the ticket road
    kSmsVerify,       // 201: SMS verification page, with the session id
    kBindMobile,      // 202: bind-mobile page, with the session id
    kQrVerify,        // 203: QR verification page
    kAccountError,    // 400: the message under the account
    kMessageError,    // any other status, a missing or non-number one included
    kConnectionError, // failed, not 200, or empty: "远程连接异常"
    kIgnored,         // a reply that is no JSON: nothing shown
};

struct SignOnOutcome {
    SignOnAction action = SignOnAction::kIgnored;
    LoginTicketInfo ticket;  // kTicket
    std::string sessionId;   // kSmsVerify, kBindMobile
    std::string message;     // the text to show for the error actions
};

// What the window does with a "user/detail" reply.
enum class UserDetailAction {
    kSignedIn,  // code 200 with an object "result"
    kExpired,   // code 300: the ticket is no longer valid
    kFailed,    // anything else
};

struct UserDetailOutcome {
    UserDetailAction action = UserDetailAction::kFailed;
    UserInfo user;          // kSignedIn
    std::string message;    // kExpired, kFailed: the text for the account form
    bool logReply = false;  // kFailed after a parse or code failure: log the (redacted) reply
};

// What the window knows when it reads a "user/detail" reply.
struct UserDetailInputs {
    std::string userName;      // the account typed in this process, else empty
    std::string ticket;        // the ticket the request carried
    bool autoLogin = false;    // chk_autologin selected
    std::string pictureBase;   // the picture host's base address
};

// What the window does with one IM login result.
enum class ImLoginAction {
    kNothing,          // another step, or a code the 30-second timer covers
    kSignedIn,         // 200 at the login step
    kRetryLater,       // 302 or 403: hand over (first sign-in) and sign in again after a wait
};

// The window's texts.
inline constexpr char kTextConnectionError[] = "远程连接异常";
inline constexpr char kTextTicketExpired[] = "保存的密码已过期,请重新登录";
inline constexpr char kTextEnterAccount[] = "请输入用户名";
inline constexpr char kTextEnterPassword[] = "请输入密码";
inline constexpr char kDefaultUserName[] = "奥啦学员";

}  // namespace oxla_signin
