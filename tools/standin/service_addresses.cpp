// The service prefix table, the "local" section writer and the salt lookup.

#include "service_addresses.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "standin_defaults.h"
#include "standin_records.h"

namespace oxla_standin {

namespace {

// The two page addresses live under the sign-on prefix, as they do on the service.
constexpr std::array<ServiceAddress, kServiceAddressCount> kAddresses = {{
    {"tongjiDomain", "tongji", AddressForm::kTrailingSlash},
    {"bangDomain", "bang", AddressForm::kTrailingSlash},
    {"tupianDomain", "tupian", AddressForm::kNoSlash},
    {"tkDomain", "tk", AddressForm::kTrailingSlash},
    {"ucDomain", "uc", AddressForm::kTrailingSlash},
    {"mineDomain", "mine", AddressForm::kTrailingSlash},
    {"itemDomain", "item", AddressForm::kTrailingSlash},
    {"aiRoutingDomain", "ai-routing", AddressForm::kTrailingSlash},
    {"aiApiDomain", "ai-api", AddressForm::kTrailingSlash},
    {"grVideoDomain", "", AddressForm::kBareHost},
    {"apiCsslCloudDomain", "cssl-cloud", AddressForm::kTrailingSlash},
    {"regsterURL", "sso/web/register", AddressForm::kPage},
    {"forgetPwdURL", "sso/web/forget", AddressForm::kPage},
    {"ssoDomain", "sso", AddressForm::kTrailingSlash},
    {"ucApiDomain", "uc-api", AddressForm::kTrailingSlash},
    {"ketangApiDomain", "ketang-api", AddressForm::kTrailingSlash},
    {"liveDomain", "live", AddressForm::kTrailingSlash},
    {"websiteDomain", "website", AddressForm::kTrailingSlash},
    {"resourceAPIDomain", "resource-api", AddressForm::kTrailingSlash},
}};

// Strips spaces, tabs, carriage returns, line feeds, vertical tabs and form feeds from both ends.
// An empty or all-blank text gives an empty view, so " a=b \r" becomes "a=b" and " \t" becomes "".
std::string_view Trim(std::string_view text) {
    const char* blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The section name of a header line "[name]", or none.
std::optional<std::string_view> SectionName(std::string_view line) {
    const std::string_view text = Trim(line);
    if (text.empty() || text.front() != '[') {
        return std::nullopt;
    }
    // The last ']' closes the header, so "[ Local ]" yields "Local" and "[]" yields an empty name.
    // A line starting with '[' but having no ']' is not a header.
    const size_t close = text.rfind(']');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    return Trim(text.substr(1, close - 1));
}

// The key of a "key=value" line, or none (comments, blank lines, headers).
std::optional<std::string_view> KeyName(std::string_view line) {
    const std::string_view text = Trim(line);
    if (text.empty() || text.front() == ';' || text.front() == '[') {
        return std::nullopt;
    }
    // With no '=' the whole trimmed line is taken as the key, so a bare word still counts as a key
    // line.
    const size_t eq = text.find('=');
    return Trim(text.substr(0, eq));
}

// Takes everything after the first '=', trims it, then strips one pair of matching quotes. For
// example, `salt = "ab"` gives ab. A lone quote (size 1) is kept, and a line without '=' gives an
// empty value.
std::string_view ValueOf(std::string_view line) {
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        return {};
    }
    std::string_view value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return value;
}

// Appends to `lines` and never clears it; callers pass an empty vector. The whole file is read in
// 4096-byte chunks before it is split on '\n'.
bool ReadLines(const std::string& file, std::vector<std::string>* lines, std::string* error) {
    FILE* in = fopen(file.c_str(), "rb");
    if (in == nullptr) {
        if (errno == ENOENT) {
            // `lines` is left untouched here and the call counts as a success, so callers treat a
            // missing file as an empty one.
            return true;  // a missing file is an empty one
        }
        *error = "cannot read " + file + ": " + strerror(errno);
        return false;
    }
    std::string content;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, in)) > 0) {
        content.append(buffer, got);
    }
    const bool failed = ferror(in) != 0;
    fclose(in);
    if (failed) {
        *error = "cannot read " + file;
        return false;
    }
    std::istringstream stream(content);
    std::string line;
    while (std::getline(stream, line)) {
        if (!line.empty() && line.back() == '\r') {
            // Dropping the '\r' makes CRLF files split and compare the same as LF files.
            line.pop_back();
        }
        lines->push_back(line);
    }
    return true;
}

}  // namespace

const std::array<ServiceAddress, kServiceAddressCount>& ServiceAddresses() {
    return kAddresses;
}

std::string LocalServiceAddress(std::string_view key, std::string_view base_url) {
    for (const ServiceAddress& address : kAddresses) {
        if (key != address.key) {
            continue;
        }
        switch (address.form) {
            case AddressForm::kTrailingSlash:
                return std::string(base_url) + "/" + address.prefix + "/";
            case AddressForm::kNoSlash:
            case AddressForm::kPage:
                return std::string(base_url) + "/" + address.prefix;
            case AddressForm::kBareHost: {
                const size_t scheme = base_url.find("://");
                return std::string(scheme == std::string_view::npos ? base_url
                                                                    : base_url.substr(scheme + 3));
            }
        }
    }
    return std::string();
}

std::string ServiceKeyForPath(std::string_view path) {
    const size_t start = path.find_first_not_of('/');
    if (start == std::string_view::npos) {
        return std::string();
    }
    // This is the first path segment after any leading slashes. When the segment has no further
    // '/', find returns npos and the segment runs to the end. For example, "//tk/api/x" gives
    // "tk".
    const std::string_view segment = path.substr(start, path.find('/', start) - start);
    for (const ServiceAddress& address : kAddresses) {
        // Page rows share the sign-on prefix; their service is the sign-on service.
        if (address.form != AddressForm::kPage && address.form != AddressForm::kBareHost &&
            segment == address.prefix) {
            // "/sso/web/register" maps to ssoDomain, because the page rows are skipped. The
            // bare-host row has an empty prefix, and a non-empty segment can never equal it
            // anyway.
            return address.key;
        }
    }
    return std::string();
}

bool WriteLocalConfig(const std::string& ini_file, std::string_view base_url, std::string* error) {
    std::string ignored;
    // `error` may be null; messages then land in `ignored` and the caller only sees false.
    std::string& message = error != nullptr ? *error : ignored;
    std::vector<std::string> lines;
    if (!ReadLines(ini_file, &lines, &message)) {
        return false;
    }

    // The recorded-lesson library asks for https unless "[download]" says otherwise: a plain
    // http stand-in gets "scheme=http" there (the section's other keys are kept).
    const bool plain_http = base_url.substr(0, 7) == "http://";
    // Holds the body lines of every "[download]" section, minus its scheme keys, for re-emitting
    // at the file's end. It is only filled for a plain-http base.
    std::vector<std::string> download_kept;
    bool in_download = false;
    std::vector<std::string> out;
    bool in_local = false;
    bool in_global = false;
    bool saw_global = false;
    bool env_written = false;
    for (const std::string& line : lines) {
        if (const auto section = SectionName(line)) {
            // Leaving "[global]" before any envIndex was seen: the key is placed at the end of
            // that section, just ahead of the next header.
            if (in_global && !env_written) {
                out.push_back("envIndex=0");
                env_written = true;
            }
            in_local = EqualsIgnoreCase(*section, "local");
            in_global = EqualsIgnoreCase(*section, "global");
            // For an https base this stays false, so "[download]" passes through unchanged in
            // place.
            in_download = plain_http && EqualsIgnoreCase(*section, "download");
            saw_global = saw_global || in_global;
            // Both headers are dropped here. The old "[local]" body is skipped entirely, and the
            // "[download]" body is collected in download_kept.
            if (in_local || in_download) {
                continue;
            }
            out.push_back(line);
            continue;
        }
        if (in_local) {
            continue;
        }
        if (in_download) {
            const auto key = KeyName(line);
            if (!key || !EqualsIgnoreCase(*key, "scheme")) {
                download_kept.push_back(line);
            }
            continue;
        }
        if (in_global) {
            const auto key = KeyName(line);
            // Compared case-insensitively. The first envIndex line in "[global]" is replaced by
            // "envIndex=0" and any later ones are dropped, so one remains.
            if (key && EqualsIgnoreCase(*key, "envIndex")) {
                if (!env_written) {
                    out.push_back("envIndex=0");
                    env_written = true;
                }
                continue;
            }
        }
        out.push_back(line);
    }
    // This covers a file that ends while still inside "[global]".
    if (in_global && !env_written) {
        out.push_back("envIndex=0");
    }
    if (!saw_global) {
        // If no "[global]" exists, one is prepended so that envIndex=0 selects the "local"
        // section.
        out.insert(out.begin(), {"[global]", "envIndex=0"});
    }
    // Before "[local]": callers append keys of that section at the file's end.
    if (plain_http) {
        out.push_back("[download]");
        out.insert(out.end(), download_kept.begin(), download_kept.end());
        out.push_back("scheme=http");
    }
    out.push_back("[local]");
    for (const ServiceAddress& address : kAddresses) {
        out.push_back(std::string(address.key) + "=" + LocalServiceAddress(address.key, base_url));
    }

    // The process id keeps two processes that write the same file from sharing one temporary file.
    const std::string temp = ini_file + ".standin-" + std::to_string(getpid());
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        for (const std::string& line : out) {
            file << line << '\n';
        }
        file.flush();
        // If a write or the flush failed, the temporary file is removed and ini_file is left as it
        // was.
        if (!file) {
            message = "cannot write " + temp + ": " + strerror(errno);
            unlink(temp.c_str());
            return false;
        }
    }
    // rename replaces ini_file in one step, so a reader sees either the old content or the whole
    // new content.
    if (rename(temp.c_str(), ini_file.c_str()) != 0) {
        message = "cannot replace " + ini_file + ": " + strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// The salt comes from the first non-empty source: the command line, then the environment variable,
// then the key in the secrets section of the ini file, then the built-in default.
std::string ResolveSigningSalt(const std::string& command_line_salt, const std::string& ini_file) {
    if (!command_line_salt.empty()) {
        return command_line_salt;
    }
    const char* from_environment = getenv(kSigningSaltEnvironmentVariable);
    if (from_environment != nullptr && from_environment[0] != '\0') {
        return from_environment;
    }
    if (!ini_file.empty()) {
        std::vector<std::string> lines;
        std::string ignored;
        // Read errors are ignored here; an unreadable file yields no lines, so the lookup falls
        // through to the default.
        ReadLines(ini_file, &lines, &ignored);
        bool in_secrets = false;
        for (const std::string& line : lines) {
            if (const auto section = SectionName(line)) {
                in_secrets = EqualsIgnoreCase(*section, kSigningSaltIniSection);
                continue;
            }
            const auto key = KeyName(line);
            if (in_secrets && key && EqualsIgnoreCase(*key, kSigningSaltIniKey)) {
                const std::string_view value = ValueOf(line);
                // An empty value does not go on to later duplicates of the key; the loop breaks
                // and the default is returned.
                if (!value.empty()) {
                    return std::string(value);
                }
                break;  // the first key counts, as in the profile reader
            }
        }
    }
    return kDefaultRequestSigningSalt;
}

}  // namespace oxla_standin
