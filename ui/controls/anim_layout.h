// AnimLayout (skin tag "AnimLayout"): a vertical layout that can play an opening effect of the
// effects library over its content. A start renders the layout's look into a 32-bit bitmap,
// makes text the kit drew without alpha opaque, and hands the bitmap to the library's effect
// object, whose frames the layout paints instead of its children until the library reports
// the end. UI thread only: the library's callbacks come on the thread that started the effect.
// The layout owns its effect object, frame bitmap and memory DC; it borrows the process-wide
// effect manager (which outlives every layout).
#pragma once

#include <string>

#include "effects/effect_binding.h"
#include "effects/ui_effect.h"
#include "uikit/containers.h"

namespace oxla_ui {

// Makes every pixel whose alpha is 0 while one of its colour bytes is not opaque (alpha 255);
// other pixels are left as they are. `pixels` is width * height BGRA quads.
void RepairFrameAlpha(BYTE* pixels, int width, int height);

// The effects library as the process loaded it: bound once, freed when the manager goes.
class IUiEffectManagerImpl {
public:
    // With effectsOn false nothing is loaded. `libraryPath`: what LoadLibraryW is given.
    IUiEffectManagerImpl(bool effectsOn, const std::wstring& libraryPath);
    virtual ~IUiEffectManagerImpl();
    IUiEffectManagerImpl(const IUiEffectManagerImpl&) = delete;
    IUiEffectManagerImpl& operator=(const IUiEffectManagerImpl&) = delete;

    // The process-wide manager, built on first use: effects on when "UserEffect" is not 0,
    // the library "UiFeatureEffect.dll" in the program folder. Destroyed at process exit.
    static IUiEffectManagerImpl* Instance();

    bool IsLoaded() const { return m_binding.Bound(); }
    // A new effect object, or null when the library is not loaded.
    IUIEffect* CreateEffect() const;
    // Gives the object back (nulls *effect); nothing when the library is not loaded.
    void ReleaseEffect(IUIEffect** effect) const;

private:
    effects::EffectBinding m_binding;
};

class AnimLayout : public uikit::CVerticalLayoutUI, public IUIEffectCallBack {
public:
    // The process-wide manager.
    AnimLayout();
    // `manager` (may be null: no effects) outlives the layout.
    explicit AnimLayout(IUiEffectManagerImpl* manager);
    ~AnimLayout() override;

    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;

    // Starts the opening effect; false (nothing changed) while one plays, without an effect
    // object, outside a window, every 71st start of the process (the start count's wrap), or
    // when the layout's look cannot be rendered. UI thread.
    bool StartEffect();
    bool IsPlaying() const { return m_playing; }

    // Playing: the current frame blended over the layout's rectangle; idle: the children.
    void DoPaint(HDC hDC, const RECT& rcPaint) override;

    // The library's callbacks (UI thread).
    void OnUiEffectBegin(WPARAM key, DWORD kind) override;
    void OnUiEffectEnd(WPARAM key, DWORD kind) override;
    void OnUiEffectDraw() override;

    // The process-wide start count (starts at 10; a start finding it above 80 is refused).
    static int GetStartCountForTesting();
    static void SetStartCountForTesting(int count);

private:
    // Selects the old bitmap back and deletes the frame bitmap and memory DC.
    void ReleaseFrame();

    IUiEffectManagerImpl* m_manager = nullptr;
    IUIEffect* m_effect = nullptr;  // the library's; given back in the destructor
    bool m_playing = false;
    HDC m_memoryDc = nullptr;       // owned while playing
    HBITMAP m_frame = nullptr;      // owned while playing
    HGDIOBJ m_replaced = nullptr;   // the memory DC's own bitmap while the frame is in it
};

}  // namespace oxla_ui
