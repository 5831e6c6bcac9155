// Internal to the FLV recorder's sources: text helpers for the index and side files. Any thread.
#pragma once

#include <cstdio>
#include <string>

#include "qvbase/util.h"

namespace flvrecorder_text {

// `text` with the XML special characters escaped.
inline std::string Escape(const std::string& text) {
    CStringWrapper out;
    CUtilAPI::XMLSCEncode(CStringWrapper(text), out);
    return out.str();
}

// printf into a growing string: names, titles and texts have no length limit.
template <class... Args>
std::string Format(const char* format, Args... args) {
    const int length = snprintf(nullptr, 0, format, args...);
    if (length <= 0) {
        return std::string();
    }
    std::string text(static_cast<size_t>(length) + 1, '\0');
    snprintf(text.data(), text.size(), format, args...);
    text.resize(static_cast<size_t>(length));
    return text;
}

}  // namespace flvrecorder_text
