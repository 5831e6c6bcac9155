// Modules that stand where the player's web engine should be but are not it, one per build
// flag: FAKE_ENGINE_NO_ENTRY exports nothing the player looks for, FAKE_ENGINE_OTHER_VERSION
// speaks another version only, FAKE_ENGINE_INCOMPLETE hands a table without its navigation.
// FAKE_ENGINE_WRONG_SIZE and FAKE_ENGINE_WRONG_VERSION answer the player's version with a table
// whose every entry is set but whose size (a module built against a shorter table) or version
// field is not this player's.
#include "webengine/webengine_api.h"

#if !defined(FAKE_ENGINE_NO_ENTRY)
namespace {

PlayerWebView* CreateView(const PlayerWebViewEvents*) {
    return nullptr;
}
void DestroyView(PlayerWebView*) {}
GtkWidget* Widget(PlayerWebView*) {
    return nullptr;
}
void ReportTextTo(PlayerWebView*, const char*) {}

constexpr PlayerWebEngine kIncomplete = {
    sizeof(PlayerWebEngine), kPlayerWebEngineVersion, &CreateView, &DestroyView, &Widget, nullptr,
    &ReportTextTo,
};

#if defined(FAKE_ENGINE_WRONG_SIZE) || defined(FAKE_ENGINE_WRONG_VERSION)
void Navigate(PlayerWebView*, const char*) {}

constexpr PlayerWebEngine kMismatched = {
#if defined(FAKE_ENGINE_WRONG_SIZE)
    sizeof(PlayerWebEngine) - sizeof(void*), kPlayerWebEngineVersion,
#else
    sizeof(PlayerWebEngine), kPlayerWebEngineVersion + 1,
#endif
    &CreateView, &DestroyView, &Widget, &Navigate, &ReportTextTo,
};
#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) const PlayerWebEngine* TrelixPlayerWebEngine(
    uint32_t version) {
#if defined(FAKE_ENGINE_OTHER_VERSION)
    return version == kPlayerWebEngineVersion + 1 ? &kIncomplete : nullptr;
#elif defined(FAKE_ENGINE_WRONG_SIZE) || defined(FAKE_ENGINE_WRONG_VERSION)
    return version == kPlayerWebEngineVersion ? &kMismatched : nullptr;
#else
    return version == kPlayerWebEngineVersion ? &kIncomplete : nullptr;
#endif
}
#else
extern "C" __attribute__((visibility("default"))) int SomethingElse() {
    return 1;
}
#endif
