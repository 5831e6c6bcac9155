#include "base/logurl.h"

std::string UrlForLog(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    // The authority runs from after "://" to the next '/'; its credentials end
    // at its last '@'.
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return std::string(url);
    }
    const size_t authority = scheme + 3;
    const size_t path = url.find('/', authority);
    const std::string_view host = url.substr(authority, path - authority);
    const size_t at = host.rfind('@');
    if (at == std::string_view::npos) {
        return std::string(url);
    }
    std::string clean(url.substr(0, authority));
    clean.append(url.substr(authority + at + 1));
    return clean;
}
