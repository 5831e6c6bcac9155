// Strict conversion between UTF-8 byte text and UTF-16 wide text (one code unit per
// wchar_t), as the layer's wide file names need it. Any thread; stateless.
#pragma once

#include <string>
#include <string_view>

namespace win32 {

// Both return false and leave the output empty for ill-formed input: overlong forms,
// encoded or lone surrogates, truncated sequences, code points above U+10FFFF, wide
// units above 0xFFFF. Empty input converts to empty output.
bool Utf8ToUtf16(std::string_view text, std::wstring& out);
bool Utf16ToUtf8(std::wstring_view text, std::string& out);

}  // namespace win32
