// The system "Edit" class: state per window in a table owned by the edit's thread, text kept as
// the window's title (WM_SETTEXT/WM_GETTEXT go to DefWindowProcW), and every change announced to
// the parent as EN_UPDATE then EN_CHANGE.
#include "uikit/native_edit.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "win32/input.h"

namespace uikit {

namespace {

constexpr UINT kDefaultLimit = 0x7FFFFFFE;

struct EditState {
    size_t selStart = 0;  // the anchor
    size_t selEnd = 0;    // the caret
    UINT limit = kDefaultLimit;
    wchar_t passwordChar = L'*';
    bool modified = false;
    WORD leftMargin = 0;
    WORD rightMargin = 0;
    HGDIOBJ font = nullptr;
    HGDIOBJ lastBrush = nullptr;
    HDC paintDc = nullptr;
};

std::mutex g_editsMutex;
std::map<HWND, std::unique_ptr<EditState>> g_edits;  // guarded by g_editsMutex

EditState* StateOf(HWND hwnd) {
    std::lock_guard<std::mutex> lock(g_editsMutex);
    auto found = g_edits.find(hwnd);
    return found == g_edits.end() ? nullptr : found->second.get();
}

std::wstring TextOf(HWND hwnd) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

DWORD Style(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
}

void SetStyleBit(HWND hwnd, DWORD bit, bool on) {
    const DWORD style = Style(hwnd);
    SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(on ? style | bit : style & ~bit));
}

void Notify(HWND hwnd, WORD code) {
    HWND parent = GetParent(hwnd);
    if (parent == nullptr)
        return;
    const auto id = static_cast<WORD>(GetWindowLongPtrW(hwnd, GWLP_ID));
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(hwnd));
}

// Replaces the selection with `insert` when the limit allows; announces the change.
bool ReplaceSelection(HWND hwnd, EditState& state, const std::wstring& insert) {
    std::wstring text = TextOf(hwnd);
    const size_t lo = std::min({state.selStart, state.selEnd, text.size()});
    const size_t hi = std::min(std::max(state.selStart, state.selEnd), text.size());
    if (text.size() - (hi - lo) + insert.size() > state.limit) {
        Notify(hwnd, EN_MAXTEXT);
        return false;
    }
    if (insert.empty() && lo == hi)
        return false;
    text.replace(lo, hi - lo, insert);
    DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    state.selStart = state.selEnd = lo + insert.size();
    state.modified = true;
    Notify(hwnd, EN_UPDATE);
    Notify(hwnd, EN_CHANGE);
    return true;
}

void OnChar(HWND hwnd, EditState& state, wchar_t ch) {
    if (Style(hwnd) & ES_READONLY)
        return;
    if (ch == L'\b') {
        if (state.selStart == state.selEnd && state.selEnd > 0)
            state.selStart = state.selEnd - 1;
        ReplaceSelection(hwnd, state, std::wstring());
        return;
    }
    // Control characters (Return, Tab, Escape, Ctrl+letters) do not edit a one-line field.
    if (ch < 0x20 || ch == 0x7F)
        return;
    if ((Style(hwnd) & ES_NUMBER) && (ch < L'0' || ch > L'9'))
        return;
    ReplaceSelection(hwnd, state, std::wstring(1, ch));
}

void OnKeyDown(HWND hwnd, EditState& state, int vk) {
    const size_t length = TextOf(hwnd).size();
    const bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    size_t caret = state.selEnd;
    switch (vk) {
        case VK_LEFT:
            caret = caret > 0 ? caret - 1 : 0;
            break;
        case VK_RIGHT:
            caret = std::min(caret + 1, length);
            break;
        case VK_HOME:
            caret = 0;
            break;
        case VK_END:
            caret = length;
            break;
        case VK_DELETE:
            if (Style(hwnd) & ES_READONLY)
                return;
            if (state.selStart == state.selEnd)
                state.selEnd = std::min(state.selEnd + 1, length);
            ReplaceSelection(hwnd, state, std::wstring());
            return;
        default:
            return;
    }
    state.selEnd = caret;
    if (!shift)
        state.selStart = caret;
}

LRESULT SetSelection(HWND hwnd, EditState& state, WPARAM wParam, LPARAM lParam) {
    const size_t length = TextOf(hwnd).size();
    const auto start = static_cast<intptr_t>(static_cast<int>(wParam));
    const auto end = static_cast<intptr_t>(static_cast<int>(lParam));
    if (start < 0) {
        state.selStart = state.selEnd;  // -1 removes the selection, the caret stays
        return 0;
    }
    state.selStart = std::min(static_cast<size_t>(start), length);
    state.selEnd = end < 0 ? length : std::min(static_cast<size_t>(end), length);
    return 0;
}

void Paint(HWND hwnd, EditState& state) {
    HWND parent = GetParent(hwnd);
    if (state.paintDc == nullptr)
        state.paintDc = CreateCompatibleDC(nullptr);
    const bool asStatic = (Style(hwnd) & ES_READONLY) || !IsWindowEnabled(hwnd);
    const UINT message = asStatic ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
    state.lastBrush = parent == nullptr
                          ? nullptr
                          : reinterpret_cast<HGDIOBJ>(SendMessageW(
                                parent, message, reinterpret_cast<WPARAM>(state.paintDc),
                                reinterpret_cast<LPARAM>(hwnd)));
}

LRESULT HandleEditMessage(HWND hwnd, EditState& state, UINT message, WPARAM wParam,
                          LPARAM lParam) {
    switch (message) {
        case WM_CHAR:
            OnChar(hwnd, state, static_cast<wchar_t>(wParam));
            return 0;
        case WM_KEYDOWN:
            // A display's input method gives no character for Backspace (a desktop's
            // translation would give "\b"): the key itself deletes.
            if (wParam == static_cast<WPARAM>(VK_BACK) &&
                (static_cast<uint64_t>(lParam) & win32::kKeyCharsFromInputMethod) != 0) {
                OnChar(hwnd, state, L'\b');
                return 0;
            }
            OnKeyDown(hwnd, state, static_cast<int>(wParam));
            return 0;
        case WM_SETTEXT: {
            const LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
            state.selStart = state.selEnd = 0;
            state.modified = false;
            Notify(hwnd, EN_UPDATE);
            Notify(hwnd, EN_CHANGE);
            return result;
        }
        case EM_GETSEL: {
            const auto lo = static_cast<DWORD>(std::min(state.selStart, state.selEnd));
            const auto hi = static_cast<DWORD>(std::max(state.selStart, state.selEnd));
            if (wParam != 0)
                *reinterpret_cast<DWORD*>(wParam) = lo;
            if (lParam != 0)
                *reinterpret_cast<DWORD*>(lParam) = hi;
            return static_cast<LRESULT>(MAKELONG(static_cast<WORD>(lo), static_cast<WORD>(hi)));
        }
        case EM_SETSEL:
            return SetSelection(hwnd, state, wParam, lParam);
        case EM_REPLACESEL: {
            const auto* text = reinterpret_cast<LPCWSTR>(lParam);
            ReplaceSelection(hwnd, state, text != nullptr ? text : L"");
            return 0;
        }
        case EM_LIMITTEXT:
            state.limit = wParam == 0 ? kDefaultLimit : static_cast<UINT>(wParam);
            return 0;
        case EM_GETLIMITTEXT:
            return state.limit;
        case EM_SETPASSWORDCHAR:
            state.passwordChar = static_cast<wchar_t>(wParam);
            SetStyleBit(hwnd, ES_PASSWORD, wParam != 0);
            return 0;
        case EM_GETPASSWORDCHAR:
            return (Style(hwnd) & ES_PASSWORD) ? state.passwordChar : 0;
        case EM_SETREADONLY:
            SetStyleBit(hwnd, ES_READONLY, wParam != 0);
            return TRUE;
        case EM_SETMODIFY:
            state.modified = wParam != 0;
            return 0;
        case EM_GETMODIFY:
            return state.modified ? TRUE : FALSE;
        case EM_SETMARGINS:
            if (wParam & EC_LEFTMARGIN)
                state.leftMargin = LOWORD(static_cast<ULONG_PTR>(lParam));
            if (wParam & EC_RIGHTMARGIN)
                state.rightMargin = HIWORD(static_cast<ULONG_PTR>(lParam));
            return 0;
        case EM_GETMARGINS:
            return static_cast<LRESULT>(MAKELONG(state.leftMargin, state.rightMargin));
        case WM_SETFONT:
            state.font = reinterpret_cast<HGDIOBJ>(wParam);
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(state.font);
        case WM_PAINT:
            Paint(hwnd, state);
            return 0;
        case WM_SETFOCUS:
            Notify(hwnd, EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            Notify(hwnd, EN_KILLFOCUS);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

LRESULT EditProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto state = std::make_unique<EditState>();
        std::lock_guard<std::mutex> lock(g_editsMutex);
        g_edits[hwnd] = std::move(state);
        return TRUE;
    }
    if (message == WM_NCDESTROY) {
        std::unique_ptr<EditState> gone;
        {
            std::lock_guard<std::mutex> lock(g_editsMutex);
            auto found = g_edits.find(hwnd);
            if (found != g_edits.end()) {
                gone = std::move(found->second);
                g_edits.erase(found);
            }
        }
        if (gone && gone->paintDc != nullptr)
            DeleteDC(gone->paintDc);
        return 0;
    }
    EditState* state = StateOf(hwnd);
    if (state == nullptr)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    return HandleEditMessage(hwnd, *state, message, wParam, lParam);
}

}  // namespace

void RegisterSystemEditClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXW wc;
        wc.lpfnWndProc = EditProcedure;
        wc.lpszClassName = kSystemEditClass;
        RegisterClassExW(&wc);
    });
}

std::wstring NativeEditDisplayText(HWND hwnd) {
    EditState* state = StateOf(hwnd);
    if (state == nullptr)
        return std::wstring();
    std::wstring text = TextOf(hwnd);
    if (Style(hwnd) & ES_PASSWORD)
        std::fill(text.begin(), text.end(), state->passwordChar);
    return text;
}

HGDIOBJ NativeEditLastColorBrush(HWND hwnd) {
    EditState* state = StateOf(hwnd);
    return state != nullptr ? state->lastBrush : nullptr;
}

}  // namespace uikit
