// UTF-8 / UTF-16 conversion, case folding and path conversion shared by the profile
// and registry parts of compat/win32. Internal to compat/win32: not for app code.
// Pure functions: any thread; nothing owned.
#pragma once

#include <string>
#include <string_view>

namespace compat_win32 {

// Wide text holds UTF-16 units, one per wchar_t. A unit above 0xFFFF (a UTF-32 wide literal
// written on Linux) is taken as the code point it names; a lone surrogate or a value above
// 0x10FFFF becomes U+FFFD, so the result is always well-formed UTF-8.
std::string WideToUtf8(std::wstring_view wide);

// Code points above the BMP become surrogate pairs; every byte that is not part of a
// well-formed sequence (overlong forms and encoded surrogates included) becomes U+FFFD.
std::wstring Utf8ToWide(std::string_view utf8);

// A path as the client spells it (UTF-16, "\" or "/") as a native path: UTF-8 with "/".
std::string NativePath(const wchar_t* path);

// Case folding for the names that Windows compares without case (INI sections and keys,
// registry keys and values): ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic and the
// full-width Latin letters. Other units compare exactly.
wchar_t FoldCaseUnit(wchar_t unit);
std::wstring FoldCase(std::wstring_view text);
bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b);

}  // namespace compat_win32
