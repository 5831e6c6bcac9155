// Test-only: keys for characters on a test X server, apart from the kit's headers (Xlib's
// macros would clash with them).
#include <X11/Xlib.h>

#include <string>
#include <vector>

// Gives each keysym a key of its own on the server's keyboard (the unused keycodes from the
// top). Typing a keysym without a key makes xdotool bind one for the stroke and take it back at
// once, so the client may read the key after its character is gone; a keyboard layout that has
// them is what a person's desktop (or an input method's candidate window) provides.
bool MapKeysymsToKeys(const std::string& display, const std::vector<unsigned long>& keysyms) {
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr)
        return false;
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(x, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(x, static_cast<KeyCode>(minCode), maxCode - minCode + 1,
                                      &perCode);
    size_t next = 0;
    for (int code = maxCode; code >= minCode && next < keysyms.size(); --code) {
        bool unused = true;
        for (int i = 0; i < perCode; ++i)
            unused = unused && map[(code - minCode) * perCode + i] == NoSymbol;
        if (!unused)
            continue;
        KeySym sym = keysyms[next++];
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(x, code, 2, syms, 1);
    }
    XFree(map);
    XSync(x, False);
    XCloseDisplay(x);
    return next == keysyms.size();
}

bool MapCharactersToKeys(const std::string& display, const std::u32string& characters) {
    std::vector<unsigned long> keysyms;
    for (char32_t c : characters)
        keysyms.push_back(0x01000000ul + c);
    return MapKeysymsToKeys(display, keysyms);
}
