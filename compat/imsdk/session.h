// Internal to compat/imsdk: the connection to the IM endpoint and its sign-in state machine,
// driven by the network thread (every method runs there only). Owns its socket; borrows the
// configuration and the dispatcher, which outlive it. Its owner thread is the one that called
// BindToThisThread (the network thread); the other methods check it.
//
// The protocol: one JSON object per line ("\n"), UTF-8, over plain TCP, or over TLS when the
// endpoint's address says "tls://" (the login line goes out only after the handshake verified
// the endpoint's certificate and name). Client to endpoint:
//   {"type":"login","app_key":K,"account":A,"token":T}
//   {"type":"logout","logout_type":N}
// Endpoint to client:
//   {"type":"login_result","code":N}          200 signed in; 302 account or token; 403 app key
//   {"type":"msg","message":M}                 one message
//   {"type":"msgs","messages":[M...]}          messages held while signed out, after sign-in
//   {"type":"kickout","client_type":N,"reason":R}   then the endpoint closes
//   {"type":"logout_ack"}                      then the endpoint closes
// with M = {"from":A,"to":B,"content":C,"id":I,"time":ms since 1970}. Unknown types are skipped;
// a line that is no JSON object, or longer than 1 MiB, breaks the connection.
#pragma once

#include <openssl/ssl.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "imsdk/testing.h"
#include "registry.h"
#include "threadcheck/owner_thread.h"

namespace imsdk::internal {

class Session {
public:
    struct LoginCall {
        std::string app_key;
        std::string account;
        std::string token;
        nim_json_transport_cb_func cb = nullptr;
        const void* user_data = nullptr;
    };
    struct LogoutCall {
        int type = 0;
        nim_json_transport_cb_func cb = nullptr;  // may be null
        const void* user_data = nullptr;
    };

    Session(const SdkConfig* config, Dispatcher* dispatcher);
    ~Session();  // closes the socket; no callback runs; any thread once the owner is done
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Makes the calling thread the owner (the network thread, before its first call).
    void BindToThisThread();

    void Login(LoginCall call);
    void Logout(LogoutCall call);

    // What the network thread polls for: the socket (-1 when none) and POLLIN/POLLOUT.
    int Fd() const { return m_fd; }
    short Events() const;
    void OnSocketReady(short revents);
    // Acts when the clock has reached the deadline.
    void OnClock();
    std::optional<int64_t> Deadline() const { return m_deadline; }

    // Clean-up: closes the connection and ends the pending login and logouts with
    // IMSDK_RES_CANCELLED.
    void Shutdown();

    SessionState State() const { return m_state; }
    // The account of the last nim_client_login (kept after sign-out); empty before any.
    const std::string& LastAccount() const { return m_last_account; }

private:
    void StartAttempt(bool relogin);
    void TryNextAddress();
    void OnConnected();
    // TLS endpoints: drives the handshake; the login starts once it is done.
    void ContinueHandshake();
    // The link is up (and verified, for TLS): sends the login.
    void OnLinkReady();
    // send()/recv() over the socket or the TLS connection: -1 with errno EAGAIN when it must
    // wait for the socket, another errno for a broken connection.
    ssize_t SendSome(const char* data, size_t size);
    ssize_t ReceiveSome(char* buffer, size_t size);
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const;
    void Send(const Json::Value& message);
    void Flush();
    void ReadAvailable();
    void HandleLine(const std::string& line);
    void HandleMessage(const Json::Value& message);
    // The connection broke (closed, error, or a line we cannot read).
    void ConnectionLost();
    // The current attempt ended without signing in.
    void FailAttempt(int code, int step);
    void SignedIn();
    // Closes the connection and leaves the state signed out, answering pending logouts.
    void EndSession(int logout_code);
    void ScheduleRelogin(int64_t wait_ms);
    void CloseSocket();
    void PostLogin(nim_json_transport_cb_func cb, const void* user_data, int code, int step,
                   bool relogin);

    const SdkConfig* m_config;  // outlives this
    Dispatcher* m_dispatcher;   // outlives this

    SessionState m_state = SessionState::kIdle;
    int m_fd = -1;
    SSL_CTX* m_tls_context = nullptr;  // owned; made at the first TLS attempt
    SSL* m_ssl = nullptr;              // owned; the connection over m_fd, for TLS endpoints
    bool m_tls_handshaking = false;
    bool m_tls_wants_write = false;  // the TLS library waits for the socket to take bytes
    std::vector<std::vector<char>> m_addresses;  // sockaddr bytes of the endpoint's addresses
    size_t m_next_address = 0;
    LineBuffer m_in;
    std::string m_out;
    std::optional<int64_t> m_deadline;

    // The credentials, kept for the automatic re-login (never logged).
    std::string m_app_key;
    std::string m_account;
    std::string m_token;
    std::string m_last_account;

    bool m_relogin_attempt = false;  // the running attempt is an automatic re-login
    nim_json_transport_cb_func m_login_cb = nullptr;  // the explicit login's, until its last call
    const void* m_login_user_data = nullptr;
    int64_t m_backoff_ms = 0;           // the wait before the pending or running re-login
    std::vector<LogoutCall> m_logouts;  // waiting for the endpoint's confirmation
    threadcheck::OwnerThread m_owner;
};

}  // namespace imsdk::internal
