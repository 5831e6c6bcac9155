// The library's exports: the three functions hosts bind and the host-services call.
#include <type_traits>

#include "effect.h"

// `extern "C"` keeps the names unmangled and default visibility keeps them exported, so lookups by
// the plain names find them.
#define OXLA_EFFECT_EXPORT extern "C" __attribute__((visibility("default")))

using oxla_effects::UiEffect;

OXLA_EFFECT_EXPORT BOOL UiEffectSetHostServices(const UiEffectHostServices* services) {
    return oxla_effects::SetHostServices(services) ? TRUE : FALSE;
}

OXLA_EFFECT_EXPORT IUIEffect* GetAnimation() {
    return UiEffect::Create();
}

OXLA_EFFECT_EXPORT BOOL ReleaseAnimation(IUIEffect** effect) {
    if (effect == nullptr)
        return FALSE;
    UiEffect* object = UiEffect::FromHandle(*effect);
    if (object == nullptr || !object->Release())
        return FALSE;
    *effect = nullptr;
    return TRUE;
}

OXLA_EFFECT_EXPORT int GetSurportAnimationType(int* kinds, int capacity) {
    static constexpr int kKinds[] = {kUiEffectFade, kUiEffectSlideLeft};
    constexpr int count = static_cast<int>(sizeof(kKinds) / sizeof(kKinds[0]));
    // The full count is returned even when `kinds` is null or `capacity` is smaller, so a caller
    // can ask with capacity 0 first.
    for (int i = 0; kinds != nullptr && i < count && i < capacity; ++i)
        kinds[i] = kKinds[i];
    return count;
}

// An export whose signature drifts from the typedefs the hosts use fails to build here.
static_assert(std::is_same_v<decltype(&::GetAnimation), GetAnimation_fn>);
static_assert(std::is_same_v<decltype(&::ReleaseAnimation), ReleaseAnimation_fn>);
static_assert(std::is_same_v<decltype(&::GetSurportAnimationType), GetSurportAnimationType_fn>);
static_assert(std::is_same_v<decltype(&::UiEffectSetHostServices), UiEffectSetHostServices_fn>);
