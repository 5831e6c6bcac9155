// Which host a program runs under (the display, or none: headless), and the character locale
// the display host runs in.
#include <cstdlib>
#include <cstring>
#include <string>

#include "display/host.h"
#include "internal.h"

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

namespace internal {
namespace {

bool NamesUtf8(const char* locale) {
    if (locale == nullptr)
        return false;
    const std::string name = locale;
    return name.find("UTF-8") != std::string::npos || name.find("utf8") != std::string::npos ||
           name.find("UTF8") != std::string::npos || name.find("utf-8") != std::string::npos;
}

}  // namespace

// The X input method opens in the character locale of the environment and gives no Chinese
// text in the C locale: a program started without a UTF-8 locale (services, test runners) gets
// C.UTF-8 for its characters, which every Debian system has.
void UseUtf8CharacterLocale() {
    if (std::getenv("LC_ALL") != nullptr && *std::getenv("LC_ALL") != '\0')
        return;
    const char* ctype = std::getenv("LC_CTYPE");
    if (NamesUtf8(ctype) || ((ctype == nullptr || *ctype == '\0') && NamesUtf8(std::getenv("LANG"))))
        return;
    setenv("LC_CTYPE", "C.UTF-8", 1);
}

}  // namespace internal
}  // namespace display
