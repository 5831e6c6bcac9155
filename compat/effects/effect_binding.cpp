/*
 * Loads the effects library, looks up its host-services call and three effect functions by name,
 * and gives the library this process's own window, timer and clock functions. BindUiFeatureEffect
 * keeps a fixed order: load, then every lookup through Lookup, then the attach, which runs only
 * when no name is missing. A missing name or a refused attach clears the three pointers and frees
 * the module. A caller's Bound() therefore finds either a fully attached library or none.
 */
#include "effects/effect_binding.h"

#include <cstdio>

#include "win32/clock.h"
#include "win32/last_error.h"
#include "win32/messages.h"

namespace effects {
namespace {

// GetProcAddress gives null for a name the module does not export. The null is still returned, so
// every name gets looked up before the caller decides, and `missing` gathers the absent names in
// lookup order.
template <typename Fn>
Fn Lookup(HMODULE module, const char* name, std::vector<std::string>* missing) {
    auto function = reinterpret_cast<Fn>(GetProcAddress(module, name));
    if (function == nullptr) {
        std::fprintf(stderr, "effects: function not found: %s\n", name);
        missing->push_back(name);
    }
    return function;
}

}  // namespace

UiEffectHostServices UiEffectHostServicesOfThisProcess() {
    UiEffectHostServices services;
    services.GetCurrentThreadId = &::GetCurrentThreadId;
    services.GetTickCount64 = &::GetTickCount64;
    services.CreateWindowWithProcedure = &win32::CreateWindowWithProcedure;
    services.DestroyWindow = &::DestroyWindow;
    services.SetTimer = &::SetTimer;
    services.KillTimer = &::KillTimer;
    return services;
}

EffectBinding BindUiFeatureEffect(const std::wstring& path) {
    EffectBinding binding;
    binding.module = LoadLibraryW(path.c_str());
    if (binding.module == nullptr) {
        // Read at once, before any other call can change the thread's last error.
        binding.loadError = GetLastError();
        std::fprintf(stderr, "effects: the effects library did not load (error %u)\n",
                     static_cast<unsigned>(binding.loadError));
        return binding;
    }
    // Every name first: a library that will be freed again is given nothing to keep.
    auto attach = Lookup<UiEffectSetHostServices_fn>(binding.module, kUiEffectSetHostServicesName,
                                                     &binding.missing);
    binding.GetAnimation =
        Lookup<GetAnimation_fn>(binding.module, kGetAnimationName, &binding.missing);
    binding.ReleaseAnimation =
        Lookup<ReleaseAnimation_fn>(binding.module, kReleaseAnimationName, &binding.missing);
    binding.GetSurportAnimationType = Lookup<GetSurportAnimationType_fn>(
        binding.module, kGetSurportAnimationTypeName, &binding.missing);
    bool attached = false;
    // `attach` is null whenever its name was missing, so it is called only inside this branch.
    if (binding.missing.empty()) {
        const UiEffectHostServices services = UiEffectHostServicesOfThisProcess();
        attached = attach(&services) != FALSE;
        if (!attached)
            std::fprintf(stderr, "effects: the library refused the host services\n");
    }
    // This is also reached after a successful load with a missing name. In that case `module` goes
    // back to null, so Bound() is false while `loadError` stays 0.
    if (!attached) {
        binding.GetAnimation = nullptr;
        binding.ReleaseAnimation = nullptr;
        binding.GetSurportAnimationType = nullptr;
        FreeLibrary(binding.module);
        binding.module = nullptr;
    }
    return binding;
}

}  // namespace effects
