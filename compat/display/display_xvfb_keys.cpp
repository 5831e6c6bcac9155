// Test-only: keys for characters on a test X server, apart from the kit's headers (Xlib's
// macros would clash with them).
#include <X11/Xlib.h>

#include <string>

// Gives each character a key of its own on the server's keyboard. Typing a character without
// a key makes xdotool bind one for the stroke and take it back at once, so the client may read
// the key after its character is gone; a keyboard layout that has the characters is what a
// person's desktop (or an input method's candidate window) provides.
bool MapCharactersToKeys(const std::string& display, const std::u32string& characters) {
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr)
        return false;
    int minCode = 0, maxCode = 0, perCode = 0;
    XDisplayKeycodes(x, &minCode, &maxCode);
    KeySym* map = XGetKeyboardMapping(x, static_cast<KeyCode>(minCode), maxCode - minCode + 1,
                                      &perCode);
    size_t next = 0;
    for (int code = maxCode; code >= minCode && next < characters.size(); --code) {
        bool unused = true;
        for (int i = 0; i < perCode; ++i)
            unused = unused && map[(code - minCode) * perCode + i] == NoSymbol;
        if (!unused)
            continue;
        KeySym sym = 0x01000000 + characters[next++];
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(x, code, 2, syms, 1);
    }
    XFree(map);
    XSync(x, False);
    XCloseDisplay(x);
    return next == characters.size();
}

