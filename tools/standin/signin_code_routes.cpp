// The sign-on roads played with state (see signin_code_routes.h).
#include "signin_code_routes.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace oxla_standin {

namespace {

// The form's pieces, decoded (the last of a repeated key wins; the signature is left out).
std::map<std::string, std::string> FormFields(const RecordedRequest& request) {
    // The body is read when it is non-empty, else the query, so the same parser serves form posts
    // and query-string requests.
    const std::string& text = request.body.empty() ? request.query : request.body;
    std::map<std::string, std::string> fields;
    size_t start = 0;
    // The loop stops at the end of the text, so a trailing "&" adds no piece. Pieces without "="
    // are skipped.
    while (start < text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string piece = text.substr(start, end - start);
        const size_t eq = piece.find('=');
        // Only a key spelled exactly "signature" is dropped; the key is compared before decoding.
        if (eq != std::string::npos && piece.compare(0, eq, "signature") != 0) {
            // operator[] overwrites, so "a=1&a=2" gives a=2.
            fields[FormDecode(piece.substr(0, eq))] = FormDecode(piece.substr(eq + 1));
        }
        start = end + 1;
    }
    return fields;
}

// The text is inserted verbatim, so `extra` must be a JSON fragment starting with a comma.
// Status("200","ok",",\"ticket\":\"t\"") gives {"status":"200","message":"ok","ticket":"t"}.
ScriptedReply Status(const std::string& status, const std::string& message,
                     const std::string& extra = "") {
    ScriptedReply reply;
    reply.body = "{\"status\":\"" + status + "\",\"message\":\"" + message + "\"" + extra + "}";
    return reply;
}

// Adds the ticket and a fixed IM "data" object to a status 200 reply.
ScriptedReply Ticket(const std::string& message, const std::string& ticket) {
    return Status("200", message,
                  ",\"ticket\":\"" + ticket +
                      "\",\"data\":{\"appKey\":\"standin-im-app-key\",\"token\":"
                      "\"standin-im-token-10001\",\"account\":\"standin_im_10001\"}");
}

// True only for exactly 11 characters, each an ASCII digit.
bool IsElevenDigits(const std::string& text) {
    if (text.size() != 11) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// A 1 x 1 PNG: the code's picture.
const unsigned char kPicture[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F,
    0x15, 0xC4, 0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8,
    0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00,
    0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

// Holds the state that the routes share. Every handler takes m_mutex before reading or changing
// it.
class SignInRoads {
public:
    explicit SignInRoads(SignInCodeRouteOptions options) : m_options(std::move(options)) {}

    ScriptedReply SendSmsCode(const RecordedRequest& request) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A missing sessionId reads as an empty string and is checked like any other value.
        if (FormFields(request)["sessionId"] != m_options.session_id) {
            return Status("400", "会话已失效");
        }
        // One flag for the whole object: after any accepted send, a right code passes for any
        // later sign-in.
        m_smsSent = true;
        return Status("200", "验证码已发送");
    }

    ScriptedReply SmsSignIn(const RecordedRequest& request) {
        // The form is parsed before locking; parsing touches no shared state.
        auto fields = FormFields(request);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (fields["sessionId"] != m_options.session_id) {
            return Status("400", "会话已失效");
        }
        // A code that was never sent and a wrong code both get status 500.
        if (!m_smsSent || fields["smsCode"] != m_options.sms_code) {
            return Status("500", "验证码错误");
        }
        // The binding demand comes only after the code is accepted.
        if (m_options.sms_sign_in_needs_binding) {
            return Status("202", "请绑定手机");
        }
        return Ticket("登录成功", m_options.sms_ticket);
    }

    ScriptedReply ValidateMobile(const RecordedRequest& request) {
        // The number's format is checked before the lock; a bad number is rejected with status
        // 306.
        const std::string mobile = FormFields(request)["mobile"];
        if (!IsElevenDigits(mobile)) {
            return Status("306", "手机号格式错误");
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // The ticket is derived from the number: "13800000001" gives
        // "standin-mobile-ticket-13800000001". The set makes repeats harmless.
        const std::string ticket = "standin-mobile-ticket-" + mobile;
        m_mobileTickets.insert(ticket);
        return Status("200", "手机号可用", ",\"ticket\":\"" + ticket + "\"");
    }

    // Needs a ticket from ValidateMobile. No session is checked here.
    ScriptedReply SendBindSmsCode(const RecordedRequest& request) {
        const std::string ticket = FormFields(request)["ticket"];
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_mobileTickets.count(ticket) == 0) {
            return Status("500", "请先验证手机号");
        }
        m_bindCodeSent.insert(ticket);
        return Status("200", "验证码已发送");
    }

    ScriptedReply BindMobile(const RecordedRequest& request) {
        auto fields = FormFields(request);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (fields["sessionId"] != m_options.session_id) {
            return Status("400", "会话已失效");
        }
        // The ticket must have had a bind code sent, and the code must match the configured one.
        if (m_bindCodeSent.count(fields["ticket"]) == 0 || fields["smsCode"] != m_options.sms_code) {
            return Status("500", "验证码错误");
        }
        // Erasing makes the sent code single-use. The mobile ticket stays valid, so
        // SendBindSmsCode can be called again for another bind.
        m_bindCodeSent.erase(fields["ticket"]);
        return Status("200", "绑定成功");
    }

    ScriptedReply QrCode(const RecordedRequest& request) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The counter gives "standin-qr-1", "standin-qr-2" and so on, each starting at zero polls.
        const std::string ticket = "standin-qr-" + std::to_string(++m_codes);
        m_polls[ticket] = 0;
        // The picture address uses the request's Host header, so the client fetches it from the
        // server it just called.
        return Status("200", "ok",
                      ",\"ticket\":\"" + ticket + "\",\"returnUrl\":\"http://" +
                          request.Header("Host") + "/sso/pc-thr/qrcode.png\"");
    }

    ScriptedReply QrStatus(const RecordedRequest& request) {
        const std::string ticket = FormFields(request)["ticket"];
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_polls.find(ticket);
        if (it == m_polls.end()) {
            return Status("508", "二维码已失效");
        }
        // The count goes up before the comparison. With defaults 2 and 3, poll 1 gives 100, poll 2
        // gives 666 with the avatar address as its message, and poll 3 and later give the ticket.
        // Confirmed is tested first, so if it is not above scanned, 666 never appears.
        const int poll = ++it->second;
        if (poll >= m_options.qr_confirmed_at_poll) {
            return Ticket("登录成功", m_options.qr_ticket);
        }
        if (poll >= m_options.qr_scanned_at_poll) {
            return Status("666", "http://" + request.Header("Host") + "/tupian/avatar.png");
        }
        return Status("100", "等待扫码");
    }

private:
    // Copied once at construction and never changed, so it is read without the lock.
    const SignInCodeRouteOptions m_options;
    std::mutex m_mutex;  // guards every member below
    bool m_smsSent = false;
    std::set<std::string> m_mobileTickets;
    std::set<std::string> m_bindCodeSent;
    int m_codes = 0;
    std::map<std::string, int> m_polls;  // status polls per QR ticket
};

}  // namespace

void InstallSignInCodeRoutes(StandinServer& server, const SignInCodeRouteOptions& options) {
    // One state object for all seven routes. Each lambda holds a shared_ptr to it, keeping it
    // alive as long as the server keeps any route.
    auto roads = std::make_shared<SignInRoads>(options);
    using Handler = ScriptedReply (SignInRoads::*)(const RecordedRequest&);
    const std::pair<const char*, Handler> table[] = {
        {"/sso/pc/pc-sms-code", &SignInRoads::SendSmsCode},
        {"/sso/pc/pc-lg-nx", &SignInRoads::SmsSignIn},
        {"/sso/pc/validate-mobile", &SignInRoads::ValidateMobile},
        {"/sso/pc/send-sms-code", &SignInRoads::SendBindSmsCode},
        {"/sso/pc/bind-m", &SignInRoads::BindMobile},
        {"/sso/pc-thr/code-url", &SignInRoads::QrCode},
        {"/sso/pc-thr/pc-lrs", &SignInRoads::QrStatus},
    };
    for (const auto& [path, handler] : table) {
        // The init-capture copies the structured binding, which lambdas cannot capture directly
        // before C++20.
        server.SetRoute(path, [roads, handler = handler](const RecordedRequest& request) {
            return ((*roads).*handler)(request);
        });
    }
    // The picture route shares no state.
    server.SetRoute("/sso/pc-thr/qrcode.png", [](const RecordedRequest&) {
        ScriptedReply reply;
        // The array has zero bytes, so it is copied with an explicit length, not as a C string.
        reply.body.assign(reinterpret_cast<const char*>(kPicture), sizeof kPicture);
        reply.content_type = "image/png";
        return reply;
    });
}

}  // namespace oxla_standin
