// The connection to the IM endpoint and its sign-in state machine; see session.h.
#include "session.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include <algorithm>

#include "clock.h"
#include "log.h"
#include "tls.h"

namespace imsdk::internal {
namespace {

bool IsFinalFailure(int code) {
    // The endpoint refused the credentials: trying them again cannot help.
    return code == IMSDK_RES_ACCOUNT_OR_TOKEN_REJECTED || code == IMSDK_RES_FORBIDDEN;
}

Json::Value MessageValue(const Json::Value& message, bool offline) {
    Json::Value out(Json::objectValue);
    out["rescode"] = IMSDK_RES_SUCCESS;
    out["from_account"] = message.get("from", "").asString();
    out["to_account"] = message.get("to", "").asString();
    out["msg_body"] = message["content"].asString();
    out["msg_id"] = message.get("id", "").asString();
    const Json::Value& time = message["time"];
    out["time"] = time.isInt64() ? time.asInt64() : Json::Int64{0};
    out["offline"] = offline;
    return out;
}

int IntOr(const Json::Value& value, int fallback) {
    return value.isInt() ? value.asInt() : fallback;
}

// A message object we can pass on: its content is a text and the other fields have their types.
bool IsUsableMessage(const Json::Value& message) {
    return message.isObject() && message["content"].isString() &&
           message.get("from", "").isString() && message.get("to", "").isString() &&
           message.get("id", "").isString();
}

}  // namespace

Session::Session(const SdkConfig* config, Dispatcher* dispatcher)
    : m_config(config), m_dispatcher(dispatcher) {}

Session::~Session() {
    CloseSocket();
    SSL_CTX_free(m_tls_context);
}

void Session::BindToThisThread() {
    m_owner.Bind();
}

bool Session::OnOwnerThread(threadcheck::SourceSite where) const {
    return m_owner.Check(where);
}

short Session::Events() const {
    if (!OnOwnerThread() || m_fd < 0) {
        return 0;
    }
    const short wants_write = (m_tls_wants_write || !m_out.empty()) ? POLLOUT : 0;
    if (m_state == SessionState::kConnecting) {
        // A refused connection reports itself as readable (hung up), not always as writable.
        // A TLS handshake waits for what the library asked for.
        return static_cast<short>(POLLIN | (m_tls_handshaking ? wants_write : POLLOUT));
    }
    return static_cast<short>(POLLIN | wants_write);
}

void Session::PostLogin(nim_json_transport_cb_func cb, const void* user_data, int code, int step,
                        bool relogin) {
    Json::Value result(Json::objectValue);
    result["err_code"] = code;
    result["relogin"] = relogin;
    result["login_step"] = step;
    std::string json = ToJsonText(result);
    if (relogin) {
        m_dispatcher->Json(JsonEvent::kAutoRelogin, std::move(json));
        return;
    }
    m_dispatcher->Once([cb, user_data, json = std::move(json)] { cb(json.c_str(), user_data); });
}

void Session::Login(LoginCall call) {
    if (!OnOwnerThread()) {
        return;
    }
    if (call.account.empty() || call.token.empty()) {
        PostLogin(call.cb, call.user_data, IMSDK_RES_BAD_ARGUMENT, IMSDK_LOGIN_STEP_NONE, false);
        return;
    }
    if (call.app_key.empty()) {
        call.app_key = m_config->app_key;
    }
    if (call.app_key.empty()) {
        Log("login refused: no application key given or configured");
        PostLogin(call.cb, call.user_data, IMSDK_RES_BAD_ARGUMENT, IMSDK_LOGIN_STEP_NONE, false);
        return;
    }
    if (m_state != SessionState::kIdle && m_state != SessionState::kWaitingToRelogin) {
        PostLogin(call.cb, call.user_data, IMSDK_RES_BUSY, IMSDK_LOGIN_STEP_NONE, false);
        return;
    }
    m_app_key = std::move(call.app_key);
    m_account = std::move(call.account);
    m_token = std::move(call.token);
    m_last_account = m_account;
    m_login_cb = call.cb;
    m_login_user_data = call.user_data;
    StartAttempt(false);
}

void Session::Logout(LogoutCall call) {
    if (!OnOwnerThread()) {
        return;
    }
    auto answer = [this](const LogoutCall& logout, int code) {
        if (logout.cb == nullptr) {
            return;
        }
        const std::string json = "{\"err_code\":" + std::to_string(code) + "}";
        m_dispatcher->Once([logout, json] { logout.cb(json.c_str(), logout.user_data); });
    };
    if (call.type < IMSDK_LOGOUT_CHANGE_ACCOUNT || call.type > IMSDK_LOGOUT_RELOGIN) {
        answer(call, IMSDK_RES_BAD_ARGUMENT);
        return;
    }
    switch (m_state) {
        case SessionState::kLoggedIn: {
            Json::Value logout(Json::objectValue);
            logout["type"] = "logout";
            logout["logout_type"] = call.type;
            m_state = SessionState::kLoggingOut;
            m_deadline = NowMs() + m_config->logout_timeout_ms;
            m_logouts.push_back(call);
            Send(logout);
            return;
        }
        case SessionState::kLoggingOut:
            m_logouts.push_back(call);
            return;
        case SessionState::kConnecting:
        case SessionState::kLoggingIn:
            if (!m_relogin_attempt && m_login_cb != nullptr) {
                PostLogin(m_login_cb, m_login_user_data, IMSDK_RES_CANCELLED,
                          m_state == SessionState::kConnecting ? IMSDK_LOGIN_STEP_LINK
                                                               : IMSDK_LOGIN_STEP_LOGIN,
                          false);
                m_login_cb = nullptr;
            }
            break;
        case SessionState::kWaitingToRelogin:
        case SessionState::kIdle:
        case SessionState::kNotStarted:
            break;
    }
    CloseSocket();
    m_state = SessionState::kIdle;
    m_deadline.reset();
    answer(call, IMSDK_RES_SUCCESS);
}

void Session::StartAttempt(bool relogin) {
    m_relogin_attempt = relogin;
    m_addresses.clear();
    m_next_address = 0;
    m_in.Clear();
    m_out.clear();
    m_deadline = NowMs() + m_config->connect_timeout_ms;
    if (!m_config->endpoint) {
        Log("login failed: no IM endpoint configured (\"im_endpoint\")");
        FailAttempt(IMSDK_RES_CONNECTION, IMSDK_LOGIN_STEP_LINK);
        return;
    }
    const Endpoint& endpoint = *m_config->endpoint;
    if (endpoint.tls && m_tls_context == nullptr) {
        std::string error;
        m_tls_context = NewTlsClientContext(m_config->tls_ca_file, &error);
        if (m_tls_context == nullptr) {
            Log("login failed: no TLS context: %s", error.c_str());
            FailAttempt(IMSDK_RES_CONNECTION, IMSDK_LOGIN_STEP_LINK);
            return;
        }
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    // A host name blocks this thread while it resolves; callbacks go on meanwhile.
    const int rc =
        getaddrinfo(endpoint.host.c_str(), std::to_string(endpoint.port).c_str(), &hints, &found);
    if (rc != 0) {
        Log("getaddrinfo(%s) failed: %s", endpoint.host.c_str(), gai_strerror(rc));
        FailAttempt(IMSDK_RES_CONNECTION, IMSDK_LOGIN_STEP_LINK);
        return;
    }
    for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
        const char* bytes = reinterpret_cast<const char*>(at->ai_addr);
        m_addresses.emplace_back(bytes, bytes + at->ai_addrlen);
    }
    freeaddrinfo(found);
    m_state = SessionState::kConnecting;
    TryNextAddress();
}

void Session::TryNextAddress() {
    while (m_next_address < m_addresses.size()) {
        const std::vector<char>& address = m_addresses[m_next_address++];
        const auto* sockaddr_ptr = reinterpret_cast<const sockaddr*>(address.data());
        m_fd = ::socket(sockaddr_ptr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd < 0) {
            Log("socket failed: %s", strerror(errno));
            continue;
        }
        if (::connect(m_fd, sockaddr_ptr, static_cast<socklen_t>(address.size())) == 0) {
            OnConnected();
            return;
        }
        if (errno == EINPROGRESS) {
            return;  // POLLOUT tells the outcome
        }
        Log("connect to %s:%d failed: %s", m_config->endpoint->host.c_str(),
            m_config->endpoint->port, strerror(errno));
        CloseSocket();
    }
    FailAttempt(IMSDK_RES_CONNECTION, IMSDK_LOGIN_STEP_LINK);
}

void Session::OnConnected() {
    const int on = 1;
    // Without traffic of our own, keep-alive is what notices a peer that vanished silently.
    setsockopt(m_fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    if (!m_config->endpoint->tls) {
        OnLinkReady();
        return;
    }
    // The token travels only once the endpoint has proved who it is.
    m_ssl = NewTlsConnection(m_tls_context, m_fd, m_config->endpoint->host);
    if (m_ssl == nullptr) {
        Log("TLS set-up for %s failed: %s", m_config->endpoint->host.c_str(),
            TlsErrorText(nullptr).c_str());
        FailAttempt(IMSDK_RES_CONNECTION, IMSDK_LOGIN_STEP_LINK);
        return;
    }
    m_tls_handshaking = true;
    ContinueHandshake();
}

void Session::ContinueHandshake() {
    ERR_clear_error();
    const int done = SSL_do_handshake(m_ssl);
    if (done == 1) {
        m_tls_handshaking = false;
        m_tls_wants_write = false;
        OnLinkReady();
        return;
    }
    const int error = SSL_get_error(m_ssl, done);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        m_tls_wants_write = error == SSL_ERROR_WANT_WRITE;
        return;
    }
    Log("TLS handshake with %s:%d failed: %s", m_config->endpoint->host.c_str(),
        m_config->endpoint->port, TlsErrorText(m_ssl).c_str());
    FailAttempt(IMSDK_RES_CONNECTION, IMSDK_LOGIN_STEP_LINK);
}

void Session::OnLinkReady() {
    m_state = SessionState::kLoggingIn;
    m_deadline = NowMs() + m_config->login_timeout_ms;
    if (!m_relogin_attempt && m_login_cb != nullptr) {
        PostLogin(m_login_cb, m_login_user_data, IMSDK_RES_SUCCESS, IMSDK_LOGIN_STEP_LINK, false);
    }
    Json::Value login(Json::objectValue);
    login["type"] = "login";
    login["app_key"] = m_app_key;
    login["account"] = m_account;
    login["token"] = m_token;
    Send(login);
}

void Session::Send(const Json::Value& message) {
    m_out += ToLine(message);
    Flush();
}

ssize_t Session::SendSome(const char* data, size_t size) {
    if (m_ssl == nullptr) {
        return ::send(m_fd, data, size, MSG_NOSIGNAL);
    }
    ERR_clear_error();
    m_tls_wants_write = false;
    const int sent = SSL_write(m_ssl, data, static_cast<int>(std::min<size_t>(size, 1 << 30)));
    if (sent > 0) {
        return sent;
    }
    const int error = SSL_get_error(m_ssl, sent);
    if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
        m_tls_wants_write = error == SSL_ERROR_WANT_WRITE;
        errno = EAGAIN;
    } else {
        Log("TLS write failed: %s", TlsErrorText(m_ssl).c_str());
        errno = EPROTO;
    }
    return -1;
}

ssize_t Session::ReceiveSome(char* buffer, size_t size) {
    if (m_ssl == nullptr) {
        return ::recv(m_fd, buffer, size, 0);
    }
    ERR_clear_error();
    const int got = SSL_read(m_ssl, buffer, static_cast<int>(size));
    if (got > 0) {
        return got;
    }
    const int error = SSL_get_error(m_ssl, got);
    switch (error) {
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            m_tls_wants_write = error == SSL_ERROR_WANT_WRITE;
            errno = EAGAIN;
            return -1;
        default:
            Log("TLS read failed: %s", TlsErrorText(m_ssl).c_str());
            errno = EPROTO;
            return -1;
    }
}

void Session::Flush() {
    while (m_fd >= 0 && !m_out.empty()) {
        const ssize_t sent = SendSome(m_out.data(), m_out.size());
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return;  // POLLOUT resumes
            }
            Log("send to the IM endpoint failed: %s", strerror(errno));
            ConnectionLost();
            return;
        }
        m_out.erase(0, static_cast<size_t>(sent));
    }
}

void Session::OnSocketReady(short revents) {
    if (!OnOwnerThread() || m_fd < 0 || revents == 0) {
        return;
    }
    if (m_state == SessionState::kConnecting && m_tls_handshaking) {
        ContinueHandshake();
        return;
    }
    if (m_state == SessionState::kConnecting) {
        int error = 0;
        socklen_t length = sizeof(error);
        if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            error = errno;
        }
        if (error == 0) {
            OnConnected();
            return;
        }
        Log("connect to %s:%d failed: %s", m_config->endpoint->host.c_str(),
            m_config->endpoint->port, strerror(error));
        CloseSocket();
        TryNextAddress();
        return;
    }
    if (revents & POLLOUT) {
        Flush();
    }
    if (m_fd >= 0 && (revents & (POLLIN | POLLHUP | POLLERR))) {
        ReadAvailable();
        // A TLS write may have waited for bytes from the peer.
        if (m_fd >= 0 && m_ssl != nullptr && !m_out.empty()) {
            Flush();
        }
    }
}

void Session::ReadAvailable() {
    char buffer[16384];
    while (m_fd >= 0) {
        const ssize_t got = ReceiveSome(buffer, sizeof(buffer));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return;
            }
            Log("receive from the IM endpoint failed: %s", strerror(errno));
            ConnectionLost();
            return;
        }
        if (got == 0) {
            // Lines that came before the close still count (a kick-out, a logout answer).
            std::string line;
            while (m_fd >= 0 && m_in.Next(&line)) {
                HandleLine(line);
            }
            if (m_fd >= 0) {
                ConnectionLost();
            }
            return;
        }
        m_in.Append(buffer, static_cast<size_t>(got));
        std::string line;
        while (m_fd >= 0 && m_in.Next(&line)) {
            HandleLine(line);
        }
        if (m_fd >= 0 && m_in.Overflowed()) {
            Log("the IM endpoint sent a line longer than %zu bytes", LineBuffer::kMaxLineBytes);
            ConnectionLost();
            return;
        }
    }
}

void Session::HandleLine(const std::string& line) {
    if (line.empty()) {
        return;
    }
    Json::Value message;
    if (!ParseLine(line, &message) || !message["type"].isString()) {
        Log("the IM endpoint sent a line that is no message; dropping the connection");
        ConnectionLost();
        return;
    }
    HandleMessage(message);
}

void Session::HandleMessage(const Json::Value& message) {
    const std::string type = message["type"].asString();
    const bool signed_in =
        m_state == SessionState::kLoggedIn || m_state == SessionState::kLoggingOut;
    if (type == "login_result") {
        if (m_state != SessionState::kLoggingIn) {
            return;
        }
        if (!message["code"].isInt()) {
            Log("the IM endpoint's login result has no code");
            ConnectionLost();
            return;
        }
        const int code = message["code"].asInt();
        if (code == IMSDK_RES_SUCCESS) {
            SignedIn();
        } else {
            FailAttempt(code, IMSDK_LOGIN_STEP_LOGIN);
        }
    } else if (type == "msg") {
        if (signed_in && IsUsableMessage(message["message"])) {
            m_dispatcher->Message(ToJsonText(MessageValue(message["message"], false)));
        }
    } else if (type == "msgs") {
        if (!signed_in || !message["messages"].isArray()) {
            return;
        }
        Json::Value array(Json::arrayValue);
        std::vector<std::string> each;
        for (const Json::Value& item : message["messages"]) {
            if (!IsUsableMessage(item)) {
                continue;
            }
            Json::Value value = MessageValue(item, true);
            each.push_back(ToJsonText(value));
            array.append(std::move(value));
        }
        if (!each.empty()) {
            m_dispatcher->Messages(ToJsonText(array), std::move(each));
        }
    } else if (type == "kickout") {
        if (!signed_in) {
            return;
        }
        Json::Value kick(Json::objectValue);
        kick["client_type"] = IntOr(message["client_type"], 0);
        kick["kick_reason"] = IntOr(message["reason"], 0);
        EndSession(IMSDK_RES_SUCCESS);
        m_dispatcher->Json(JsonEvent::kKickout, ToJsonText(kick));
    } else if (type == "logout_ack") {
        if (m_state == SessionState::kLoggingOut) {
            EndSession(IMSDK_RES_SUCCESS);
        }
    }
    // Other types come from a newer endpoint; they are not ours to act on.
}

void Session::ConnectionLost() {
    switch (m_state) {
        case SessionState::kConnecting:
            FailAttempt(IMSDK_RES_CONNECTION, IMSDK_LOGIN_STEP_LINK);
            return;
        case SessionState::kLoggingIn:
            FailAttempt(IMSDK_RES_CONNECTION, IMSDK_LOGIN_STEP_LOGIN);
            return;
        case SessionState::kLoggedIn:
            CloseSocket();
            ScheduleRelogin(m_config->relogin_backoff_ms);
            m_dispatcher->Json(JsonEvent::kDisconnect,
                               "{\"err_code\":" + std::to_string(IMSDK_RES_CONNECTION) + "}");
            return;
        case SessionState::kLoggingOut:
            // The endpoint hung up on a sign-out: that is the sign-out.
            EndSession(IMSDK_RES_SUCCESS);
            return;
        case SessionState::kIdle:
        case SessionState::kWaitingToRelogin:
        case SessionState::kNotStarted:
            CloseSocket();
            return;
    }
}

void Session::FailAttempt(int code, int step) {
    CloseSocket();
    m_deadline.reset();
    if (!m_relogin_attempt) {
        m_state = SessionState::kIdle;
        if (m_login_cb != nullptr) {
            PostLogin(m_login_cb, m_login_user_data, code, step, false);
            m_login_cb = nullptr;
        }
        return;
    }
    // The next attempt is planned before the result goes out, so that whoever reads the result
    // finds the state that follows it.
    if (IsFinalFailure(code)) {
        m_state = SessionState::kIdle;
    } else {
        ScheduleRelogin(std::min(m_backoff_ms * 2, m_config->relogin_backoff_max_ms));
    }
    PostLogin(nullptr, nullptr, code, step, true);
}

void Session::SignedIn() {
    m_state = SessionState::kLoggedIn;
    m_deadline.reset();
    if (m_relogin_attempt) {
        PostLogin(nullptr, nullptr, IMSDK_RES_SUCCESS, IMSDK_LOGIN_STEP_LOGIN, true);
    } else if (m_login_cb != nullptr) {
        PostLogin(m_login_cb, m_login_user_data, IMSDK_RES_SUCCESS, IMSDK_LOGIN_STEP_LOGIN, false);
        m_login_cb = nullptr;
    }
}

void Session::EndSession(int logout_code) {
    CloseSocket();
    m_state = SessionState::kIdle;
    m_deadline.reset();
    std::vector<LogoutCall> logouts;
    logouts.swap(m_logouts);
    const std::string json = "{\"err_code\":" + std::to_string(logout_code) + "}";
    for (const LogoutCall& logout : logouts) {
        if (logout.cb != nullptr) {
            m_dispatcher->Once([logout, json] { logout.cb(json.c_str(), logout.user_data); });
        }
    }
}

void Session::ScheduleRelogin(int64_t wait_ms) {
    m_backoff_ms = wait_ms;
    m_state = SessionState::kWaitingToRelogin;
    m_deadline = NowMs() + wait_ms;
}

void Session::OnClock() {
    if (!OnOwnerThread() || !m_deadline || NowMs() < *m_deadline) {
        return;
    }
    switch (m_state) {
        case SessionState::kConnecting:
            Log("connecting to the IM endpoint timed out");
            FailAttempt(IMSDK_RES_TIMEOUT, IMSDK_LOGIN_STEP_LINK);
            return;
        case SessionState::kLoggingIn:
            Log("the IM endpoint did not answer the login in time");
            FailAttempt(IMSDK_RES_TIMEOUT, IMSDK_LOGIN_STEP_LOGIN);
            return;
        case SessionState::kWaitingToRelogin:
            StartAttempt(true);
            return;
        case SessionState::kLoggingOut:
            Log("the IM endpoint did not confirm the logout in time");
            EndSession(IMSDK_RES_TIMEOUT);
            return;
        case SessionState::kLoggedIn:
        case SessionState::kIdle:
        case SessionState::kNotStarted:
            m_deadline.reset();
            return;
    }
}

void Session::Shutdown() {
    if (!OnOwnerThread()) {
        return;
    }
    if (m_login_cb != nullptr) {
        PostLogin(
            m_login_cb, m_login_user_data, IMSDK_RES_CANCELLED,
            m_state == SessionState::kLoggingIn ? IMSDK_LOGIN_STEP_LOGIN : IMSDK_LOGIN_STEP_LINK,
            false);
        m_login_cb = nullptr;
    }
    EndSession(IMSDK_RES_CANCELLED);
}

void Session::CloseSocket() {
    SSL_free(m_ssl);  // no close_notify: the socket closes anyway
    m_ssl = nullptr;
    m_tls_handshaking = false;
    m_tls_wants_write = false;
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_in.Clear();
    m_out.clear();
}

}  // namespace imsdk::internal
