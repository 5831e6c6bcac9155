// Keyboard input: the key state table, the hook chains, key injection, keyboard translation to
// WM_CHAR, the cursor and registered message ids. Hooks are called with no lock held; a chain is
// a snapshot taken when it starts, and a hook removed meanwhile is skipped.
#include "win32/input.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "input_internal.h"
#include "win32/window_placement.h"
#include "win32/last_error.h"
#include "window_registry.h"

namespace {

constexpr DWORD kErrorInvalidParameter = 87;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_KEYFIRST = 0x0100;
constexpr UINT WM_KEYLAST = 0x0109;
constexpr UINT WM_MOUSEFIRST = 0x0200;
constexpr UINT WM_MOUSELAST = 0x020E;
constexpr int VK_SCROLL = 0x91;

// Bit 0x80: down; bit 0x01: toggled.
std::array<std::atomic<uint8_t>, 256> g_keys{};

// One installed hook. The chains copy shared pointers to it, so it can outlive its place in
// g_hooks. `removed` is set under g_hooksMutex but read without it while a chain runs, so a hook
// unhooked meanwhile is skipped from then on.
struct Hook {
    uintptr_t id = 0;
    int type = 0;
    HOOKPROC proc = nullptr;
    DWORD thread = 0;  // 0: every thread
    // The installing thread, handed to the debug hooks as idThreadInstaller.
    DWORD installer = 0;
    std::atomic<bool> removed{false};
};

std::mutex g_hooksMutex;
// Guarded by g_hooksMutex:
std::vector<std::shared_ptr<Hook>> g_hooks;  // oldest first
// Hook ids start here and step by 4, so they are never 0, and a small value such as 3 matches no
// hook.
uintptr_t g_nextHook = 0x100;
// Count of coming SetWindowsHookExW calls that fail on purpose; FailNextHooksForTesting sets it.
int g_failHooks = 0;

// One running chain of the calling thread: CallNextHookEx continues it.
struct ChainFrame {
    std::vector<std::shared_ptr<Hook>> chain;  // newest first
    // CallNextHookEx continues from here when the handle it gets is in no slot of the chain; the
    // tests pass null.
    size_t pos = 0;                            // the hook being called
};
// Pointers to frames that live on RunChain's stack. Each one is pushed and popped around its call.
thread_local std::vector<ChainFrame*> t_frames;

std::mutex g_cursorMutex;
// Zero at start as a static; only SetCursorPos changes it.
POINT g_cursor;  // guarded by g_cursorMutex

std::mutex g_namesMutex;
// Keys are lower-cased, so names match whatever their case.
std::map<std::wstring, UINT> g_names;  // guarded by g_namesMutex; by lower-case name
UINT g_nextName = 0xC000;              // guarded by g_namesMutex

// Takes a snapshot under the lock so the hooks can run without it, newest first: hooks A then B of
// one type give {B, A}. A hook of thread 0 matches every thread.
std::vector<std::shared_ptr<Hook>> ChainOf(int type, DWORD thread) {
    std::vector<std::shared_ptr<Hook>> chain;
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    for (auto it = g_hooks.rbegin(); it != g_hooks.rend(); ++it) {
        const Hook& hook = **it;
        if (hook.type == type && !hook.removed && (hook.thread == 0 || hook.thread == thread))
            chain.push_back(*it);
    }
    return chain;
}

// Declared ahead because VetoedByDebugHooks runs the debug chain and is itself called from
// CallFrom.
LRESULT RunChain(int type, int code, WPARAM wParam, LPARAM lParam);

// A thread keyboard or mouse hook is first offered to the thread's debug hooks: a non-zero
// answer means the hook is not called.
bool VetoedByDebugHooks(const Hook& hook, int code, WPARAM wParam, LPARAM lParam) {
    // Debug and low-level hooks are never vetoed, so a debug chain cannot call itself again.
    if (hook.type != WH_KEYBOARD && hook.type != WH_MOUSE)
        return false;
    DEBUGHOOKINFO info;
    info.idThread = GetCurrentThreadId();
    info.idThreadInstaller = hook.installer;
    info.lParam = lParam;
    info.wParam = wParam;
    info.code = code;
    // The debug hook gets the type of the hook it may veto as wParam. `info` lives only for this
    // call.
    return RunChain(WH_DEBUG, HC_ACTION, static_cast<WPARAM>(hook.type),
                    reinterpret_cast<LPARAM>(&info)) != 0;
}

// Calls the first hook from `start` on that is still installed and not vetoed, and records it in
// pos. That hook decides whether the rest run by calling CallNextHookEx. Past the end the answer
// is 0, which lets the input pass. Example: chain {B, A}, start 0, B removed: A is called with pos
// 1.
LRESULT CallFrom(ChainFrame& frame, size_t start, int code, WPARAM wParam, LPARAM lParam) {
    for (size_t i = start; i < frame.chain.size(); ++i) {
        const Hook& hook = *frame.chain[i];
        if (hook.removed || VetoedByDebugHooks(hook, code, wParam, lParam))
            continue;
        frame.pos = i;
        return hook.proc(code, wParam, lParam);
    }
    return 0;
}

// An empty chain returns 0 without a frame. The frame is popped before returning, so a
// CallNextHookEx after the chain finds an outer frame or none.
LRESULT RunChain(int type, int code, WPARAM wParam, LPARAM lParam) {
    ChainFrame frame{ChainOf(type, GetCurrentThreadId()), 0};
    if (frame.chain.empty())
        return 0;
    t_frames.push_back(&frame);
    const LRESULT result = CallFrom(frame, 0, code, wParam, lParam);
    t_frames.pop_back();
    return result;
}

bool IsDown(int vk) {
    return (GetKeyState(vk) & 0x8000) != 0;
}
bool IsToggled(int vk) {
    return (GetKeyState(vk) & 1) != 0;
}

// A lock key flips its toggle bit only on a press from up, so repeated downs do not flip it again.
// A left or right Shift or Control also updates the generic key: VK_LSHIFT down sets VK_SHIFT
// down.
void UpdateKeyState(int vk, bool down) {
    auto update = [down](int key) {
        // The mask keeps the index within the 256 slots.
        auto& slot = g_keys[static_cast<size_t>(key & 0xFF)];
        uint8_t state = slot.load();
        const bool was_down = (state & 0x80) != 0;
        if (down && !was_down && (key == VK_CAPITAL || key == VK_NUMLOCK || key == VK_SCROLL))
            state ^= 0x01;
        state = static_cast<uint8_t>(down ? (state | 0x80) : (state & ~0x80));
        slot = state;
    };
    update(vk);
    if (vk == VK_LSHIFT || vk == VK_RSHIFT)
        update(VK_SHIFT);
    if (vk == VK_LCONTROL || vk == VK_RCONTROL)
        update(VK_CONTROL);
}

// Punctuation by its OEM key, plain and with Shift; 0 for any key not in the table.
wchar_t OemCharacter(int vk, bool shift) {
    struct Row {
        int vk;
        wchar_t plain;
        wchar_t shifted;
    };
    static constexpr Row kRows[] = {
        {VK_OEM_1, L';', L':'},     {VK_OEM_PLUS, L'=', L'+'},   {VK_OEM_COMMA, L',', L'<'},
        {VK_OEM_MINUS, L'-', L'_'}, {VK_OEM_PERIOD, L'.', L'>'}, {VK_OEM_2, L'/', L'?'},
        {VK_OEM_3, L'`', L'~'},     {VK_OEM_4, L'[', L'{'},      {VK_OEM_5, L'\\', L'|'},
        {VK_OEM_6, L']', L'}'},     {VK_OEM_7, L'\'', L'"'},
    };
    for (const Row& row : kRows) {
        if (row.vk == vk)
            return shift ? row.shifted : row.plain;
    }
    return 0;
}

// With Num Lock off, each number-pad key gives 0. With it on, VK_NUMPAD0+7 gives '7'.
wchar_t NumpadCharacter(int vk) {
    if (!IsToggled(VK_NUMLOCK))
        return 0;
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9)
        return static_cast<wchar_t>(L'0' + (vk - VK_NUMPAD0));
    switch (vk) {
        case VK_MULTIPLY:
            return L'*';
        case VK_ADD:
            return L'+';
        case VK_SUBTRACT:
            return L'-';
        case VK_DECIMAL:
            return L'.';
        case VK_DIVIDE:
            return L'/';
        default:
            return 0;
    }
}

}  // namespace

// Keys outside 0..255 read as up and untoggled. Down sets the sign bit 0x8000 and toggled sets bit
// 1, so a down key reads as negative.
SHORT GetKeyState(int nVirtKey) {
    if (nVirtKey < 0 || nVirtKey > 255)
        return 0;
    const uint8_t state = g_keys[static_cast<size_t>(nVirtKey)].load();
    SHORT result = 0;
    if (state & 0x80)
        result = static_cast<SHORT>(0x8000);
    if (state & 0x01)
        result = static_cast<SHORT>(result | 1);
    return result;
}

// Only the down bit of the same table; no other state is kept.
SHORT GetAsyncKeyState(int vKey) {
    return static_cast<SHORT>(GetKeyState(vKey) & 0x8000);
}

// The low-level keyboard hook must be global (thread 0), and hmod is ignored. The forced failure
// comes after the parameter checks, so an invalid call does not use up the count.
HHOOK SetWindowsHookExW(int idHook, HOOKPROC lpfn, HINSTANCE /*hmod*/, DWORD dwThreadId) {
    const bool known = idHook == WH_KEYBOARD || idHook == WH_MOUSE || idHook == WH_DEBUG ||
                       idHook == WH_KEYBOARD_LL;
    if (!known || lpfn == nullptr || (idHook == WH_KEYBOARD_LL && dwThreadId != 0)) {
        SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    auto hook = std::make_shared<Hook>();
    hook->type = idHook;
    hook->proc = lpfn;
    hook->thread = dwThreadId;
    hook->installer = GetCurrentThreadId();
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    if (g_failHooks > 0) {
        --g_failHooks;
        SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    hook->id = g_nextHook;
    g_nextHook += 4;
    g_hooks.push_back(hook);
    return reinterpret_cast<HHOOK>(hook->id);
}

// `gone` is declared before the lock, so the hook is freed after the lock is released, unless a
// snapshot still holds it.
BOOL UnhookWindowsHookEx(HHOOK hhk) {
    const auto id = reinterpret_cast<uintptr_t>(hhk);
    std::shared_ptr<Hook> gone;
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    for (auto it = g_hooks.begin(); it != g_hooks.end(); ++it) {
        if ((*it)->id == id) {
            (*it)->removed = true;
            gone = std::move(*it);
            g_hooks.erase(it);
            return TRUE;
        }
    }
    SetLastError(kErrorInvalidParameter);
    return FALSE;
}

// Outside any chain this returns 0. hhk chooses where to continue, and pos is the fallback. pos is
// saved and restored because the later hook overwrites it. A hook that calls this twice therefore
// continues from the same place both times.
LRESULT CallNextHookEx(HHOOK hhk, int nCode, WPARAM wParam, LPARAM lParam) {
    if (t_frames.empty())
        return 0;
    ChainFrame& frame = *t_frames.back();
    size_t index = frame.pos;
    const auto id = reinterpret_cast<uintptr_t>(hhk);
    for (size_t i = 0; i < frame.chain.size(); ++i) {
        if (frame.chain[i]->id == id) {
            index = i;
            break;
        }
    }
    const size_t saved = frame.pos;
    const LRESULT result = CallFrom(frame, index + 1, nCode, wParam, lParam);
    frame.pos = saved;
    return result;
}

// WM_KEYDOWN gives WM_CHAR and WM_SYSKEYDOWN gives WM_SYSCHAR, from the key state at translation
// time. The character is posted at the front with the key's lParam and time, so it comes before
// messages posted after the key.
BOOL TranslateMessage(const MSG* msg) {
    if (msg == nullptr || msg->hwnd == nullptr)
        return FALSE;
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)
        return FALSE;
    // A display with an input method sends its characters itself: a second one from the key
    // would type every letter twice.
    if (static_cast<uint64_t>(msg->lParam) & win32::kKeyCharsFromInputMethod)
        return FALSE;
    const wchar_t ch = win32::CharacterOfKey(static_cast<int>(msg->wParam));
    if (ch == 0)
        return FALSE;
    const UINT message = msg->message == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR;
    return win32::internal::PostAtFront(msg->hwnd, message, static_cast<WPARAM>(ch), msg->lParam,
                                        msg->time)
               ? TRUE
               : FALSE;
}

BOOL GetCursorPos(POINT* point) {
    if (point == nullptr)
        return FALSE;
    std::lock_guard<std::mutex> lock(g_cursorMutex);
    *point = g_cursor;
    return TRUE;
}

// The pointer-moved call is made after the lock is released.
BOOL SetCursorPos(int x, int y) {
    {
        std::lock_guard<std::mutex> lock(g_cursorMutex);
        g_cursor = POINT{x, y};
    }
    win32::internal::PointerMoved(POINT{x, y});
    return TRUE;
}

// Ids count up from 0xC000. When the next id would be 0xFFFF, the new name is removed and 0 is
// returned, so 0xFFFE is the last id given out; names already registered keep their ids.
UINT RegisterWindowMessageW(LPCWSTR lpString) {
    if (lpString == nullptr || lpString[0] == L'\0')
        return 0;
    const std::wstring key = win32::internal::LowerCase(lpString);
    std::lock_guard<std::mutex> lock(g_namesMutex);
    auto [it, inserted] = g_names.try_emplace(key, g_nextName);
    if (inserted) {
        if (g_nextName == 0xFFFF) {
            g_names.erase(it);
            return 0;
        }
        ++g_nextName;
    }
    return it->second;
}

namespace win32 {

// With Control, a letter gives its control code (Ctrl+C gives 3) and any other key gives 0. For
// letters, Shift and Caps Lock cancel each other, so Caps with Shift gives lower case. Digits
// ignore Caps Lock. The order is fixed keys, then the number pad, then punctuation; 0 means no
// character.
wchar_t CharacterOfKey(int vk) {
    const bool shift = IsDown(VK_SHIFT);
    const bool control = IsDown(VK_CONTROL);
    if (vk >= 'A' && vk <= 'Z') {
        if (control)
            return static_cast<wchar_t>(vk - 'A' + 1);
        const bool upper = shift != IsToggled(VK_CAPITAL);
        return static_cast<wchar_t>(upper ? vk : vk - 'A' + 'a');
    }
    if (control)
        return 0;
    if (vk >= '0' && vk <= '9') {
        // Indexed by digit: '0' gives ')' and '1' gives '!'.
        static constexpr wchar_t kShifted[] = L")!@#$%^&*(";
        return shift ? kShifted[vk - '0'] : static_cast<wchar_t>(vk);
    }
    switch (vk) {
        case VK_SPACE:
            return L' ';
        case VK_BACK:
            return L'\b';
        case VK_TAB:
            return L'\t';
        case VK_RETURN:
            return L'\r';
        case VK_ESCAPE:
            return 0x1B;
        default:
            break;
    }
    if (const wchar_t numpad = NumpadCharacter(vk))
        return numpad;
    return OemCharacter(vk, shift);
}

// The low-level hooks see the key before the key state changes, so they read the modifiers as they
// were before it. A non-zero answer drops the key and leaves the state unchanged. Alt itself, or
// any key while Alt is down, gives the SYS messages. The key state changes even when no window can
// take the key.
bool InjectKey(int vk, bool down) {
    if (vk <= 0 || vk > 255)
        return false;
    const bool system = vk == VK_MENU || IsDown(VK_MENU);
    const UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN)
                              : (system ? WM_SYSKEYUP : WM_KEYUP);
    KBDLLHOOKSTRUCT data;
    data.vkCode = static_cast<DWORD>(vk);
    data.flags = down ? 0 : LLKHF_UP;
    data.time = GetTickCount();
    if (RunChain(WH_KEYBOARD_LL, HC_ACTION, message, reinterpret_cast<LPARAM>(&data)) != 0)
        return false;
    // Read before the update for bit 30: a second press with no release between gives 0x40000001.
    const bool was_down = IsDown(vk);
    UpdateKeyState(vk, down);
    HWND target = GetFocus();
    if (target == nullptr)
        target = GetActiveWindow();
    if (target == nullptr || !CanTakeInput(target))
        return false;
    // Repeat count 1; bit 30 the previous state, bit 31 the transition (set for releases).
    uint32_t bits = 1;
    if (was_down)
        bits |= 0x40000000u;
    if (!down)
        bits |= 0x80000000u;
    return PostMessageW(target, message, static_cast<WPARAM>(vk), static_cast<LPARAM>(bits)) != 0;
}

// Both halves are always sent, so a press the hooks drop still gets its release.
bool InjectKeyStroke(int vk) {
    const bool pressed = InjectKey(vk, true);
    const bool released = InjectKey(vk, false);
    return pressed && released;
}

// Sets both bits directly: no hooks run and the generic Shift or Control slot is not updated.
void SetKeyStateForTesting(int vk, bool down, bool toggled) {
    if (vk < 0 || vk > 255)
        return;
    g_keys[static_cast<size_t>(vk)] = static_cast<uint8_t>((down ? 0x80 : 0) | (toggled ? 1 : 0));
}

void ResetKeyStateForTesting() {
    for (auto& key : g_keys)
        key = 0;
}

void FailNextHooksForTesting(int count) {
    std::lock_guard<std::mutex> lock(g_hooksMutex);
    g_failHooks = count;
}

namespace internal {

// Display keys run the low-level hooks and set the key state here, at removal; a drop there stops
// the thread hooks too. Then each key or character message runs WH_KEYBOARD with its own wParam
// and lParam, and each mouse message runs WH_MOUSE with its point and window.
bool DropByInputHooks(const MSG& msg) {
    const bool keyStroke = msg.message == WM_KEYDOWN || msg.message == WM_KEYUP ||
                           msg.message == WM_SYSKEYDOWN || msg.message == WM_SYSKEYUP;
    if (keyStroke && (static_cast<uint64_t>(msg.lParam) & win32::kKeyCharsFromInputMethod)) {
        // A key of the display's keyboard: like an injected key it passes the low-level hooks
        // and sets the key state, here as it leaves the queue.
        const bool down = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN;
        // Only the low byte of wParam is taken as the key.
        const int vk = static_cast<int>(msg.wParam & 0xFF);
        KBDLLHOOKSTRUCT data;
        data.vkCode = static_cast<DWORD>(vk);
        data.flags = down ? 0 : LLKHF_UP;
        data.time = GetTickCount();
        if (RunChain(WH_KEYBOARD_LL, HC_ACTION, msg.message, reinterpret_cast<LPARAM>(&data)) != 0)
            return true;
        UpdateKeyState(vk, down);
    }
    if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST)
        return RunChain(WH_KEYBOARD, HC_ACTION, msg.wParam, msg.lParam) != 0;
    if (msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST) {
        MOUSEHOOKSTRUCT data;
        data.pt = msg.pt;
        data.hwnd = msg.hwnd;
        return RunChain(WH_MOUSE, HC_ACTION, msg.message, reinterpret_cast<LPARAM>(&data)) != 0;
    }
    return false;
}

bool IsInputMessage(UINT message) {
    return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
           (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST);
}

bool DropForDisabledWindow(const MSG& msg) {
    // Keys, typed characters, button presses and releases and the wheel; moves and the
    // pointer's leaving still come (a disabled window shows where the pointer is).
    if (!IsInputMessage(msg.message) || msg.message == WM_MOUSEMOVE || msg.hwnd == nullptr)
        return false;
    // A window the registry does not know is not dropped.
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // A child takes input only while it and each parent up to its top-level window do.
    return FindWindowLocked(registry, msg.hwnd) != nullptr && !EnabledLocked(registry, msg.hwnd);
}

// Taken under the cursor's own lock.
POINT CursorForMessage() {
    std::lock_guard<std::mutex> lock(g_cursorMutex);
    return g_cursor;
}

}  // namespace internal

}  // namespace win32
