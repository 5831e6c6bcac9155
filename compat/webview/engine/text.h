// Internal to the web engine: UTF-8 <-> UTF-16 (one unit per wchar_t) for pages and the W
// entry points. Lenient: every ill-formed part becomes U+FFFD, since pages come as they are.
// Any thread; stateless.
#pragma once

#include <string>
#include <string_view>

namespace oxla_wke {

std::wstring Utf8ToUtf16(std::string_view text);
// Units above 0xFFFF (a wide literal written on Linux) are taken as the code point they name.
std::string Utf16ToUtf8(std::wstring_view text);
// A null-terminated wide text from a caller; null reads as empty.
std::string Utf16ToUtf8(const wchar_t* text);

// Appends code point `cp` as UTF-8 (U+FFFD for surrogates and values above U+10FFFF).
void AppendUtf8(std::string& out, char32_t cp);

// Which addresses a view goes to. The host loads web addresses only ("http://", "https://");
// a page's navigations may also reach the page-made kinds (about:, data:, blob:). Never
// "file:", which would show the person's files. Case-insensitive.
enum class AddressUse { kHostLoad, kPageNavigation };
bool IsAllowedAddress(std::string_view uri, AddressUse use);

}  // namespace oxla_wke
