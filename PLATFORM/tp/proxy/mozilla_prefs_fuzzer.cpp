// prefs.js and profiles.ini texts over hostile bytes: the first byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tp/proxy/mozillaprofile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        const PrefsProxySettings settings = ParsePrefsJs(text);
        if (settings.manualList.size() > text.size() * 2 + 64) {
            __builtin_trap();  // the list is made of the file's own values
        }
    } else {
        ProfileFromIni(text, "/home/u/.mozilla/firefox");
    }
    return 0;
}
