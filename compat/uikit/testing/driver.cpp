// The kit's test driver.
#include "uikit/testing/driver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win32/clock.h"
#include "win32/input.h"

namespace uikit::testing {

namespace {

struct ModalAnswer {
    std::wstring className;
    std::function<void(HWND)> answer;
};

std::mutex g_answersMutex;
std::deque<ModalAnswer> g_answers;  // guarded by g_answersMutex

// How long a modal window of a test may stay open (real time) before the driver closes it.
constexpr std::chrono::seconds kModalBound{30};

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[256] = {};
    GetClassNameW(hwnd, name, 256);
    return name;
}

// The guard of one modal run: a modal loop that nothing ends would hang the test program, so
// past the bound the window is told to close, which ends the loop and lets the test fail on
// what it expected, and the wait is named. The run owns its guard: the guard's thread is
// stopped and joined when the run ends, so it never outlives the window (or the test) it
// watches, nor closes a later window that got the same handle.
class ModalWatchdog {
public:
    ModalWatchdog(HWND hwnd, std::wstring cls)
        : m_hwnd(hwnd), m_thread([this, cls = std::move(cls)] { Watch(cls); }) {}
    ~ModalWatchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    ModalWatchdog(const ModalWatchdog&) = delete;
    ModalWatchdog& operator=(const ModalWatchdog&) = delete;

    HWND Window() const { return m_hwnd; }

private:
    void Watch(const std::wstring& cls) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_changed.wait_for(lock, kModalBound, [this] { return m_ended; }))
            return;
        const std::string name(cls.begin(), cls.end());
        std::fprintf(stderr,
                     "uikit test driver: the modal window of class \"%s\" was still open after "
                     "%lld s (no answer closed it); closing it\n",
                     name.c_str(), static_cast<long long>(kModalBound.count()));
        PostMessageW(m_hwnd, WM_CLOSE, 0, 0);
    }

    const HWND m_hwnd;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ended = false;  // guarded by m_mutex
    std::thread m_thread;  // last: it reads the members above
};

// The guards of this thread's modal runs, the innermost last.
thread_local std::vector<std::unique_ptr<ModalWatchdog>> t_watchdogs;

void OnModal(HWND hwnd) {
    const std::wstring cls = ClassOf(hwnd);
    std::function<void(HWND)> answer;
    {
        std::lock_guard<std::mutex> lock(g_answersMutex);
        for (auto it = g_answers.begin(); it != g_answers.end(); ++it) {
            if (EqualsNoCase(it->className, cls)) {
                answer = std::move(it->answer);
                g_answers.erase(it);
                break;
            }
        }
    }
    t_watchdogs.push_back(std::make_unique<ModalWatchdog>(hwnd, cls));
    if (answer)
        answer(hwnd);
}

void OnModalEnd(HWND hwnd) {
    for (auto it = t_watchdogs.rbegin(); it != t_watchdogs.rend(); ++it) {
        if ((*it)->Window() == hwnd) {
            t_watchdogs.erase(std::next(it).base());  // joins its thread
            return;
        }
    }
}

bool IsWithin(CControlUI* hit, CControlUI* control) {
    for (CControlUI* c = hit; c != nullptr; c = c->GetParent()) {
        if (c == control)
            return true;
    }
    return false;
}

}  // namespace

HWND FindWindowByClass(const std::wstring& className) {
    return FindWindowW(className.c_str(), nullptr);
}

HWND FindWindowByTitle(const std::wstring& title) {
    return FindWindowW(nullptr, title.c_str());
}

CPaintManagerUI* ManagerOf(HWND hwnd) {
    return CPaintManagerUI::GetPaintManager(hwnd);
}

CControlUI* FindControl(HWND hwnd, const std::wstring& name) {
    CPaintManagerUI* manager = ManagerOf(hwnd);
    return manager != nullptr ? manager->FindControl(name) : nullptr;
}

bool ControlCenter(CControlUI* control, POINT* pt) {
    if (control == nullptr || pt == nullptr || control->GetManager() == nullptr)
        return false;
    control->GetManager()->UpdateLayout();
    if (!control->IsVisible())
        return false;
    const RECT& rc = control->GetPos();
    if (IsRectEmptyUI(rc))
        return false;
    *pt = POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    return true;
}

size_t Pump() {
    // A handler that posts on every message would never let this end: stop somewhere.
    constexpr size_t kMaxMessages = 100000;
    size_t count = 0;
    MSG msg;
    while (count < kMaxMessages && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (!CPaintManagerUI::TranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        ++count;
    }
    return count;
}

bool PumpUntil(const std::function<bool()>& done, const std::string& what,
               std::chrono::milliseconds bound) {
    int idleLooks = 0;
    return oxla_testing::WaitUntil(
        [&] {
            const size_t served = Pump();
            if (done())
                return true;
            // Nothing was ready: a pause of real time before the next look, doubling from a
            // millisecond up to 16 while nothing comes, so a long wait costs the processor next
            // to nothing (tests measure the processor time of an idle web view). Not a timed
            // message wait: on the manual clock that would last until a test moved the clock.
            idleLooks = served == 0 ? std::min(idleLooks + 1, 5) : 0;
            if (idleLooks > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1 << (idleLooks - 1)));
            return false;
        },
        what, bound);
}

bool PumpAdvancingClockUntil(const std::function<bool()>& done, DWORD timeoutMs, DWORD stepMs) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        Pump();
        if (done())
            return true;
        if (GetTickCount64() - start >= timeoutMs)
            return false;
        win32::AdvanceClockForTesting(stepMs == 0 ? 1 : stepMs);
    }
}

void WaitForInput() {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
}

bool PostClick(CControlUI* control) {
    POINT pt;
    if (!ControlCenter(control, &pt))
        return false;
    CPaintManagerUI* manager = control->GetManager();
    if (!IsWithin(manager->FindControl(pt), control))
        return false;
    // As a person's click: refused by a disabled window (the owner of a modal run), and it
    // activates the window it lands in.
    return win32::InjectClick(manager->GetPaintWindow(), pt);
}

bool Click(CControlUI* control) {
    if (!PostClick(control))
        return false;
    Pump();
    return true;
}

void MoveMouse(HWND hwnd, POINT pt) {
    win32::InjectMouseMove(hwnd, pt);
    Pump();
}

bool TypeText(HWND hwnd, const std::wstring& text) {
    if (!win32::CanTakeInput(hwnd))
        return false;
    for (wchar_t c : text)
        PostMessageW(hwnd, WM_CHAR, static_cast<WPARAM>(c), 1);
    Pump();
    return true;
}

bool KeyDown(HWND hwnd, int vk, UINT modifiers) {
    if (!win32::CanTakeInput(hwnd))
        return false;
    if (modifiers & kShift)
        SetKeyStateForTesting(VK_SHIFT, true);
    if (modifiers & kControl)
        SetKeyStateForTesting(VK_CONTROL, true);
    if (modifiers & kAlt)
        SetKeyStateForTesting(VK_MENU, true);
    SetKeyStateForTesting(vk, true);
    PostMessageW(hwnd, (modifiers & kAlt) ? WM_SYSKEYDOWN : WM_KEYDOWN, static_cast<WPARAM>(vk), 1);
    Pump();
    SetKeyStateForTesting(vk, false);
    PostMessageW(hwnd, (modifiers & kAlt) ? WM_SYSKEYUP : WM_KEYUP, static_cast<WPARAM>(vk),
                 static_cast<LPARAM>(0xC0000001u));
    Pump();
    SetKeyStateForTesting(VK_SHIFT, false);
    SetKeyStateForTesting(VK_CONTROL, false);
    SetKeyStateForTesting(VK_MENU, false);
    return true;
}

bool PressKey(int vk, UINT modifiers) {
    const HWND target = GetFocus() != nullptr ? GetFocus() : GetActiveWindow();
    if (target == nullptr || !win32::CanTakeInput(target))
        return false;
    const int held[] = {(modifiers & kShift) ? VK_SHIFT : 0, (modifiers & kControl) ? VK_CONTROL : 0,
                        (modifiers & kAlt) ? VK_MENU : 0};
    for (int key : held) {
        if (key != 0)
            win32::InjectKey(key, true);
    }
    const bool delivered = win32::InjectKey(vk, true);
    Pump();
    win32::InjectKey(vk, false);
    for (int key : held) {
        if (key != 0)
            win32::InjectKey(key, false);
    }
    Pump();
    return delivered;
}

bool PressKeys(const std::wstring& keys) {
    bool all = true;
    for (wchar_t c : keys) {
        int vk = 0;
        UINT modifiers = 0;
        if (c >= L'a' && c <= L'z') {
            vk = c - L'a' + 'A';
        } else if (c >= L'A' && c <= L'Z') {
            vk = c;
            modifiers = kShift;
        } else if (c >= L'0' && c <= L'9') {
            vk = c;
        } else if (c == L' ') {
            vk = VK_SPACE;
        } else {
            all = false;
            continue;
        }
        all = PressKey(vk, modifiers) && all;
    }
    return all;
}

bool ChooseMenuItem(const std::wstring& name) {
    CMenuWnd* menu = CMenuWnd::GetOpenMenu();
    if (menu == nullptr)
        return false;
    CControlUI* item = menu->GetPaintManager().FindControl(name);
    return item != nullptr && Click(item);
}

void AnswerModal(const std::wstring& className, std::function<void(HWND)> answer) {
    std::lock_guard<std::mutex> lock(g_answersMutex);
    g_answers.push_back(ModalAnswer{className, std::move(answer)});
    // Every time: a test that set a hook of its own puts none back when it ends.
    CWindowWnd::SetModalHookForTesting(OnModal);
    CWindowWnd::SetModalEndHookForTesting(OnModalEnd);
}

void ClearModalAnswers() {
    std::lock_guard<std::mutex> lock(g_answersMutex);
    g_answers.clear();
}

HDC Paint(HWND hwnd) {
    CPaintManagerUI* manager = ManagerOf(hwnd);
    if (manager == nullptr)
        return nullptr;
    SendMessageW(hwnd, WM_PAINT, 0, 0);
    return manager->GetPaintDC();
}

}  // namespace uikit::testing
