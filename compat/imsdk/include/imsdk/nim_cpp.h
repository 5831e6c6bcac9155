// The SDK's thin C++ wrapper (namespace nim) that the client compiles against: static methods
// over the C functions of nim_sdk.h, with std::function callbacks and parsed results. Any thread;
// callbacks run on the SDK callback thread. The wrapper owns copies of the callbacks it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imsdk/nim_sdk.h"

namespace nim {

// What nim_client_init reads besides the folder names; an absent value keeps the SDK's default
// (nim_sdk.h). Times in milliseconds, sizes in bytes.
struct SDKConfig {
    std::string im_endpoint;  // "host:port" of the IM endpoint (the "imEndpoint" setting);
                              // "tls://host:port" for TLS
    std::string tls_ca_file;  // PEM authorities trusted for TLS; empty: the system's store
    std::optional<int64_t> relogin_backoff_ms;
    std::optional<int64_t> relogin_backoff_max_ms;
    std::optional<int64_t> connect_timeout_ms;
    std::optional<int64_t> login_timeout_ms;
    std::optional<int64_t> logout_timeout_ms;
    std::optional<int64_t> nos_max_bytes;
};

struct LoginRes {
    int res_code = 0;
    bool relogin = false;
    int login_step = IMSDK_LOGIN_STEP_NONE;
};

struct KickoutRes {
    int client_type = 0;
    int kick_reason = 0;
};

struct IMMessage {
    int rescode = 0;
    std::string sender_accid;
    std::string receiver_accid;
    std::string content;  // as the endpoint sent it
    std::string client_msg_id;
    int64_t timetag = 0;   // ms since 1970
    bool offline = false;  // held while the user was signed out
};

class Client {
public:
    using LoginCallback = std::function<void(const LoginRes&)>;
    using LogoutCallback = std::function<void(int res_code)>;
    using KickoutCallback = std::function<void(const KickoutRes&)>;
    using DisconnectCallback = std::function<void()>;

    // nim_client_init with the configuration as JSON ("app_key" among it).
    static bool Init(const std::string& app_key, const std::string& app_data_dir,
                     const std::string& app_install_dir, const SDKConfig& config);
    static void Cleanup2(const std::string& json_extension = "");
    // The callback runs for each step reached (see nim_client_login); false when the SDK did not
    // take the call (not started), and then it never runs.
    static bool Login(const std::string& app_key, const std::string& account,
                      const std::string& token, const LoginCallback& cb,
                      const std::string& json_extension = "");
    static bool Logout(int logout_type, const LogoutCallback& cb,
                       const std::string& json_extension = "");
    // Lasting callbacks: a new one replaces the old, an empty one removes it.
    static void RegReloginCb(const LoginCallback& cb, const std::string& json_extension = "");
    static void RegKickoutCb(const KickoutCallback& cb, const std::string& json_extension = "");
    static void RegDisconnectCb(const DisconnectCallback& cb,
                                const std::string& json_extension = "");
};

class Talk {
public:
    using ReceiveMsgCallback = std::function<void(const IMMessage&)>;
    using ReceiveMsgsCallback = std::function<void(const std::vector<IMMessage>&)>;

    static void RegReceiveCb(const ReceiveMsgCallback& cb, const std::string& json_extension = "");
    static void RegReceiveMessagesCb(const ReceiveMsgsCallback& cb,
                                     const std::string& json_extension = "");
};

class NOS {
public:
    // (result code: the HTTP status or IMSDK_RES_*, UTF-8 path of the file)
    using DownloadMediaCallback = std::function<void(int res_code, const std::string& file_path)>;
    using ProgressCallback = std::function<void(int64_t downloaded_size, int64_t file_size)>;

    // nim_nos_download; the callback runs once. False when the SDK did not take the call.
    static bool DownloadResource(const std::string& url, const DownloadMediaCallback& cb,
                                 const ProgressCallback& progress_cb = nullptr);
};

class Tool {
public:
    static std::string GetMd5(const std::string& input);
    static std::string GetUuid();
    // Empty when the SDK gives no folder (see nim_tool_get_user_appdata_dir).
    static std::string GetUserAppdataDir(const std::string& app_account);
};

}  // namespace nim
