// The effects library's interface ("UiFeatureEffect.dll", built as libUiFeatureEffect.so): the
// effect object, the parameter record a caller hands it, the callback interface it reports
// through, and its three exported functions. UI thread: an effect object runs its frames on a
// timer of the thread that started it and calls back there. The object borrows the caller's
// bitmap and callback; it belongs to the library and goes back with ReleaseAnimation.
#pragma once

#include <cstdint>

#include "uikit/gdi.h"
#include "win32/timer.h"
#include "win32/types.h"
#include "win32/window.h"

// Effect kinds (GetSurportAnimationType lists them). Any other kind plays as a fade.
inline constexpr int kUiEffectFade = 26;       // from nothing to the picture by opacity
inline constexpr int kUiEffectSlideLeft = 27;  // the picture slides in from the left edge

// What one effect plays on. Filled by the caller in this order; the library copies the picture
// the bitmap holds when it is appended and then draws every frame into the same pixels.
struct UiEffectParam {
    WPARAM key = 0;  // the caller's identity, handed back with begin and end
    HBITMAP bitmap = nullptr;
    HDC dc = nullptr;  // the memory DC the bitmap is selected into
    int width = 0;     // pixels
    int height = 0;
    BYTE* pixels = nullptr;  // 32-bit premultiplied BGRA, top-down, width * 4 bytes a row
    int kind = kUiEffectFade;
    int frameIntervalMs = 50;  // time between frames; 0 or less takes 50
    BOOL opening = TRUE;       // TRUE: nothing -> picture; FALSE: picture -> nothing
};

// The frames of one Animation call: UiEffectFrameCount frames over that many intervals.
inline constexpr int kUiEffectFrameCount = 10;

// Implemented by the caller; called on the thread that called Animation.
class IUIEffectCallBack {
public:
    virtual void OnUiEffectBegin(WPARAM key, DWORD kind) = 0;
    // Once per played effect, after its last frame; the pixels then hold the final picture.
    virtual void OnUiEffectEnd(WPARAM key, DWORD kind) = 0;
    // A frame is in the pixels: paint it.
    virtual void OnUiEffectDraw() = 0;

protected:
    ~IUIEffectCallBack() = default;
};

class IUIEffect {
public:
    // Queues an effect (a record with the same key replaces the queued one). FALSE for a null
    // record, no pixels, a size below 1 or above 16384, or while playing.
    virtual BOOL AppendAnimation(const UiEffectParam* param) = 0;
    // Drops a queued effect; FALSE when the key is not queued or while playing.
    virtual BOOL RemoveAnimation(WPARAM key) = 0;
    // Stops at once and forgets everything: no further callback comes. TRUE.
    virtual BOOL ClearAllAnimation() = 0;
    // Plays the queued effects together, `delayMs` from now: begin for each, the first frame
    // at once, then a frame per interval on a timer of the calling thread, then end for each;
    // the queue is empty again after the end. FALSE (nothing called) while playing, with
    // nothing queued or a null callback, or when no timer window can be made.
    virtual BOOL Animation(IUIEffectCallBack* callback, DWORD delayMs) = 0;

protected:
    ~IUIEffect() = default;  // objects go back through ReleaseAnimation
};

// The host's window, timer and clock functions. The win32 layer is a static library with
// process-wide state (windows, timers, the clock that tests set by hand), so the library uses
// the host's own, handed in by UiEffectSetHostServices before GetAnimation.
struct UiEffectHostServices {
    uint32_t size = sizeof(UiEffectHostServices);  // the library refuses another size
    DWORD (*GetCurrentThreadId)() = nullptr;
    ULONGLONG (*GetTickCount64)() = nullptr;
    HWND(*CreateWindowWithProcedure)
    (DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
     int height, HWND parent, win32::WindowProcedure procedure, void* param) = nullptr;
    BOOL (*DestroyWindow)(HWND hwnd) = nullptr;
    UINT_PTR (*SetTimer)(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC timerFunc) = nullptr;
    BOOL (*KillTimer)(HWND hwnd, UINT_PTR id) = nullptr;
};

// The exports. GetAnimation: a new effect object, null without host services.
// ReleaseAnimation: gives the object back and nulls *effect; FALSE for null, an object that
// is not live, or a call from another thread than the one that played it (then nothing
// changes). Inside one of the object's own callbacks the object goes once the callback
// returns. GetSurportAnimationType: copies up to `capacity` kinds, returns how many there are.
using GetAnimation_fn = IUIEffect* (*)();
using ReleaseAnimation_fn = BOOL (*)(IUIEffect** effect);
using GetSurportAnimationType_fn = int (*)(int* kinds, int capacity);
// FALSE (nothing changed) for null, another size or a null entry.
using UiEffectSetHostServices_fn = BOOL (*)(const UiEffectHostServices* services);

inline constexpr const char kGetAnimationName[] = "GetAnimation";
inline constexpr const char kReleaseAnimationName[] = "ReleaseAnimation";
inline constexpr const char kGetSurportAnimationTypeName[] = "GetSurportAnimationType";
inline constexpr const char kUiEffectSetHostServicesName[] = "UiEffectSetHostServices";
