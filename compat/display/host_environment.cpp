// Which host a program runs under (the display, or none: headless), and the character locale
// the display host runs in.
#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "diag/diag.h"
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

namespace {

// The process's character set (nl_langinfo reads the calling thread's locale, which is the
// process's: no thread of the program has one of its own).
bool CharacterLocaleIsUtf8() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
}

}  // namespace

// The X input method opens in the process's character locale and gives no Chinese text in the
// C locale; Xlib asks setlocale for it at each call (a thread's own locale from uselocale is not
// seen), so the process's locale is the one to set, once, before threads read it.
void UseUtf8CharacterLocale() {
    if (CharacterLocaleIsUtf8())
        return;  // set at the program's start, or the program's own choice
    if (std::setlocale(LC_CTYPE, "") != nullptr && CharacterLocaleIsUtf8())
        return;  // the environment's
    // Programs started without a UTF-8 locale (services, test runners), or naming one this
    // system lacks, get C.UTF-8 for their characters, which every Debian system has; so do the
    // programs they start, unless LC_ALL overrides it there.
    const char* all = std::getenv("LC_ALL");
    if (all == nullptr || *all == '\0')
        setenv("LC_CTYPE", "C.UTF-8", 1);
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
        diag::Report("display", "no UTF-8 character locale (C.UTF-8 is missing): the input "
                                "method gives no Chinese text");
}

}  // namespace display
