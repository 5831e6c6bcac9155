#include "text.h"

#include <cctype>

#include "win32/utf16.h"

namespace oxla_wke {

bool IsAllowedAddress(std::string_view uri) {
    const size_t colon = uri.find(':');
    std::string scheme(uri.substr(0, colon));
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool web = scheme == "http" || scheme == "https";
    return web && colon != std::string_view::npos && uri.substr(colon + 1, 2) == "//";
}

std::wstring Utf8ToUtf16(std::string_view text) {
    return win32::Utf8ToUtf16Lenient(text);
}

std::string Utf16ToUtf8(std::wstring_view text) {
    return win32::Utf16ToUtf8Lenient(text);
}

std::string Utf16ToUtf8(const wchar_t* text) {
    return text == nullptr ? std::string() : Utf16ToUtf8(std::wstring_view(text));
}

}  // namespace oxla_wke
