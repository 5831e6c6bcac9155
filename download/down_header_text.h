// Small readers of HTTP header text shared by the transfer's header callback and the reply's
// judge (down_reply.cpp). Internal to download/. Any thread; pure.
#pragma once

#include <cctype>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace oxla_download::header_text {

// A whole, non-negative decimal number.
inline bool ParseInt64(std::string_view text, int64_t* value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size() && *value >= 0;
}

// Without its blanks and tabs around it (and the line end after it).
inline std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// ASCII letters compared without case.
inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

inline bool ContainsNoCase(std::string_view text, std::string_view word) {
    for (size_t at = 0; at + word.size() <= text.size(); ++at) {
        if (StartsWithNoCase(text.substr(at), word)) {
            return true;
        }
    }
    return false;
}

}  // namespace oxla_download::header_text
