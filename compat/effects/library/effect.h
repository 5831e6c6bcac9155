// Internal to the effects library: the effect object. It lives on the thread that plays it
// (the first Animation call), where it owns a hidden message-only window whose timer drives
// the frames; time comes from the host's clock. Borrows the caller's pixels and callback.
#pragma once

#include <cstdint>
#include <vector>

#include "effects/ui_effect.h"

namespace oxla_effects {

bool SetHostServices(const UiEffectHostServices* services);

class UiEffect final : public IUIEffect {
public:
    // Null without host services.
    static UiEffect* Create();
    // The live object behind a pointer, or null.
    static UiEffect* FromHandle(IUIEffect* effect);

    // ReleaseAnimation: FALSE off the playing thread; inside a callback the object goes once
    // the callback returns.
    BOOL Release();

    BOOL AppendAnimation(const UiEffectParam* param) override;
    BOOL RemoveAnimation(WPARAM key) override;
    BOOL ClearAllAnimation() override;
    BOOL Animation(IUIEffectCallBack* callback, DWORD delayMs) override;

private:
    struct Entry {
        UiEffectParam param;
        std::vector<uint8_t> source;  // the picture as appended
    };

    explicit UiEffect(const UiEffectHostServices* host) : m_host(host) {}
    ~UiEffect();

    bool EnsureWindow();
    void OnTimer();
    void DrawAll(double progress);
    // Ends a callback section; deletes the object when a release waited for it. Returns
    // false when the object is gone.
    bool LeaveCallbacks();

    const UiEffectHostServices* const m_host;
    std::vector<Entry> m_entries;
    IUIEffectCallBack* m_callback = nullptr;
    HWND m_window = nullptr;
    DWORD m_windowThread = 0;
    bool m_playing = false;
    ULONGLONG m_startMs = 0;     // clock time of progress 0
    ULONGLONG m_durationMs = 0;  // from progress 0 to 1
    uint64_t m_clears = 0;       // ClearAllAnimation calls: a callback loop stops after one
    int m_dispatchDepth = 0;
    bool m_releasePending = false;
};

}  // namespace oxla_effects
