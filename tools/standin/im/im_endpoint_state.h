// Internal to tools/standin/im: the state behind ImEndpoint, shared by the protocol side
// (im_endpoint.cpp) and the HTTP admin routes (im_admin.cpp). Members under `mutex` may be
// touched from any thread; sockets are read, written and closed on the endpoint's thread only
// (other threads mark connections and wake it). The threads belong to Start and Stop.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "im_records.h"

namespace oxla_standin {

struct ImConnection {
    int fd = -1;
    std::string in;
    std::string out;
    std::string account;  // set once signed in
    bool signed_in = false;
    bool close_after_flush = false;  // a last line is on its way (login refused, kick, logout)
    bool drop_now = false;           // close without sending what is queued
};

struct ImEndpointState {
    explicit ImEndpointState(ImEndpointOptions options_in) : options(std::move(options_in)) {}

    // --- the endpoint's thread (im_endpoint.cpp) ---
    void Run();
    void AcceptAll();
    // Reads, writes and closes one connection; false when it is closed.
    bool Service(ImConnection& connection, short revents);
    void HandleLine(ImConnection& connection, const std::string& line);
    void HandleLogin(ImConnection& connection, const std::string& app_key,
                     const std::string& account, const std::string& token);
    void Wake();

    // --- controls, any thread; they lock `mutex` ---
    ImPushResult Push(const std::string& account, const std::string& content,
                      const std::string& from);
    size_t Kick(const std::string& account, int reason, int client_type);
    size_t Drop(const std::string& account);
    void SetAccount(const std::string& account, const std::string& token);
    void RemoveAccount(const std::string& account);
    void SetAppKey(const std::string& app_key);
    void SetAnswerLogins(bool answer);
    void SetCloseNewConnections(bool close);
    std::vector<ImLoginRecord> Logins() const;
    std::vector<std::string> SignedIn() const;

    // --- the admin routes (im_admin.cpp) ---
    void InstallAdminRoutes(httplib::Server& server);

    ImEndpointOptions options;  // accounts and app key guarded by mutex once started

    mutable std::mutex mutex;
    mutable std::condition_variable changed;  // logins, sign-ins and sign-outs
    // Guarded by mutex:
    std::vector<std::unique_ptr<ImConnection>> connections;
    std::map<std::string, std::vector<std::string>> held;  // account -> message lines' objects
    std::vector<ImLoginRecord> logins;
    size_t logouts = 0;
    uint64_t next_message_id = 1;
    bool answer_logins = true;
    bool close_new_connections = false;
    bool stopping = false;
    bool started = false;
    bool stopped = false;
    bool admin_done = false;  // the admin server's accept loop has returned

    // Written by Start before the threads run, read-only after.
    int listen_fd = -1;
    int wake_fd = -1;
    int port = 0;
    int admin_port = 0;
    std::thread thread;
    std::unique_ptr<httplib::Server> admin;
    std::thread admin_thread;
};

// A message object for the protocol: {"from","to","content","id","time"}.
std::string ImMessageJson(const std::string& from, const std::string& to,
                          const std::string& content, const std::string& id);

}  // namespace oxla_standin
