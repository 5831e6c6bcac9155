// Modules that stand where the player's web engine should be but are not it, one per build
// flag: FAKE_ENGINE_NO_ENTRY exports nothing the player looks for, FAKE_ENGINE_OTHER_VERSION
// speaks another version only, FAKE_ENGINE_INCOMPLETE hands a table without its navigation.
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

}  // namespace

extern "C" __attribute__((visibility("default"))) const PlayerWebEngine* TrelixPlayerWebEngine(
    uint32_t version) {
#if defined(FAKE_ENGINE_OTHER_VERSION)
    return version == kPlayerWebEngineVersion + 1 ? &kIncomplete : nullptr;
#else
    return version == kPlayerWebEngineVersion ? &kIncomplete : nullptr;
#endif
}
#else
extern "C" __attribute__((visibility("default"))) int SomethingElse() {
    return 1;
}
#endif
