// Configuration, endpoint address, data folder and line framing of the SDK.
#include "config.h"

#include <stdlib.h>

#include <memory>

#include "jsonsafe/parse.h"
#include "pathsearch/private_folder.h"

namespace imsdk::internal {
namespace {

// The five-digit cap keeps the value at most 99999, so it cannot overflow int. Leading zeros pass
// ("08080" is 8080), but "0", "+80" and "" fail.
bool ParsePort(std::string_view text, int* port) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) {
        return false;
    }
    *port = value;
    return true;
}

// A missing key keeps the default already in `out` and succeeds. A value must fit int64 and be at
// least `low`: connect_timeout_ms 0 against low 1 fails with an error naming the key.
bool ReadMs(const Json::Value& root, const char* key, int64_t low, int64_t* out,
            std::string* error) {
    if (!root.isMember(key)) {
        return true;
    }
    const Json::Value& value = root[key];
    if (!value.isInt64() || value.asInt64() < low) {
        *error =
            std::string("\"") + key + "\" must be an integer of at least " + std::to_string(low);
        return false;
    }
    *out = value.asInt64();
    return true;
}

}  // namespace

bool ParseEndpoint(std::string_view text, Endpoint* endpoint) {
    constexpr std::string_view kTlsScheme = "tls://";
    const bool tls = text.substr(0, kTlsScheme.size()) == kTlsScheme;
    if (tls) {
        text.remove_prefix(kTlsScheme.size());
    }
    std::string_view host;
    std::string_view port;
    // Bracketed form: "[::1]:443" gives host "::1" and port "443". "[::1]" and "[::1]x" fail here,
    // and "[::1]:" fails later on its empty port.
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        // The last colon splits host from port, so "a:b:80" leaves host "a:b", which the next
        // check refuses.
        const size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) {
            return false;  // an IPv6 literal needs its brackets
        }
    }
    if (host.empty()) {
        return false;
    }
    // A space, control byte, '/', '@' or bracket would let the host carry a path, user info or
    // stray brackets.
    for (char c : host) {
        if (c <= ' ' || c == '/' || c == '@' || c == '[' || c == ']') {
            return false;
        }
    }
    int number = 0;
    if (!ParsePort(port, &number)) {
        return false;
    }
    endpoint->host = std::string(host);
    endpoint->port = number;
    endpoint->tls = tls;
    return true;
}

std::string DataRoot(std::string_view app_data_dir) {
    if (app_data_dir.empty()) {
        return {};
    }
    std::string name(app_data_dir);
    for (char& c : name) {
        if (c == '\\') {
            c = '/';
        }
    }
    // Trailing slashes go, but a lone "/" is kept so it still counts as absolute below.
    while (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    // Absolute paths are taken as given: the ".." check below applies only to relative names.
    if (name.front() == '/') {
        return name;
    }
    // A relative name stays below the base.
    size_t start = 0;
    // The test `start <= size` also visits the empty segment after a final slash. "a/../b" is
    // refused, while "a..b" and "..." pass, since only a whole segment of exactly ".." counts.
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) {
            return {};
        }
        start = end + 1;
    }
    // A relative XDG_DATA_HOME is ignored, as if it were unset.
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/" + name;
    }
    if (const std::string home = pathsearch::ExistingHome(); !home.empty()) {
        return home + "/.local/share/" + name;
    }
    // A user without a home (a system user, HOME=/nonexistent): the user's one private folder
    // in the temporary area, where the client keeps its own data too.
    const std::string own = pathsearch::UserFolderInTemporaryArea("data");
    // With no temporary folder either, the result is empty: no usable base.
    return own.empty() ? std::string() : own + "/" + name;
}

// Keys are applied in order, so a failure part way leaves the earlier fields already written into
// `config`.
bool ParseConfig(const char* json_extension, SdkConfig* config, std::string* error) {
    if (json_extension == nullptr || json_extension[0] == '\0') {
        return true;
    }
    Json::Value root;
    if (!ParseLine(json_extension, &root)) {
        *error = "the configuration is not a JSON object";
        return false;
    }
    if (root.isMember("app_key")) {
        if (!root["app_key"].isString()) {
            *error = "\"app_key\" must be a text";
            return false;
        }
        config->app_key = root["app_key"].asString();
    }
    if (root.isMember("im_endpoint")) {
        const Json::Value& value = root["im_endpoint"];
        Endpoint endpoint;
        if (!value.isString()) {
            *error = "\"im_endpoint\" must be a text";
            return false;
        }
        // An empty im_endpoint keeps whatever endpoint `config` already held.
        if (!value.asString().empty()) {
            if (!ParseEndpoint(value.asString(), &endpoint)) {
                *error = "\"im_endpoint\" is not host:port";
                return false;
            }
            config->endpoint = endpoint;
        }
    }
    if (root.isMember("tls_ca_file")) {
        if (!root["tls_ca_file"].isString()) {
            *error = "\"tls_ca_file\" must be a text";
            return false;
        }
        config->tls_ca_file = root["tls_ca_file"].asString();
    }
    // The first failing key sets `error`, and the keys after it are not read.
    if (!ReadMs(root, "relogin_backoff_ms", 0, &config->relogin_backoff_ms, error) ||
        !ReadMs(root, "relogin_backoff_max_ms", 0, &config->relogin_backoff_max_ms, error) ||
        !ReadMs(root, "connect_timeout_ms", 1, &config->connect_timeout_ms, error) ||
        !ReadMs(root, "login_timeout_ms", 1, &config->login_timeout_ms, error) ||
        !ReadMs(root, "logout_timeout_ms", 1, &config->logout_timeout_ms, error) ||
        !ReadMs(root, "nos_max_bytes", 1, &config->nos_max_bytes, error)) {
        return false;
    }
    // A maximum below the base is raised to it: a base of 5000 and a maximum of 2000 end as 5000
    // and 5000.
    if (config->relogin_backoff_max_ms < config->relogin_backoff_ms) {
        config->relogin_backoff_max_ms = config->relogin_backoff_ms;
    }
    return true;
}

std::string ToJsonText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // With no indentation the text is one line, and the writer escapes newlines inside strings, so
    // ToLine's "\n" is the only newline in a line.
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

std::string ToLine(const Json::Value& message) {
    return ToJsonText(message) + "\n";
}

bool ParseLine(std::string_view line, Json::Value* message) {
    // Lines and configuration come from outside: the safe parse turns what the library would
    // throw on (nesting past its limit) into a refusal.
    jsonsafe::Options options;
    // Trailing text after the value is refused, so "{} {}" on one line fails.
    options.failIfExtra = true;
    Json::Value parsed;
    if (!jsonsafe::Parse(line, &parsed, nullptr, options) || !parsed.isObject()) {
        return false;
    }
    *message = std::move(parsed);
    return true;
}

bool LineBuffer::Next(std::string* line) {
    const size_t newline = m_pending.find('\n');
    // A line whose "\n" comes after the limit is not handed out; Overflowed reports that case. A
    // line of exactly kMaxLineBytes bytes, a "\r" included, still passes.
    if (newline == std::string::npos || newline > kMaxLineBytes) {
        return false;
    }
    size_t length = newline;
    if (length > 0 && m_pending[length - 1] == '\r') {
        --length;
    }
    line->assign(m_pending, 0, length);
    // Removes the line together with its "\n"; the bytes after it stay pending for the next call.
    m_pending.erase(0, newline + 1);
    return true;
}

// True when the first line is too long, or when no "\n" has come yet and the pending bytes already
// exceed the limit.
bool LineBuffer::Overflowed() const {
    const size_t newline = m_pending.find('\n');
    return newline == std::string::npos ? m_pending.size() > kMaxLineBytes
                                        : newline > kMaxLineBytes;
}

bool IsSafeFolderName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        if (c == '/' || c == '\\' || c == '\0') {
            return false;
        }
    }
    return true;
}

}  // namespace imsdk::internal
