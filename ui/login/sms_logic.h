// The sign-on pages' plain logic: the SMS sign-in and mobile-binding requests, the sign-on
// replies they read, the input checks and the code countdowns. Plain functions over plain
// records, no window and no request in flight; any thread. Texts are UTF-8 unless wide.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// What a confirmed sign-on hands to the ticket road: the sign-on ticket and the IM credentials.
struct SignOnTicket {
    std::string ticket;
    std::string account;
    std::string appKey;
    std::string token;
};

// One sign-on form request: the path under the sign-on service, the signed body, the time-out.
struct SignOnRequest {
    std::string path;
    std::string body;
    int timeoutMs = 0;
};

// Signs "key=value" pieces as separate pieces: each value is form-encoded before it goes out,
// so a value holding "&" or "=" stays one value and can never add a signed parameter.
std::string SignPieces(std::vector<std::string> pieces);

SignOnRequest BuildValidateMobileRequest(std::string_view mobile);
SignOnRequest BuildSendBindSmsCodeRequest(std::string_view validationTicket);
SignOnRequest BuildBindMobileRequest(std::string_view mobileTicket, std::string_view sessionId,
                                     std::string_view code);
SignOnRequest BuildSendAuthSmsCodeRequest(std::string_view sessionId);
SignOnRequest BuildSmsLoginRequest(std::string_view sessionId, std::string_view code);

// The text shown for any failed transfer or unreadable reply.
inline constexpr wchar_t kConnectionFailureText[] = L"远程连接异常";

// A sign-on reply as the pages read it.
struct SignOnReply {
    enum class Kind {
        kConnectionFailure,  // not ok, a status other than 200, an empty body
        kNotJson,            // a body that is no JSON object
        kParsed,
    };
    Kind kind = Kind::kConnectionFailure;
    // "status" read as text and converted like a decimal integer (leading blanks and a sign
    // allowed, trailing text ignored); 0 when it does not begin with a number, which every
    // caller treats as "any other status".
    int status = 0;
    std::wstring message;  // "message", for the user
    std::string sessionId;
    SignOnTicket ticket;  // "ticket", and appKey, token and account when "data" is an object
};

SignOnReply ParseSignOnReply(bool ok, int responseCode, const std::string& reply);

// "status" as the service writes it (text or number) converted like a decimal integer.
int ParseStatusText(std::string_view text);

// The texts as typed, without the space characters (code 32 only) at both ends.
std::string TrimSpaceCharacters(std::string_view text);

// True when the text is `length` characters of the digits 0-9 and nothing else (length 0: any
// non-zero count of digits).
bool IsDigits(std::string_view text, size_t length = 0);

// The outcome of a local check: empty text when the input may be sent.
struct InputCheck {
    const wchar_t* label = nullptr;  // the error label's name, null when accepted
    std::wstring text;
    bool ok() const { return label == nullptr; }
};

// The bind page's number: empty → "请输入手机号"; not 11 characters or not one number as a
// whole → "账号有误".
InputCheck CheckMobile(std::string_view trimmedMobile);
// The bind page's code: empty, not six digits, or no validated number (mobileTicket empty).
InputCheck CheckBindCode(std::string_view trimmedCode, std::string_view mobileTicket);
// The verification page's code: only an empty one is refused. Whatever else was typed goes to
// the service, which judges it; the signed form encodes it as one value.
InputCheck CheckAuthCode(std::string_view trimmedCode);

// One of the two code countdowns (starting at 60) or the bind-succeeded one (starting at 3).
class Countdown {
public:
    explicit Countdown(int initial) : m_initial(initial), m_value(initial) {}

    struct Step {
        bool finished = false;  // the timer stops; the counter is back at its start
        int shown = 0;          // the value to show when not finished
    };
    // One tick: down by one; at 0, or when `reset`, back to the start and finished.
    Step Tick(bool reset);
    int Value() const { return m_value; }

private:
    int m_initial;
    int m_value;
};

// The code buttons' texts.
inline constexpr wchar_t kGetCodeText[] = L"获取验证码";
std::wstring CountdownButtonText(int seconds);       // "59s"
std::wstring BindSucceededTipText(int seconds);      // "2秒后界面跳转"
