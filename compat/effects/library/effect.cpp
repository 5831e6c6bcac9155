/*
 * Implements the effect object and the library-wide state that the exports share. Each host table
 * given to SetHostServices is copied and kept. Create requires one, and each new object is
 * recorded in the live set that FromHandle checks before any cast. AppendAnimation copies each
 * picture, and Animation starts one timer at the smallest interval on a message-only window.
 * OnTimer then redraws every entry from its copy by elapsed clock time until progress reaches 1.
 * Callbacks run inside a depth count and a clear counter, so a callback may clear, replay or
 * release the object without the loops going on over changed state.
 */
#include "effect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "frames.h"

namespace oxla_effects {
namespace {

constexpr UINT_PTR kTimerId = 1;
constexpr int kDefaultIntervalMs = 50;
constexpr int kMaxSide = 16384;  // pixels, as the kit's bitmaps

struct State {
    std::mutex mutex;
    std::vector<std::unique_ptr<UiEffectHostServices>> tables;  // guarded; never shrinks
    const UiEffectHostServices* host = nullptr;                 // guarded
    std::set<const IUIEffect*> live;  // guarded; compared before any cast to UiEffect
};

State& TheState() {
    // Destroyed when the library is unloaded: the binding frees a library it cannot use.
    static State state;
    return state;
}

// For example, 0 or -5 gives 50, and 16 gives 16.
int IntervalOf(const UiEffectParam& param) {
    return param.frameIntervalMs > 0 ? param.frameIntervalMs : kDefaultIntervalMs;
}

}  // namespace

// The table is copied, so the host's struct need not outlive the call. Earlier copies stay,
// because objects made before a later call still point at them.
bool SetHostServices(const UiEffectHostServices* services) {
    if (services == nullptr || services->size != sizeof(UiEffectHostServices))
        return false;
    const UiEffectHostServices& s = *services;
    if (!s.GetCurrentThreadId || !s.GetTickCount64 || !s.CreateWindowWithProcedure ||
        !s.DestroyWindow || !s.SetTimer || !s.KillTimer)
        return false;
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.tables.push_back(std::make_unique<UiEffectHostServices>(s));
    state.host = state.tables.back().get();
    return true;
}

UiEffect* UiEffect::Create() {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.host == nullptr) {
        std::fprintf(stderr, "effects: GetAnimation without host services\n");
        return nullptr;
    }
    // The object keeps the table that is current now; a later SetHostServices does not change it.
    auto* effect = new UiEffect(state.host);
    state.live.insert(effect);
    return effect;
}

UiEffect* UiEffect::FromHandle(IUIEffect* effect) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Checking the set first means a pointer never made here, or already released, is never cast.
    if (effect == nullptr || state.live.count(effect) == 0)
        return nullptr;
    return static_cast<UiEffect*>(effect);
}

UiEffect::~UiEffect() {
    if (m_window != nullptr) {
        m_host->KillTimer(m_window, kTimerId);
        m_host->DestroyWindow(m_window);
    }
}

BOOL UiEffect::Release() {
    // The thread check applies only once a window exists. An object that never played can be
    // released from any thread, while a played one must be released on the thread that owns its
    // window and timer.
    if (m_window != nullptr && m_windowThread != m_host->GetCurrentThreadId()) {
        std::fprintf(stderr, "effects: ReleaseAnimation off the effect's thread\n");
        return FALSE;
    }
    {
        State& state = TheState();
        std::lock_guard<std::mutex> lock(state.mutex);
        // Erased before the deferred delete, so a second ReleaseAnimation on the same pointer
        // fails in FromHandle.
        state.live.erase(this);
    }
    // This kills the timer and bumps m_clears, so a begin or end loop still running further up the
    // stack stops at its next check.
    ClearAllAnimation();
    if (m_dispatchDepth > 0) {
        m_releasePending = true;  // the callback's caller is still on our stack
        return TRUE;
    }
    delete this;
    return TRUE;
}

BOOL UiEffect::AppendAnimation(const UiEffectParam* param) {
    if (param == nullptr || param->pixels == nullptr || param->width < 1 || param->height < 1 ||
        param->width > kMaxSide || param->height > kMaxSide || m_playing)
        return FALSE;
    Entry entry;
    entry.param = *param;
    // For example, 100x50 gives 100 * 50 * 4 = 20000 bytes. Converting to size_t before
    // multiplying keeps 16384 * 16384 * 4 from overflowing int.
    const size_t bytes = static_cast<size_t>(param->width) * param->height * 4;
    entry.source.assign(param->pixels, param->pixels + bytes);
    // A duplicate key overwrites the entry in place, keeping the queue position of the first
    // append.
    auto same = std::find_if(m_entries.begin(), m_entries.end(),
                             [&](const Entry& e) { return e.param.key == param->key; });
    if (same != m_entries.end())
        *same = std::move(entry);
    else
        m_entries.push_back(std::move(entry));
    return TRUE;
}

BOOL UiEffect::RemoveAnimation(WPARAM key) {
    if (m_playing)
        return FALSE;
    const auto removed =
        std::erase_if(m_entries, [&](const Entry& e) { return e.param.key == key; });
    return removed != 0 ? TRUE : FALSE;
}

BOOL UiEffect::ClearAllAnimation() {
    // The window itself stays, so the thread bound at the first play still holds.
    if (m_playing && m_window != nullptr)
        m_host->KillTimer(m_window, kTimerId);
    m_playing = false;
    m_entries.clear();
    m_callback = nullptr;
    ++m_clears;
    return TRUE;
}

bool UiEffect::EnsureWindow() {
    const DWORD self = m_host->GetCurrentThreadId();
    // An object that has already played answers only on its first thread, so Animation returns
    // FALSE on any other.
    if (m_window != nullptr)
        return m_windowThread == self;
    // HWND_MESSAGE asks for a message-only window. Returning TRUE for WM_NCCREATE lets creation go
    // on, and only this timer id reaches OnTimer.
    m_window = m_host->CreateWindowWithProcedure(
        0, L"OxlaUiEffectTimer", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
        [this](HWND, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
            if (message == WM_NCCREATE)
                return TRUE;
            if (message == WM_TIMER && wParam == kTimerId)
                OnTimer();
            return 0;
        },
        nullptr);
    // This is recorded even when creation failed; m_window then stays null and the next call tries
    // again.
    m_windowThread = self;
    return m_window != nullptr;
}

BOOL UiEffect::Animation(IUIEffectCallBack* callback, DWORD delayMs) {
    if (m_playing || m_entries.empty() || callback == nullptr || !EnsureWindow())
        return FALSE;
    // The whole queue ticks at the smallest interval. For example, entries at 50 and 20 ms tick
    // every 20 ms, and all of them run 20 * 10 = 200 ms.
    int interval = IntervalOf(m_entries.front().param);
    for (const Entry& entry : m_entries)
        interval = std::min(interval, IntervalOf(entry.param));
    if (m_host->SetTimer(m_window, kTimerId, static_cast<UINT>(interval), nullptr) == 0)
        return FALSE;
    // Progress 0 lies `delayMs` after now, and OnTimer ignores ticks before then.
    m_startMs = m_host->GetTickCount64() + delayMs;
    m_durationMs = static_cast<ULONGLONG>(interval) * kUiEffectFrameCount;
    m_playing = true;
    m_callback = callback;

    const uint64_t clears = m_clears;
    ++m_dispatchDepth;
    std::vector<std::pair<WPARAM, int>> started;  // the callback may change the queue
    for (const Entry& entry : m_entries)
        started.emplace_back(entry.param.key, entry.param.kind);
    for (const auto& [key, kind] : started) {
        callback->OnUiEffectBegin(key, static_cast<DWORD>(kind));
        // A begin callback that cleared the object ends this loop and also skips the first frame.
        if (m_clears != clears)
            break;
    }
    if (m_clears == clears) {
        DrawAll(0);
        callback->OnUiEffectDraw();
    }
    // The object may already be deleted here, so nothing after this line touches members.
    LeaveCallbacks();
    return TRUE;
}

void UiEffect::OnTimer() {
    // A timer message can still arrive after playing stopped or a release was deferred; it is
    // ignored.
    if (!m_playing || m_releasePending)
        return;
    const ULONGLONG now = m_host->GetTickCount64();
    if (now < m_startMs)
        return;  // still in the delay
    // For example, start 1000, duration 500 and now 1250 give 0.5. Readings past the end clamp to
    // 1.
    const double progress =
        std::min(1.0, static_cast<double>(now - m_startMs) / static_cast<double>(m_durationMs));
    DrawAll(progress);

    const uint64_t clears = m_clears;
    ++m_dispatchDepth;
    // Kept in a local, because the end loop below runs after m_callback has been nulled.
    IUIEffectCallBack* callback = m_callback;
    callback->OnUiEffectDraw();
    if (progress >= 1.0 && m_clears == clears) {
        // Stopped before the end callbacks: a callback may start the next effect at once.
        m_host->KillTimer(m_window, kTimerId);
        m_playing = false;
        m_callback = nullptr;
        // The queue is moved out first, so an end callback may append and play anew without the
        // ended entries in the way.
        std::vector<Entry> ended = std::move(m_entries);
        m_entries.clear();
        for (const Entry& entry : ended) {
            callback->OnUiEffectEnd(entry.param.key, static_cast<DWORD>(entry.param.kind));
            if (m_clears != clears)
                break;
        }
    }
    LeaveCallbacks();
}

// Each frame is drawn from the entry's appended copy into the caller's pixels, so frames do not
// build on each other.
void UiEffect::DrawAll(double progress) {
    for (Entry& entry : m_entries) {
        DrawFrame(entry.source.data(), entry.param.pixels, entry.param.width, entry.param.height,
                  entry.param.kind, progress, entry.param.opening != FALSE);
    }
}

bool UiEffect::LeaveCallbacks() {
    // Only the outermost callback section deletes; a release made inside nested callbacks waits
    // until the depth is back to 0.
    if (--m_dispatchDepth == 0 && m_releasePending) {
        delete this;
        return false;
    }
    return true;
}

}  // namespace oxla_effects
