#include "text_utf.h"

#include <cstdint>

#include "win32/utf16.h"

namespace compat_win32 {

std::string WideToUtf8(std::wstring_view wide) {
    return win32::Utf16ToUtf8Lenient(wide);
}

std::wstring Utf8ToWide(std::string_view utf8) {
    return win32::Utf8ToUtf16Lenient(utf8);
}

std::string NativePath(const wchar_t* path) {
    if (path == nullptr) {
        return {};
    }
    std::string native = WideToUtf8(path);
    for (char& c : native) {
        if (c == '\\') {
            c = '/';
        }
    }
    return native;
}

wchar_t FoldCaseUnit(wchar_t unit) {
    const uint32_t u = static_cast<uint32_t>(unit);
    if (u < 0x80) {
        return (u >= 'A' && u <= 'Z') ? static_cast<wchar_t>(u + 0x20) : unit;
    }
    if ((u >= 0xC0 && u <= 0xDE && u != 0xD7) || (u >= 0x391 && u <= 0x3AB && u != 0x3A2) ||
        (u >= 0x410 && u <= 0x42F) || (u >= 0xFF21 && u <= 0xFF3A)) {
        return static_cast<wchar_t>(u + 0x20);
    }
    if (u >= 0x400 && u <= 0x40F) {
        return static_cast<wchar_t>(u + 0x50);
    }
    // Latin Extended-A pairs capital and small letters as neighbours; which of the two is
    // the capital flips at the three places the block's layout shifts.
    if ((u >= 0x100 && u <= 0x137 && u != 0x130 && u != 0x131) || (u >= 0x14A && u <= 0x177)) {
        return static_cast<wchar_t>(u | 1);
    }
    if ((u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E)) {
        return static_cast<wchar_t>((u & 1) ? u + 1 : u);
    }
    if (u == 0x178) {
        return static_cast<wchar_t>(0xFF);
    }
    return unit;
}

std::wstring FoldCase(std::wstring_view text) {
    std::wstring folded(text);
    for (wchar_t& c : folded) {
        c = FoldCaseUnit(c);
    }
    return folded;
}

bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldCaseUnit(a[i]) != FoldCaseUnit(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace compat_win32
