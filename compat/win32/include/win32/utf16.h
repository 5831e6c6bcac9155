// Conversion between UTF-8 byte text and UTF-16 wide text (one code unit per wchar_t), as the
// layer's wide file names and the file contents it reads need it. Any thread; stateless.
#pragma once

#include <string>
#include <string_view>

namespace win32 {

// Strict: both return false and leave the output empty for ill-formed input: overlong
// forms, encoded or lone surrogates, truncated sequences, code points above U+10FFFF, wide
// units above 0xFFFF. Empty input converts to empty output.
bool Utf8ToUtf16(std::string_view text, std::wstring& out);
bool Utf16ToUtf8(std::wstring_view text, std::string& out);

// Lenient, for text that must convert whatever a file holds: each ill-formed part becomes
// U+FFFD, so the result is always well-formed. In UTF-8 only the lead byte of a bad
// sequence is replaced and the bytes after it are read again, so a cut sequence does not
// swallow the character that follows it. A wide unit above 0xFFFF (a UTF-32 wide literal
// written on Linux) is taken as the code point it names, up to U+10FFFF.
std::wstring Utf8ToUtf16Lenient(std::string_view text);
std::string Utf16ToUtf8Lenient(std::wstring_view text);

}  // namespace win32
