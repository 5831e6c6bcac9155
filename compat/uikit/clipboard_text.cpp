// The edits' copy and paste: one text block in and out of the clipboard.
#include "clipboard_text.h"

#include <cstring>

#include "win32/clipboard.h"

namespace uikit::internal {

bool CopyTextToClipboard(HWND owner, const std::wstring& text) {
    if (!OpenClipboard(owner))
        return false;
    EmptyClipboard();
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    bool copied = false;
    if (block != nullptr) {
        std::memcpy(GlobalLock(block), text.c_str(), bytes);
        GlobalUnlock(block);
        copied = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
        if (!copied)
            GlobalFree(block);  // refused: still ours
    }
    CloseClipboard();
    return copied;
}

std::optional<std::wstring> ClipboardText(HWND owner) {
    if (!OpenClipboard(owner))
        return std::nullopt;
    std::optional<std::wstring> text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        const auto* chars = static_cast<const wchar_t*>(GlobalLock(data));
        const size_t count = GlobalSize(data) / sizeof(wchar_t);
        if (chars != nullptr)
            text = std::wstring(chars, wcsnlen(chars, count));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

}  // namespace uikit::internal
