// The clipboard and the movable memory blocks that carry its data (GlobalAlloc and friends).
// Text only (CF_UNICODETEXT, and CF_TEXT read as UTF-8). By default the clipboard lives in the
// process; a desktop host may connect it to the desktop's own clipboard (SetClipboardBackend),
// which then holds what is copied and gives what is pasted. Any thread; one thread at a time
// holds the clipboard open, as on Windows.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "win32/resource.h"
#include "win32/types.h"
#include "win32/window.h"

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// A block of `bytes` (zeroed with GMEM_ZEROINIT); null with ERROR_NOT_ENOUGH_MEMORY.
HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
// The block's bytes; null with ERROR_INVALID_HANDLE for a value GlobalAlloc did not give.
LPVOID GlobalLock(HGLOBAL block);
BOOL GlobalUnlock(HGLOBAL block);
size_t GlobalSize(HGLOBAL block);
// Null on success; the block itself (ERROR_INVALID_HANDLE) when it is no block.
HGLOBAL GlobalFree(HGLOBAL block);

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_UNICODETEXT = 13;
inline constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

// FALSE with ERROR_ACCESS_DENIED while another thread holds it open.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
// Drops the clipboard's data; the caller's thread must hold it open (ERROR_CLIPBOARD_NOT_OPEN).
BOOL EmptyClipboard();
// Takes ownership of `data` (a GlobalAlloc block holding text up to its terminator): the block
// is freed by the clipboard. Null on failure (not open, unknown format, null data), in which
// case the caller keeps the block.
HANDLE SetClipboardData(UINT format, HANDLE data);
// The clipboard's text as a block the clipboard owns (valid until the clipboard next
// changes); null when it holds no text or it is not open.
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);

namespace win32 {

// The desktop's clipboard: `put` takes the text copied (true when the desktop took it), `take`
// gives the desktop's text (nullopt when it holds none). Called on the thread that uses the
// clipboard, with no lock of the clipboard held. Empty functions: the in-process clipboard.
struct ClipboardBackend {
    std::function<bool(const std::wstring& text)> put;
    std::function<std::optional<std::wstring>()> take;
};
void SetClipboardBackend(ClipboardBackend backend);

// The most text (UTF-8 bytes) a desktop's clipboard gives a paste: the program's edits keep at
// most 255 characters (the kit's default limit, which no field raises; the rich edits that take
// more are read-only), and this leaves room for line breaks the fields drop and for characters
// of four bytes. Longer texts are cut, so that a huge text another program offers costs no more
// than this.
inline constexpr size_t kDesktopClipboardTextMost = 4096;

// Test-only: empties the in-process clipboard and closes it.
void ResetClipboardForTesting();

}  // namespace win32
