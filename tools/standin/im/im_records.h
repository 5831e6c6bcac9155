// What the stand-in's instant-messaging endpoint accepts and records: its default credentials
// and login answers, its options, the logins it answered and a push's outcome. Plain records;
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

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

}  // namespace oxla_standin
