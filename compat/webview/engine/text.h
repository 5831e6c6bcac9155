// Internal to the web engine: UTF-8 <-> UTF-16 (one unit per wchar_t) for pages and the W
// entry points, by the lenient conversions of win32/utf16.h: every ill-formed part becomes
// U+FFFD, since pages come as they are. Any thread; stateless.
#pragma once

#include <string>
#include <string_view>

namespace oxla_wke {

std::wstring Utf8ToUtf16(std::string_view text);
// Units above 0xFFFF (a wide literal written on Linux) are taken as the code point they name.
std::string Utf16ToUtf8(std::wstring_view text);
// A null-terminated wide text from a caller; null reads as empty.
std::string Utf16ToUtf8(const wchar_t* text);

// Whether the host may load an address: web addresses only ("http://", "https://", any case),
// never "file:", which would show the person's files. (A page's own navigations are the
// engine's to refuse.)
bool IsAllowedAddress(std::string_view uri);

}  // namespace oxla_wke
