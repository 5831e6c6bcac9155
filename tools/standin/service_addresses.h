// The stand-in's map of the client's nineteen service base addresses onto path prefixes of one
// local server, and the writer of the matching "OxlaLogConf.ini" section "local". Plain
// functions over a constant table, any thread; they own nothing.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace oxla_standin {

// How the client's compiled-in address is shaped, which the local address keeps.
enum class AddressForm {
    kTrailingSlash,  // "https://host/" : local "<base>/<prefix>/"
    kNoSlash,        // "https://host"  : local "<base>/<prefix>"
    kBareHost,       // "host"          : local "127.0.0.1:<port>" (no scheme, no path)
    kPage,           // a page address  : local "<base>/<prefix>" (prefix holds the page path)
};

struct ServiceAddress {
    const char* key;     // the key in the environment's section, e.g. "ucApiDomain"
    const char* prefix;  // first path segment(s) on the stand-in, e.g. "uc-api"; empty: none
    AddressForm form;
};

inline constexpr size_t kServiceAddressCount = 19;

// In the order of the client's configuration keys, "tongjiDomain" to "resourceAPIDomain".
const std::array<ServiceAddress, kServiceAddressCount>& ServiceAddresses();

// The local address of `key` for a server at `base_url` ("http://127.0.0.1:8080", no
// trailing "/"); empty for an unknown key.
std::string LocalServiceAddress(std::string_view key, std::string_view base_url);

// The configuration key whose prefix is the first segment of `path` ("/uc-api/user/detail"
// gives "ucApiDomain"); empty when no prefix matches.
std::string ServiceKeyForPath(std::string_view path);

// Writes the local addresses of every key for `base_url` into section "local" of the INI file
// `ini_file` and sets "envIndex" of section "global" to 0, so that the client talks to the
// stand-in. For an http address "scheme" of section "download" becomes "http" (the
// recorded-lesson downloads' scheme). Other sections and keys of an existing file are kept;
// the section "local" is replaced whole. The file is replaced atomically. False, with `error` set,
// when it cannot be read or written.
bool WriteLocalConfig(const std::string& ini_file, std::string_view base_url, std::string* error);

// The salt in force for a stand-in started with `command_line_salt` (empty: not given) and the
// INI file `ini_file` (empty: none): the command line, else the environment variable, else
// "requestSigningSalt" of section "secrets", else the compiled default - the client's order
// below the command line.
std::string ResolveSigningSalt(const std::string& command_line_salt, const std::string& ini_file);

}  // namespace oxla_standin
