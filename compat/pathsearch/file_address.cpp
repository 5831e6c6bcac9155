// The file:// address of a local path: see pathsearch/file_address.h.
#include "pathsearch/file_address.h"

#include <cstring>

namespace pathsearch {

std::string PercentEncode(const std::string& text, const char* keep) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') || c == '-' || c == '.' ||
                                c == '_' || c == '~';
        if (unreserved || (c != '\0' && std::strchr(keep, c) != nullptr)) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

std::string FileAddress(const std::string& path) {
    return "file://" + PercentEncode(path, "/");
}

}  // namespace pathsearch
