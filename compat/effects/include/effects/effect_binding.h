// The client's side of the effects library: loads "UiFeatureEffect.dll" (libUiFeatureEffect.so
// in the program folder), hands it the host's window, timer and clock functions and binds its
// three functions by name. UI thread; the binding owns one use of the module while bound.
#pragma once

#include <string>
#include <vector>

#include "effects/ui_effect.h"
#include "win32/module.h"

namespace effects {

inline constexpr wchar_t kEffectModuleName[] = L"UiFeatureEffect.dll";

struct EffectBinding {
    HMODULE module = nullptr;  // null: not loaded, or freed because a name was missing
    DWORD loadError = 0;       // LoadLibraryW's error when it did not load
    GetAnimation_fn GetAnimation = nullptr;
    ReleaseAnimation_fn ReleaseAnimation = nullptr;
    GetSurportAnimationType_fn GetSurportAnimationType = nullptr;
    // Names the module does not export (the host-services call included), in binding order.
    std::vector<std::string> missing;

    bool Bound() const { return module != nullptr; }
};

// Loads `path` (a module name or path LoadLibraryW takes), attaches the host services and binds
// GetAnimation, ReleaseAnimation and GetSurportAnimationType in that order. When any of them is
// missing, every pointer is cleared and the module freed: half a library plays nothing. Each
// missing name is logged (stderr) and listed. UI thread.
EffectBinding BindUiFeatureEffect(const std::wstring& path);

// This process's window, timer and clock functions as the library's host table. Any thread.
UiEffectHostServices UiEffectHostServicesOfThisProcess();

}  // namespace effects
