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

#include "im_records.h"

namespace oxla_standin {

struct ImEndpointState;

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

private:
    // The state behind the object (the folder's internal im_endpoint_state.h).
    std::unique_ptr<ImEndpointState> m_impl;
};

}  // namespace oxla_standin
