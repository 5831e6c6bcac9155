// Internal to compat/win32/shell: the paths its calls receive (UTF-16, either separator) as the
// Linux calls want them. Any thread; stateless.
#pragma once

#include <string>
#include <string_view>

#include "win32/utf16.h"

namespace win32::shell_internal {

// UTF-16 path to UTF-8 with "/" separators; false for ill-formed text. An empty path stays
// empty: the callers decide what it means.
inline bool ToNativePath(std::wstring_view path, std::string& out) {
    if (!win32::Utf16ToUtf8(path, out)) {
        return false;
    }
    for (char& c : out) {
        if (c == '\\') {
            c = '/';
        }
    }
    return true;
}

}  // namespace win32::shell_internal
