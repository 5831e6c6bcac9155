// The clipboard: movable blocks as heap buffers kept in a table, the clipboard's one text, the
// thread holding it open, and the desktop's clipboard when a host connected one.
#include "win32/clipboard.h"

#include <cstring>
#include <new>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "win32/last_error.h"
#include "win32/messages.h"
#include "win32/utf16.h"

namespace {

std::mutex g_blocksMutex;
// Guarded by g_blocksMutex: every block GlobalAlloc gave and GlobalFree did not take back.
std::map<HGLOBAL, std::unique_ptr<std::vector<unsigned char>>> g_blocks;

std::mutex g_mutex;
// Guarded by g_mutex:
DWORD g_openThread = 0;           // 0: closed
std::optional<std::wstring> g_text;  // the in-process clipboard's text
HGLOBAL g_given = nullptr;        // the last block GetClipboardData handed out (ours)
win32::ClipboardBackend g_backend;

// The text of a block up to its terminator (or its end).
std::optional<std::wstring> BlockText(HGLOBAL block, UINT format) {
    std::lock_guard<std::mutex> lock(g_blocksMutex);
    auto found = g_blocks.find(block);
    if (found == g_blocks.end())
        return std::nullopt;
    const std::vector<unsigned char>& bytes = *found->second;
    if (format == CF_UNICODETEXT) {
        std::wstring text;
        const size_t count = bytes.size() / sizeof(wchar_t);
        const auto* chars = reinterpret_cast<const wchar_t*>(bytes.data());
        for (size_t i = 0; i < count && chars[i] != L'\0'; ++i)
            text.push_back(chars[i]);
        return text;
    }
    std::string utf8;
    for (size_t i = 0; i < bytes.size() && bytes[i] != 0; ++i)
        utf8.push_back(static_cast<char>(bytes[i]));
    return win32::Utf8ToUtf16Lenient(utf8);
}

HGLOBAL BlockOf(const std::wstring& text, UINT format) {
    if (format == CF_UNICODETEXT) {
        HGLOBAL block = GlobalAlloc(GHND, (text.size() + 1) * sizeof(wchar_t));
        if (block != nullptr)
            std::memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        return block;
    }
    const std::string utf8 = win32::Utf16ToUtf8Lenient(text);
    HGLOBAL block = GlobalAlloc(GHND, utf8.size() + 1);
    if (block != nullptr)
        std::memcpy(GlobalLock(block), utf8.c_str(), utf8.size() + 1);
    return block;
}

bool KnownFormat(UINT format) { return format == CF_UNICODETEXT || format == CF_TEXT; }

// g_mutex held.
bool HeldByCaller() { return g_openThread != 0 && g_openThread == GetCurrentThreadId(); }

// g_mutex held: the block handed out last is the clipboard's to free.
void DropGivenLocked() {
    if (g_given != nullptr)
        GlobalFree(g_given);
    g_given = nullptr;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT /*flags*/, size_t bytes) {
    // Every block is zeroed, whatever the flags; its handle is the buffer object's address.
    std::unique_ptr<std::vector<unsigned char>> buffer;
    try {
        buffer = std::make_unique<std::vector<unsigned char>>(bytes, 0);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HGLOBAL block = buffer.get();
    std::lock_guard<std::mutex> lock(g_blocksMutex);
    g_blocks[block] = std::move(buffer);
    return block;
}

LPVOID GlobalLock(HGLOBAL block) {
    std::lock_guard<std::mutex> lock(g_blocksMutex);
    auto found = g_blocks.find(block);
    if (found == g_blocks.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return found->second->data();
}

BOOL GlobalUnlock(HGLOBAL block) {
    std::lock_guard<std::mutex> lock(g_blocksMutex);
    return g_blocks.count(block) != 0 ? TRUE : FALSE;
}

size_t GlobalSize(HGLOBAL block) {
    std::lock_guard<std::mutex> lock(g_blocksMutex);
    auto found = g_blocks.find(block);
    return found == g_blocks.end() ? 0 : found->second->size();
}

HGLOBAL GlobalFree(HGLOBAL block) {
    std::lock_guard<std::mutex> lock(g_blocksMutex);
    if (g_blocks.erase(block) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return block;
    }
    return nullptr;
}

BOOL OpenClipboard(HWND /*owner*/) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const DWORD self = GetCurrentThreadId();
    if (g_openThread != 0 && g_openThread != self) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    g_openThread = self;
    return TRUE;
}

BOOL CloseClipboard() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!HeldByCaller()) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    g_openThread = 0;
    return TRUE;
}

BOOL EmptyClipboard() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!HeldByCaller()) {
        SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
        return FALSE;
    }
    g_text.reset();
    DropGivenLocked();
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    std::function<bool(const std::wstring&)> put;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!HeldByCaller()) {
            SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
            return nullptr;
        }
        put = g_backend.put;
    }
    std::optional<std::wstring> text = KnownFormat(format) ? BlockText(data, format) : std::nullopt;
    if (!text) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The desktop takes the text outside the lock: it may wait for the display thread.
    if (put && !put(*text)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_text = std::move(text);
    GlobalFree(data);  // the clipboard owns it now
    return data;
}

HANDLE GetClipboardData(UINT format) {
    std::function<std::optional<std::wstring>()> take;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!HeldByCaller()) {
            SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
            return nullptr;
        }
        take = g_backend.take;
    }
    if (!KnownFormat(format))
        return nullptr;
    std::optional<std::wstring> text;
    if (take)
        text = take();
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!take)
        text = g_text;
    if (!text)
        return nullptr;
    DropGivenLocked();
    g_given = BlockOf(*text, format);
    return g_given;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    std::function<std::optional<std::wstring>()> take;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        take = g_backend.take;
        if (!take)
            return KnownFormat(format) && g_text.has_value() ? TRUE : FALSE;
    }
    return KnownFormat(format) && take().has_value() ? TRUE : FALSE;
}

namespace win32 {

void SetClipboardBackend(ClipboardBackend backend) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_backend = std::move(backend);
}

void ResetClipboardForTesting() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_text.reset();
    DropGivenLocked();
    g_openThread = 0;
}

}  // namespace win32
