// The SDK's C functions: the process-wide instance (configuration, callback thread, network
// thread) started by nim_client_init and ended by nim_client_cleanup2, the lasting callbacks, and
// the tools.
#include "imsdk/nim_sdk.h"

#include <curl/curl.h>
#include <stdlib.h>
#include <string.h>
#include <uuid/uuid.h>

#include <memory>
#include <mutex>
#include <string>

#include "callback_thread.h"
#include "config.h"
#include "files.h"
#include "imsdk/testing.h"
#include "log.h"
#include "network_thread.h"
#include "registry.h"
#include "win32/messages.h"

namespace imsdk::internal {
namespace {

// One started SDK. Members are destroyed in reverse order: the network thread (which posts to the
// callback thread) before the callback thread.
struct Instance {
    explicit Instance(SdkConfig sdk_config, const Registry* registry)
        : config(std::move(sdk_config)),
          dispatcher(&callbacks, registry),
          network(&config, &dispatcher) {}

    void Stop() {
        network.Stop();
        callbacks.Stop();
    }

    const SdkConfig config;
    CallbackThread callbacks;
    Dispatcher dispatcher;
    NetworkThread network;
};

struct Globals {
    std::mutex mutex;
    // Guarded by mutex; a caller copies the pointer and calls outside the lock, so clean-up can
    // join the threads while callbacks still call in.
    std::shared_ptr<Instance> instance;

    Registry registry;  // has its own lock
};

// Never destroyed: the SDK may be used until the process ends.
Globals& G() {
    static Globals* globals = new Globals;
    return *globals;
}

std::shared_ptr<Instance> Current() {
    Globals& globals = G();
    std::lock_guard<std::mutex> lock(globals.mutex);
    return globals.instance;
}

std::string Text(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}

// A copy the caller frees with nim_global_free_buf.
const char* Duplicate(const std::string& text) {
    char* copy = static_cast<char*>(malloc(text.size() + 1));
    if (copy != nullptr) {
        memcpy(copy, text.c_str(), text.size() + 1);
    }
    return copy;
}

}  // namespace
}  // namespace imsdk::internal

using imsdk::internal::Current;
using imsdk::internal::G;
using imsdk::internal::Text;

bool nim_client_init(const char* app_data_dir, const char* /*app_install_dir*/,
                     const char* json_extension) {
    using namespace imsdk::internal;
    Globals& globals = G();
    std::lock_guard<std::mutex> lock(globals.mutex);
    if (globals.instance) {
        return true;
    }
    SdkConfig config;
    config.data_root = DataRoot(Text(app_data_dir));
    if (config.data_root.empty()) {
        Log("nim_client_init: no data folder for \"%s\" (empty name, or no home nor private folder)",
            Text(app_data_dir).c_str());
        return false;
    }
    std::string error;
    if (!ParseConfig(json_extension, &config, &error)) {
        Log("nim_client_init: %s", error.c_str());
        return false;
    }
    // Paired with curl_global_cleanup in nim_client_cleanup2; libcurl counts the calls.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        Log("nim_client_init: curl_global_init failed");
        return false;
    }
    globals.instance = std::make_shared<Instance>(std::move(config), &globals.registry);
    return true;
}

void nim_client_cleanup2(const char* /*json_extension*/) {
    using namespace imsdk::internal;
    Globals& globals = G();
    std::shared_ptr<Instance> instance;
    {
        std::lock_guard<std::mutex> lock(globals.mutex);
        if (!globals.instance) {
            return;
        }
        if (globals.instance->callbacks.IsCurrentThread()) {
            Log("nim_client_cleanup2 called from an SDK callback: ignored");
            return;
        }
        instance = std::move(globals.instance);
    }
    // Stopping joins the callback thread, which may be inside a callback that is sending its
    // result to this (UI) thread's window: this thread keeps serving such sends meanwhile.
    win32::RunServingSentMessages([&instance] { instance->Stop(); });
    globals.registry.Clear();
    instance.reset();
    curl_global_cleanup();
}

bool nim_client_login(const char* app_key, const char* account, const char* token,
                      const char* /*json_extension*/, nim_json_transport_cb_func cb,
                      const void* user_data) {
    const auto instance = Current();
    if (!instance || cb == nullptr) {
        return false;
    }
    imsdk::internal::Session::LoginCall call;
    call.app_key = Text(app_key);
    call.account = Text(account);
    call.token = Text(token);
    call.cb = cb;
    call.user_data = user_data;
    return instance->network.Login(std::move(call));
}

bool nim_client_logout(int logout_type, const char* /*json_extension*/,
                       nim_json_transport_cb_func cb, const void* user_data) {
    const auto instance = Current();
    if (!instance) {
        return false;
    }
    return instance->network.Logout({logout_type, cb, user_data});
}

void nim_client_reg_auto_relogin_cb(const char* /*json_extension*/, nim_json_transport_cb_func cb,
                                    const void* user_data) {
    G().registry.Set(imsdk::internal::JsonEvent::kAutoRelogin, {cb, user_data});
}

void nim_client_reg_kickout_cb(const char* /*json_extension*/, nim_json_transport_cb_func cb,
                               const void* user_data) {
    G().registry.Set(imsdk::internal::JsonEvent::kKickout, {cb, user_data});
}

void nim_client_reg_disconnect_cb(const char* /*json_extension*/, nim_json_transport_cb_func cb,
                                  const void* user_data) {
    G().registry.Set(imsdk::internal::JsonEvent::kDisconnect, {cb, user_data});
}

void nim_talk_reg_receive_cb(const char* /*json_extension*/, nim_talk_receive_cb_func cb,
                             const void* user_data) {
    G().registry.Set(imsdk::internal::TalkEvent::kReceive, {cb, user_data});
}

void nim_talk_reg_receive_msgs_cb(const char* /*json_extension*/, nim_talk_receive_cb_func cb,
                                  const void* user_data) {
    G().registry.Set(imsdk::internal::TalkEvent::kReceiveMany, {cb, user_data});
}

bool nim_nos_download(const char* nos_url, const char* /*json_extension*/,
                      nim_nos_download_cb_func callback_result, const void* download_user_data,
                      nim_nos_download_prg_cb_func prg_cb, const void* prg_user_data) {
    const auto instance = Current();
    if (!instance || callback_result == nullptr) {
        return false;
    }
    imsdk::internal::Downloads::Call call;
    call.url = Text(nos_url);
    call.cb = callback_result;
    call.user_data = download_user_data;
    call.progress_cb = prg_cb;
    call.progress_user_data = prg_user_data;
    return instance->network.Download(std::move(call));
}

const char* nim_tool_get_md5(const char* input) {
    if (input == nullptr) {
        return nullptr;
    }
    return imsdk::internal::Duplicate(imsdk::internal::Md5Hex(input));
}

const char* nim_tool_get_uuid(void) {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    return imsdk::internal::Duplicate(text);
}

const char* nim_tool_get_user_appdata_dir(const char* app_account) {
    using namespace imsdk::internal;
    const std::string account = Text(app_account);
    if (!IsSafeFolderName(account)) {
        return nullptr;
    }
    const auto instance = Current();
    if (!instance) {
        return nullptr;
    }
    const std::string folder = instance->config.data_root + "/" + account;
    if (!MakeFolders(folder)) {
        return nullptr;
    }
    return Duplicate(folder + "/");
}

void nim_global_free_buf(void* data) {
    free(data);
}

namespace imsdk {

SessionSnapshot SnapshotForTesting() {
    const auto instance = internal::Current();
    if (!instance) {
        return SessionSnapshot{};
    }
    return instance->network.SnapshotForTesting();
}

}  // namespace imsdk
