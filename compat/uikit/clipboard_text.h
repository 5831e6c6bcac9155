// Internal to compat/uikit: the edits' copy and paste through the clipboard (win32/clipboard.h).
// Owner thread of the calling control.
#pragma once

#include <optional>
#include <string>

#include "win32/types.h"
#include "win32/window.h"

namespace uikit::internal {

// Puts the text on the clipboard; false when the clipboard is held elsewhere or refuses it.
bool CopyTextToClipboard(HWND owner, const std::wstring& text);
// The clipboard's text; nullopt when it holds none or cannot be opened.
std::optional<std::wstring> ClipboardText(HWND owner);

}  // namespace uikit::internal
