/*
 * Request-record helpers: case-blind header-name comparison, repeated-slash collapsing for lookup
 * keys, and first-match header and cookie lookup.
 */
#include "standin_records.h"

#include <strings.h>

namespace oxla_standin {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string NormalizePath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        // A slash is skipped only after a kept slash, so "//a///b" becomes "/a/b".
        if (c == '/' && !out.empty() && out.back() == '/') {
            continue;
        }
        out.push_back(c);
    }
    return out;
}

std::string RecordedRequest::Header(std::string_view name) const {
    for (const HeaderField& field : headers) {
        if (EqualsIgnoreCase(field.name, name)) {
            return field.value;
        }
    }
    return std::string();
}

std::string RecordedRequest::Cookie(std::string_view name) const {
    for (const HeaderField& field : cookies) {
        // Unlike header names, cookie names must match case exactly.
        if (field.name == name) {
            return field.value;
        }
    }
    return std::string();
}

}  // namespace oxla_standin
