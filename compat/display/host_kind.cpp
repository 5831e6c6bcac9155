// Which host a program runs under: the display, or none (headless).
#include <cstdlib>
#include <cstring>

#include "display/host.h"

namespace display {

HostKind ChooseHost(const char* display, const char* wayland, const char* headless) {
    if (headless != nullptr && std::strcmp(headless, "1") == 0)
        return HostKind::kHeadless;
    const bool x11 = display != nullptr && *display != '\0';
    const bool wl = wayland != nullptr && *wayland != '\0';
    return x11 || wl ? HostKind::kDisplay : HostKind::kHeadless;
}

HostKind ChooseHostFromEnvironment() {
    return ChooseHost(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                      std::getenv("OXLA_HEADLESS"));
}

}  // namespace display
