// Internal to compat/imsdk: the SDK's configuration as nim_client_init reads it, the endpoint
// address, the data folder, and the protocol's line framing. Plain values and functions; any
// thread.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace imsdk::internal {

struct Endpoint {
    std::string host;  // a name, an IPv4 literal or an IPv6 literal without brackets
    int port = 0;
    bool tls = false;  // "tls://host:port": TLS with the certificate and the host verified
};

struct SdkConfig {
    std::string data_root;  // absolute, no trailing "/": "<XDG data home>/OxlaDataApp"
    std::string app_key;
    std::optional<Endpoint> endpoint;
    // PEM file of the authorities trusted for TLS (the IM endpoint and downloads); empty: the
    // system's store.
    std::string tls_ca_file;
    int64_t relogin_backoff_ms = 1000;
    int64_t relogin_backoff_max_ms = 60000;
    int64_t connect_timeout_ms = 10000;
    int64_t login_timeout_ms = 15000;
    int64_t logout_timeout_ms = 3000;
    int64_t nos_max_bytes = 20 * 1024 * 1024;
};

// "host:port" or "[v6]:port", port 1..65535, optionally after "tls://". False for anything
// else.
bool ParseEndpoint(std::string_view text, Endpoint* endpoint);

// The data folder for nim_client_init's `app_data_dir`: an absolute path as it is, a name under
// $XDG_DATA_HOME when that is absolute, else under "<home>/.local/share" of the home that exists
// (pathsearch::ExistingHome), else (no home) under the user's "data" folder in the temporary area
// (pathsearch::UserFolderInTemporaryArea). Empty when there is no usable base, the name is
// empty, or it tries to leave the base ("..").
std::string DataRoot(std::string_view app_data_dir);

// Fills `config` from nim_client_init's JSON extension (null or "" keeps the defaults). False,
// with `error` set, for text that is no JSON object, a value of the wrong type or range, or a
// malformed endpoint.
bool ParseConfig(const char* json_extension, SdkConfig* config, std::string* error);

// One line of the protocol: the object as compact JSON (UTF-8 kept) and "\n".
std::string ToLine(const Json::Value& message);
// Compact JSON text without the newline.
std::string ToJsonText(const Json::Value& value);
// Parses one line (without its "\n"); false when it is not a JSON object.
bool ParseLine(std::string_view line, Json::Value* message);

// Gathers bytes from a stream and hands out whole lines. A line longer than the limit marks the
// stream broken: the peer is not speaking our protocol.
class LineBuffer {
public:
    static constexpr size_t kMaxLineBytes = 1024 * 1024;

    void Append(const char* data, size_t size) { m_pending.append(data, size); }
    // The next whole line without its "\n" (a trailing "\r" is dropped too); false when none.
    bool Next(std::string* line);
    bool Overflowed() const;
    void Clear() { m_pending.clear(); }

private:
    std::string m_pending;
};

// True for account names that can be a folder name: not empty, no "/", "\" or NUL, not "." or
// "..".
bool IsSafeFolderName(std::string_view name);

}  // namespace imsdk::internal
