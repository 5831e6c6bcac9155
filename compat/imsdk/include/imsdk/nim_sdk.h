// The instant-messaging SDK (library compat_imsdk): a flat C interface over our own line protocol
// to the IM endpoint, resource downloads over libcurl and small tools. Every function may be
// called from any thread; every callback runs on the one SDK callback thread, one at a time.
// The SDK copies what it is given (texts); it only borrows the callers' user data.
#pragma once

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdbool.h>
#include <stdint.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

// --- Result codes (the "err_code" of the callbacks' JSON, and the download's res_code) ---
enum {
    IMSDK_RES_SUCCESS = 200,
    IMSDK_RES_ACCOUNT_OR_TOKEN_REJECTED = 302,  // wrong account or token
    IMSDK_RES_FORBIDDEN = 403,                  // unknown application key
    IMSDK_RES_TIMEOUT = 408,                    // the endpoint did not answer in time
    IMSDK_RES_TOO_LARGE = 413,                  // a download passed the size cap
    IMSDK_RES_BAD_ARGUMENT = 414,               // empty account, refused URL, unknown type...
    IMSDK_RES_CONNECTION = 415,                 // could not connect, connection lost, no reply
    IMSDK_RES_BUSY = 417,                       // a login is running or the user is signed in
    IMSDK_RES_LOCAL_ERROR = 500,                // a local file could not be written
    IMSDK_RES_CANCELLED = 10001,                // ended by logout or clean-up before an answer
};

// --- Login steps ("login_step" of the login and auto-relogin JSON) ---
enum {
    IMSDK_LOGIN_STEP_NONE = 0,   // refused before connecting (414, 417)
    IMSDK_LOGIN_STEP_LINK = 1,   // result of the connection to the endpoint
    IMSDK_LOGIN_STEP_LOGIN = 3,  // the endpoint's answer to the login
};

// --- Logout types (nim_client_logout) ---
enum {
    IMSDK_LOGOUT_CHANGE_ACCOUNT = 1,
    IMSDK_LOGOUT_KICKED = 2,
    IMSDK_LOGOUT_APP_EXIT = 3,
    IMSDK_LOGOUT_RELOGIN = 4,
};

// --- Kick-out reasons ("kick_reason" of the kick-out JSON) ---
enum {
    IMSDK_KICK_SIGNED_IN_ELSEWHERE = 1,
    IMSDK_KICK_BY_SERVER = 2,
    IMSDK_KICK_BY_OTHER_CLIENT = 3,
};

// Callback with a JSON object text (login, logout, auto-relogin, kick-out, disconnect).
typedef void (*nim_json_transport_cb_func)(const char* json_params, const void* user_data);
// Callback of received messages: `content` is one message object (nim_talk_reg_receive_cb) or an
// array of them (nim_talk_reg_receive_msgs_cb); `json_extension` is "{}".
typedef void (*nim_talk_receive_cb_func)(const char* content, const char* json_extension,
                                         const void* user_data);
// Completion of a download: `res_code` is the HTTP status of a finished transfer, else one of the
// IMSDK_RES_* codes; `file_path` is the UTF-8 target path (the file exists there only after a
// 2xx status), "" when the URL was refused before any transfer, the download was cancelled, or
// its folder or temporary file could not be made.
typedef void (*nim_nos_download_cb_func)(int res_code, const char* file_path,
                                         const char* json_extension, const void* user_data);
// Progress of a download, in bytes; `file_size` is 0 while unknown.
typedef void (*nim_nos_download_prg_cb_func)(int64_t downloaded_size, int64_t file_size,
                                             const char* json_extension, const void* user_data);

// --- Client ---

// Starts the SDK and its threads. `app_data_dir` is the data folder's name, placed under
// $XDG_DATA_HOME (else ~/.local/share; a user without a home: the user's private folder in the
// temporary area), or an absolute path used as it is; `app_install_dir` is
// not used. `json_extension` is null, "" or a JSON object with these optional keys:
//   "app_key"                 application key of logins that pass an empty one
//   "im_endpoint"             "host:port" or "[v6]:port" of the IM endpoint (the client takes
//                             it from the key "imEndpoint" of its environment's section of
//                             "OxlaLogConf.ini"); without it every login fails with
//                             IMSDK_RES_CONNECTION at step 1. "tls://host:port" connects
//                             with TLS: the certificate must chain to a trusted authority and
//                             name the host in its subjectAltName (the common name is not
//                             looked at); the plain form stays plain TCP
//   "tls_ca_file"             PEM file of the authorities trusted for TLS (the endpoint and
//                             https downloads); without it, the system's store
//   "relogin_backoff_ms"      first wait before an automatic re-login (default 1000); it doubles
//   "relogin_backoff_max_ms"  after each failed attempt up to this (default 60000)
//   "connect_timeout_ms"      (default 10000), "login_timeout_ms" (15000), "logout_timeout_ms"
//                             (3000): how long the endpoint may take to answer
//   "nos_max_bytes"           size cap of one download (default 20 MiB)
// False for an empty `app_data_dir`, a JSON text that is no object, a value of the wrong type or
// a malformed endpoint. Idempotent: while started a second call returns true and keeps the first
// configuration.
bool nim_client_init(const char* app_data_dir, const char* app_install_dir,
                     const char* json_extension);
// Signs out without a word to the endpoint, ends every pending login, logout and download with
// IMSDK_RES_CANCELLED (their callbacks still run), lets the callbacks already queued run, joins
// the SDK's threads and forgets the registered callbacks. Idempotent. Does nothing when called
// from an SDK callback (it would have to join its own thread).
void nim_client_cleanup2(const char* json_extension);

// Signs in. The callback gets {"err_code":N,"relogin":false,"login_step":S}: first step 1 with
// 200 once connected, then step 3 with the endpoint's answer (200, 302, 403) or 408; a failure
// ends the sign-in at whatever step it happened. The last call is the first one whose err_code is
// not 200 or whose step is 3; the user data may be freed after it. An empty `app_key` takes the
// one given to nim_client_init. 417 while a login runs, the user is signed in or signing out (an
// automatic re-login waiting for its turn is replaced). Returns false, and never calls back, when
// the SDK is not started or `cb` is null.
bool nim_client_login(const char* app_key, const char* account, const char* token,
                      const char* json_extension, nim_json_transport_cb_func cb,
                      const void* user_data);
// Signs out (IMSDK_LOGOUT_*); ends a running login (its callback gets IMSDK_RES_CANCELLED) and
// stops automatic re-login. The callback gets {"err_code":N} once: 200 when signed out (also
// when nobody was signed in), 408 when the endpoint did not confirm in time (the SDK is signed
// out all the same), 414 for an unknown type. Returns false, and never calls back, when the SDK is
// not started; a null `cb` is allowed.
bool nim_client_logout(int logout_type, const char* json_extension, nim_json_transport_cb_func cb,
                       const void* user_data);

// Registration of the lasting callbacks: a new registration replaces the old one, a null `cb`
// removes it. Never waits for a running callback. The SDK keeps `user_data` until replaced or
// until nim_client_cleanup2.
//
// After a lost connection the SDK signs in again by itself, waiting relogin_backoff_ms, doubled
// after each failed attempt. Each attempt's result comes as {"err_code":N,"relogin":true,
// "login_step":S}; 302 and 403 end the re-login, the other failures try again. An attempt cut
// short by nim_client_logout or nim_client_cleanup2 is not reported.
void nim_client_reg_auto_relogin_cb(const char* json_extension, nim_json_transport_cb_func cb,
                                    const void* user_data);
// {"client_type":N,"kick_reason":R} when the endpoint signs the user out; no re-login follows.
void nim_client_reg_kickout_cb(const char* json_extension, nim_json_transport_cb_func cb,
                               const void* user_data);
// {"err_code":415} when the connection of a signed-in user is lost.
void nim_client_reg_disconnect_cb(const char* json_extension, nim_json_transport_cb_func cb,
                                  const void* user_data);

// --- Talk ---

// A message object: {"rescode":200,"from_account":A,"to_account":B,"msg_body":C,"msg_id":I,
// "time":T (ms since 1970),"offline":false}. msg_body is the content exactly as the endpoint
// sent it.
void nim_talk_reg_receive_cb(const char* json_extension, nim_talk_receive_cb_func cb,
                             const void* user_data);
// The messages held while the user was signed out arrive at sign-in as one array ("offline"
// true); without this callback each of them goes to the single-message callback.
void nim_talk_reg_receive_msgs_cb(const char* json_extension, nim_talk_receive_cb_func cb,
                                  const void* user_data);

// --- Resources ---

// Downloads `nos_url` (http or https only; TLS always verified; redirects only to http or https)
// into "<user data folder of the last login's account>res/<md5 of the URL>" (the SDK's data
// folder's "res/" before any login), through a temporary file renamed into place after a 2xx
// status. The completion runs once; the progress callback, when given, runs before it.
// Refused URLs complete with IMSDK_RES_BAD_ARGUMENT. Returns false, and never calls back, when
// the SDK is not started or `callback_result` is null.
bool nim_nos_download(const char* nos_url, const char* json_extension,
                      nim_nos_download_cb_func callback_result, const void* download_user_data,
                      nim_nos_download_prg_cb_func prg_cb, const void* prg_user_data);

// --- Tools: the texts they return are freed with nim_global_free_buf ---

// Lower-case hex MD5 of the text's bytes; null for a null input.
const char* nim_tool_get_md5(const char* input);
// A fresh random UUID, lower-case, 36 characters with dashes.
const char* nim_tool_get_uuid(void);
// The account's data folder, "<data folder>/<account>/" with a trailing "/", created when
// missing. Null before nim_client_init, for an empty account or one holding "/", "\" or naming
// "." or "..", and when the folder cannot be created.
const char* nim_tool_get_user_appdata_dir(const char* app_account);
// Frees a text returned by the SDK; null is allowed.
void nim_global_free_buf(void* data);

#ifdef __cplusplus
}  // extern "C"
#endif
