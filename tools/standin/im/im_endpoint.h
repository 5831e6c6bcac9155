// The stand-in's instant-messaging endpoint: the IM service's side of the client SDK's line
// protocol (compat/imsdk/session.h) on 127.0.0.1, with accounts, pushed and held messages,
// kick-outs and dropped connections under the control of tests, in-process or through its HTTP
// admin routes (im_admin.cpp). Every public method may be called from any thread; Start and Stop
// are idempotent and join the endpoint's threads. Owns its sockets and threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace oxla_standin {

// The IM credentials the sign-on fixtures hand out (fixtures/sso/...: "appKey", "account",
// "token"), accepted by default.
inline constexpr char kDefaultImAppKey[] = "standin-im-app-key";
inline constexpr char kDefaultImAccount[] = "standin_im_10001";
inline constexpr char kDefaultImToken[] = "standin-im-token-10001";

// The endpoint's login answers.
inline constexpr int kImLoginOk = 200;
inline constexpr int kImLoginBadCredentials = 302;  // unknown account or wrong token
inline constexpr int kImLoginBadAppKey = 403;

// The configuration key of the endpoint's address in the environment's section of
// "OxlaLogConf.ini" (the value is "127.0.0.1:<port>").
inline constexpr char kImEndpointConfigKey[] = "imEndpoint";

struct ImEndpointOptions {
    int port = 0;        // the protocol's port; 0: a port of the system's choice
    int admin_port = 0;  // the HTTP admin routes' port; 0: a port of the system's choice;
                         // -1: no admin server
    std::string app_key = kDefaultImAppKey;
    std::map<std::string, std::string> accounts = {{kDefaultImAccount, kDefaultImToken}};
};

// One login the endpoint answered (the token is not kept).
struct ImLoginRecord {
    uint64_t sequence = 0;  // 1, 2, ... in order of arrival
    std::string app_key;
    std::string account;
    int code = 0;  // the answer sent; 0 when none was sent (answers held)
};

struct ImPushResult {
    size_t delivered = 0;  // signed-in connections of the account that got it
    bool held = false;     // nobody was signed in: kept for the account's next login
};

class ImEndpoint {
public:
    explicit ImEndpoint(ImEndpointOptions options = {});
    ~ImEndpoint();  // Stop()
    ImEndpoint(const ImEndpoint&) = delete;
    ImEndpoint& operator=(const ImEndpoint&) = delete;

    // Binds 127.0.0.1 and serves; true when serving (also when already serving). False, with
    // `error` set, when a port cannot be bound or the endpoint was stopped before.
    bool Start(std::string* error);
    // Closes every connection and joins the threads. Idempotent.
    void Stop();

    int Port() const;              // 0 before Start
    int AdminPort() const;         // 0 before Start or without an admin server
    std::string Address() const;   // "127.0.0.1:<port>", the "imEndpoint" value
    std::string AdminUrl() const;  // "http://127.0.0.1:<admin port>"

    // Accounts and the application key accepted by later logins.
    void SetAccount(const std::string& account, const std::string& token);
    void RemoveAccount(const std::string& account);
    void SetAppKey(const std::string& app_key);
    // False: logins are recorded but get no answer (the client's login time-out).
    void SetAnswerLogins(bool answer);
    // True: every new connection is closed as soon as it is accepted.
    void SetCloseNewConnections(bool close);

    // Sends a message to the account's signed-in connections, or holds it for its next login,
    // when it is delivered in one "msgs" line. The endpoint gives the id and the time.
    ImPushResult Push(const std::string& account, const std::string& content,
                      const std::string& from = "system");
    // Sends a kick-out to the account's signed-in connections and closes them; their count.
    size_t Kick(const std::string& account, int reason, int client_type = 1);
    // Closes the account's signed-in connections without a word (every connection when the
    // account is empty); their count.
    size_t Drop(const std::string& account);

    std::vector<ImLoginRecord> Logins() const;
    // Signed-in accounts, one entry per connection, sorted.
    std::vector<std::string> SignedIn() const;
    size_t Logouts() const;  // logouts answered
    // Wait until that many logins are recorded / the account is signed in / signed out on every
    // connection; false when `bound` passes first.
    bool WaitForLogins(size_t count, std::chrono::milliseconds bound) const;
    bool WaitForSignedIn(const std::string& account, std::chrono::milliseconds bound) const;
    bool WaitForSignedOut(const std::string& account, std::chrono::milliseconds bound) const;

    // The state behind the object; defined in the folder's internal im_endpoint_impl.h.
    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace oxla_standin
