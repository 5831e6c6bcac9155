// UTF-8 / UTF-16 conversion, case folding and path conversion shared by the profile
// and registry parts of compat/win32. Internal to compat/win32: not for app code.
// Pure functions: any thread; nothing owned.
#pragma once

#include <string>
#include <string_view>

namespace compat_win32 {

// The lenient conversions of win32/utf16.h (Utf16ToUtf8Lenient, Utf8ToUtf16Lenient), under
// the names this folder uses: file contents and names always convert, each ill-formed part
// becoming U+FFFD. A wide unit above 0xFFFF (a UTF-32 wide literal written on Linux) is
// taken as the code point it names.
std::string WideToUtf8(std::wstring_view wide);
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
