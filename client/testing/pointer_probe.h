// The pointer as the X server shows it (what a person sees), read over a connection of the
// test's own (XFixes): for the client's desktop tests. Test thread only.
#pragma once

#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

#include <functional>
#include <string>
#include <vector>

#include "oxla_testing/bounded_wait.h"

namespace oxla_form_xvfb {

// The pointer's image as the server shows it (what a person sees), read over a connection of the
// test's own.
struct PointerImage {
    int width = 0, height = 0, xhot = 0, yhot = 0;
    std::vector<unsigned long> pixels;
    bool operator==(const PointerImage& o) const {
        return width == o.width && height == o.height && xhot == o.xhot && yhot == o.yhot &&
               pixels == o.pixels;
    }
};

// The two faces the pointer has when nothing is awaited over the client's windows.
struct PointerFaces {
    PointerImage arrow, hand;
};

class PointerProbe {
public:
    explicit PointerProbe(const std::string& display) : m_x(XOpenDisplay(display.c_str())) {}
    ~PointerProbe() {
        if (m_x != nullptr)
            XCloseDisplay(m_x);
    }
    bool Open() const { return m_x != nullptr; }
    PointerImage Current() const {
        PointerImage shown;
        XFixesCursorImage* image = XFixesGetCursorImage(m_x);
        if (image == nullptr)
            return shown;
        shown = {image->width, image->height, image->xhot, image->yhot,
                 std::vector<unsigned long>(image->pixels,
                                            image->pixels + image->width * image->height)};
        XFree(image);
        return shown;
    }
    // The server's own cursor of the font shape, under the pointer moved by `moveTo` onto a
    // window of the probe's at (left, top).
    PointerImage Reference(unsigned shape, int left, int top,
                           const std::function<void(int, int)>& moveTo) const {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        const Window window =
            XCreateWindow(m_x, DefaultRootWindow(m_x), left, top, 40, 40, 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
        const Cursor cursor = XCreateFontCursor(m_x, shape);
        XDefineCursor(m_x, window, cursor);
        XMapRaised(m_x, window);
        XSync(m_x, False);
        moveTo(left + 20, top + 20);
        PointerImage shown;
        oxla_testing::WaitUntil(
            [&] { return (shown = Current()).width > 0; }, "the reference cursor");
        XDestroyWindow(m_x, window);
        XFreeCursor(m_x, cursor);
        XSync(m_x, False);
        return shown;
    }

    // The arrow and the hand as the server draws them, read at the screen's bottom left.
    PointerFaces Faces(const std::function<void(int, int)>& moveTo) const {
        return {Reference(XC_left_ptr, 20, 700, moveTo), Reference(XC_hand2, 80, 700, moveTo)};
    }
    // True while the pointer shows neither face: the wait's pointer.
    bool ShowsTheWait(const PointerFaces& faces) const {
        const PointerImage shown = Current();
        return shown.width > 1 && !(shown == faces.arrow) && !(shown == faces.hand);
    }

private:
    Display* m_x;
};

}  // namespace oxla_form_xvfb
