// The C++ wrapper: each one-shot callback travels as a heap copy in the C call's user data and is
// freed after its last call; the lasting ones live here, copied out under a lock for each call.
#include "imsdk/nim_cpp.h"

#include <json/json.h>

#include <memory>
#include <mutex>

#include "config.h"
#include "jsonsafe/parse.h"

namespace nim {
namespace {

// Gives back an empty object when the text is null or ParseLine rejects it, so the readers below
// find each key missing and fall back to their defaults.
Json::Value Parse(const char* json) {
    Json::Value value;
    if (json == nullptr || !imsdk::internal::ParseLine(json, &value)) {
        return Json::Value(Json::objectValue);
    }
    return value;
}

// Gives 0 for a missing key or a non-integer value; for example "err_code": "200" (a string) reads
// as 0.
int IntOf(const Json::Value& object, const char* key) {
    const Json::Value& value = object[key];
    return value.isInt() ? value.asInt() : 0;
}

// `relogin` is true only for a JSON boolean true; a missing key or any other type reads as false.
LoginRes ToLoginRes(const char* json) {
    const Json::Value value = Parse(json);
    LoginRes res;
    res.res_code = IntOf(value, "err_code");
    res.relogin = value["relogin"].isBool() && value["relogin"].asBool();
    res.login_step = IntOf(value, "login_step");
    return res;
}

// Anything but an object gives a default message. A text field that is missing or not a string
// becomes empty, and a time that is not a 64-bit integer becomes 0.
IMMessage ToMessage(const Json::Value& value) {
    IMMessage message;
    if (!value.isObject()) {
        return message;
    }
    auto text = [&value](const char* key) {
        return value[key].isString() ? value[key].asString() : std::string();
    };
    message.rescode = IntOf(value, "rescode");
    message.sender_accid = text("from_account");
    message.receiver_accid = text("to_account");
    message.content = text("msg_body");
    message.client_msg_id = text("msg_id");
    message.timetag = value["time"].isInt64() ? value["time"].asInt64() : 0;
    message.offline = value["offline"].isBool() && value["offline"].asBool();
    return message;
}

// The lasting callbacks. Held only to copy a callback in or out.
struct Lasting {
    std::mutex mutex;
    // Guarded by mutex:
    Client::LoginCallback relogin;
    Client::KickoutCallback kickout;
    Client::DisconnectCallback disconnect;
    Talk::ReceiveMsgCallback receive;
    Talk::ReceiveMsgsCallback receive_many;
};

// Never destroyed: the SDK may call back until the process ends.
Lasting& L() {
    static Lasting* lasting = new Lasting;
    return *lasting;
}

// Returns a copy taken under the lock so the trampoline calls it outside the lock. A callback that
// re-registers (Store takes the same mutex) does not deadlock, and a replacement made during a
// call leaves the running copy intact.
template <typename Callback>
Callback CopyOf(Callback Lasting::*member) {
    Lasting& lasting = L();
    std::lock_guard<std::mutex> lock(lasting.mutex);
    return lasting.*member;
}

// Stores the callback and registers `trampoline` with the SDK (null when the callback is
// empty), both under the lock so that two threads registering at once cannot leave the SDK and
// the wrapper disagreeing. The SDK's registration never waits for a callback.
template <typename Callback, typename Trampoline>
void Store(Callback Lasting::*member, const Callback& cb, const std::string& json_extension,
           void (*reg)(const char*, Trampoline, const void*), Trampoline trampoline) {
    Lasting& lasting = L();
    std::lock_guard<std::mutex> lock(lasting.mutex);
    lasting.*member = cb;
    // An empty callback unregisters the trampoline from the SDK. The user data is always null
    // because the trampolines find their callback in Lasting, not in the user data.
    reg(json_extension.c_str(), cb ? trampoline : nullptr, nullptr);
}

// `user_data` is the heap copy made by Client::Login. It can be called more than once, once per
// login step, so it stays alive while steps succeed.
void OnLogin(const char* json, const void* user_data) {
    auto* cb = static_cast<Client::LoginCallback*>(const_cast<void*>(user_data));
    const LoginRes res = ToLoginRes(json);
    if (*cb) {
        (*cb)(res);
    }
    // Freed on an error code or on the final IMSDK_LOGIN_STEP_LOGIN step. A successful earlier
    // step keeps the copy for the next call.
    if (res.res_code != IMSDK_RES_SUCCESS || res.login_step == IMSDK_LOGIN_STEP_LOGIN) {
        delete cb;  // the last call
    }
}

// The single call owns the copy made by Client::Logout; the unique_ptr frees it when the function
// returns.
void OnLogout(const char* json, const void* user_data) {
    std::unique_ptr<Client::LogoutCallback> cb(
        static_cast<Client::LogoutCallback*>(const_cast<void*>(user_data)));
    if (*cb) {
        (*cb)(IntOf(Parse(json), "err_code"));
    }
}

// The SDK's user data is ignored; the callback comes from Lasting at the moment of the call.
void OnRelogin(const char* json, const void*) {
    if (const auto cb = CopyOf(&Lasting::relogin)) {
        cb(ToLoginRes(json));
    }
}

// A missing or non-integer "client_type" or "kick_reason" is passed on as 0.
void OnKickout(const char* json, const void*) {
    if (const auto cb = CopyOf(&Lasting::kickout)) {
        const Json::Value value = Parse(json);
        cb(KickoutRes{IntOf(value, "client_type"), IntOf(value, "kick_reason")});
    }
}

void OnDisconnect(const char*, const void*) {
    if (const auto cb = CopyOf(&Lasting::disconnect)) {
        cb();
    }
}

// A null or unparsable content still reaches the callback, as a default message.
void OnReceive(const char* content, const char*, const void*) {
    if (const auto cb = CopyOf(&Lasting::receive)) {
        cb(ToMessage(Parse(content)));
    }
}

// When the text is null, fails the parse or is not an array, the callback still runs, with an
// empty vector. Array items that are not objects become default messages.
void OnReceiveMany(const char* content, const char*, const void*) {
    if (const auto cb = CopyOf(&Lasting::receive_many)) {
        Json::Value array;
        std::vector<IMMessage> messages;
        // The SDK's own text, but the messages in it came from outside: the one safe parse.
        if (content != nullptr && jsonsafe::Parse(content, &array) && array.isArray()) {
            for (const Json::Value& item : array) {
                messages.push_back(ToMessage(item));
            }
        }
        cb(messages);
    }
}

// One allocation serves as the user data of both the result and the progress calls.
struct DownloadCallbacks {
    NOS::DownloadMediaCallback done;
    NOS::ProgressCallback progress;
};

// Takes ownership of the allocation made by NOS::DownloadResource and frees it after the result
// call. A null path is passed on as an empty string.
void OnDownloaded(int res_code, const char* file_path, const char*, const void* user_data) {
    std::unique_ptr<DownloadCallbacks> callbacks(
        static_cast<DownloadCallbacks*>(const_cast<void*>(user_data)));
    if (callbacks->done) {
        callbacks->done(res_code, file_path == nullptr ? "" : file_path);
    }
}

// Needs no emptiness check: DownloadResource registers this only when the progress callback is
// set. It never frees the shared allocation; OnDownloaded does.
void OnProgress(int64_t downloaded, int64_t total, const char*, const void* user_data) {
    const auto* callbacks = static_cast<const DownloadCallbacks*>(user_data);
    callbacks->progress(downloaded, total);
}

// Copies the SDK-allocated text and hands the buffer back to nim_global_free_buf. A null result
// becomes an empty string, so a failure looks the same as an empty answer.
std::string TakeText(const char* text) {
    if (text == nullptr) {
        return {};
    }
    std::string copy(text);
    nim_global_free_buf(const_cast<char*>(text));
    return copy;
}

}  // namespace

// Options left unset in `config` are left out of the JSON rather than written as zero or empty.
// The integer options go in as 64-bit values.
bool Client::Init(const std::string& app_key, const std::string& app_data_dir,
                  const std::string& app_install_dir, const SDKConfig& config) {
    Json::Value json(Json::objectValue);
    json["app_key"] = app_key;
    if (!config.im_endpoint.empty()) {
        json["im_endpoint"] = config.im_endpoint;
    }
    if (!config.tls_ca_file.empty()) {
        json["tls_ca_file"] = config.tls_ca_file;
    }
    auto put = [&json](const char* key, const std::optional<int64_t>& value) {
        if (value) {
            json[key] = Json::Int64{*value};
        }
    };
    put("relogin_backoff_ms", config.relogin_backoff_ms);
    put("relogin_backoff_max_ms", config.relogin_backoff_max_ms);
    put("connect_timeout_ms", config.connect_timeout_ms);
    put("login_timeout_ms", config.login_timeout_ms);
    put("logout_timeout_ms", config.logout_timeout_ms);
    put("nos_max_bytes", config.nos_max_bytes);
    return nim_client_init(app_data_dir.c_str(), app_install_dir.c_str(),
                           imsdk::internal::ToJsonText(json).c_str());
}

void Client::Cleanup2(const std::string& json_extension) {
    // The wrapper keeps its copies of the lasting callbacks (the SDK no longer calls them); a
    // new registration after the next Init replaces them.
    nim_client_cleanup2(json_extension.c_str());
}

// On success the heap copy belongs to OnLogin. When the SDK refuses the call, the callback never
// runs, so the copy is freed here.
bool Client::Login(const std::string& app_key, const std::string& account, const std::string& token,
                   const LoginCallback& cb, const std::string& json_extension) {
    auto* copy = new LoginCallback(cb);
    if (!nim_client_login(app_key.c_str(), account.c_str(), token.c_str(), json_extension.c_str(),
                          &OnLogin, copy)) {
        delete copy;
        return false;
    }
    return true;
}

// On success the copy belongs to OnLogout; on refusal it is freed here, since the callback will
// not run.
bool Client::Logout(int logout_type, const LogoutCallback& cb, const std::string& json_extension) {
    auto* copy = new LogoutCallback(cb);
    if (!nim_client_logout(logout_type, json_extension.c_str(), &OnLogout, copy)) {
        delete copy;
        return false;
    }
    return true;
}

// An empty callback clears both the stored copy and the SDK's registration.
void Client::RegReloginCb(const LoginCallback& cb, const std::string& json_extension) {
    Store(&Lasting::relogin, cb, json_extension, &nim_client_reg_auto_relogin_cb,
          nim_json_transport_cb_func{&OnRelogin});
}

void Client::RegKickoutCb(const KickoutCallback& cb, const std::string& json_extension) {
    Store(&Lasting::kickout, cb, json_extension, &nim_client_reg_kickout_cb,
          nim_json_transport_cb_func{&OnKickout});
}

void Client::RegDisconnectCb(const DisconnectCallback& cb, const std::string& json_extension) {
    Store(&Lasting::disconnect, cb, json_extension, &nim_client_reg_disconnect_cb,
          nim_json_transport_cb_func{&OnDisconnect});
}

void Talk::RegReceiveCb(const ReceiveMsgCallback& cb, const std::string& json_extension) {
    Store(&Lasting::receive, cb, json_extension, &nim_talk_reg_receive_cb,
          nim_talk_receive_cb_func{&OnReceive});
}

void Talk::RegReceiveMessagesCb(const ReceiveMsgsCallback& cb, const std::string& json_extension) {
    Store(&Lasting::receive_many, cb, json_extension, &nim_talk_reg_receive_msgs_cb,
          nim_talk_receive_cb_func{&OnReceiveMany});
}

// The same pointer goes in as both user data. The progress trampoline is passed only when
// `progress_cb` is set, and the allocation is freed here when the SDK refuses.
bool NOS::DownloadResource(const std::string& url, const DownloadMediaCallback& cb,
                           const ProgressCallback& progress_cb) {
    auto* callbacks = new DownloadCallbacks{cb, progress_cb};
    if (!nim_nos_download(url.c_str(), "", &OnDownloaded, callbacks,
                          progress_cb ? &OnProgress : nullptr, callbacks)) {
        delete callbacks;
        return false;
    }
    return true;
}

// Returns an empty string when the SDK returns null.
std::string Tool::GetMd5(const std::string& input) {
    return TakeText(nim_tool_get_md5(input.c_str()));
}

std::string Tool::GetUuid() {
    return TakeText(nim_tool_get_uuid());
}

// Empty when the account is not a safe folder name, the SDK is not initialised, or the folder
// cannot be made; otherwise the path ends with "/".
std::string Tool::GetUserAppdataDir(const std::string& app_account) {
    return TakeText(nim_tool_get_user_appdata_dir(app_account.c_str()));
}

}  // namespace nim
