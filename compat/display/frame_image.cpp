// Sends a mirror's frame to its X11 window, converting the canvas's pixels to the visual's
// layout where they differ. Display thread only; borrows the state's connection and GC.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "internal.h"

namespace display::internal {
namespace {

// One colour channel of a visual: where its bits sit and how many there are.
struct Channel {
    int shift = 0;
    int bits = 0;
    explicit Channel(unsigned long mask) {
        for (; mask != 0 && (mask & 1) == 0; mask >>= 1)
            ++shift;
        for (; mask & 1; mask >>= 1)
            ++bits;
    }
    // The 8-bit value `v` on this channel, rounded to its bits.
    unsigned long Of(unsigned v) const {
        const unsigned long most = (1ul << bits) - 1;
        return ((v * most + 127) / 255) << shift;
    }
};

// The frame converted to the visual's layout (any true-colour depth: 16, 24 or 30 bits, any
// masks) in `bytes`, which the returned image borrows; null when Xlib cannot make the image.
XImage* ConvertedImage(Display* x, Visual* visual, int depth, const Frame& frame,
                       std::vector<char>* bytes) {
    XImage* image = XCreateImage(x, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                                 static_cast<unsigned>(frame.width),
                                 static_cast<unsigned>(frame.height), 32, 0);
    if (image == nullptr)
        return nullptr;
    bytes->assign(static_cast<size_t>(image->bytes_per_line) * frame.height, 0);
    image->data = bytes->data();
    // Each channel's 256 values, worked out once a frame.
    const Channel red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
    unsigned long reds[256], greens[256], blues[256];
    for (unsigned v = 0; v < 256; ++v) {
        reds[v] = red.Of(v);
        greens[v] = green.Of(v);
        blues[v] = blue.Of(v);
    }
    const bool native = image->byte_order == LSBFirst;  // this machine's order (x86, arm)
    for (int y = 0; y < frame.height; ++y) {
        const uint32_t* in = frame.pixels.data() + static_cast<size_t>(y) * frame.width;
        char* row = image->data + static_cast<size_t>(y) * image->bytes_per_line;
        for (int col = 0; col < frame.width; ++col) {
            const uint32_t p = in[col];
            const unsigned long pixel =
                reds[(p >> 16) & 0xFF] | greens[(p >> 8) & 0xFF] | blues[p & 0xFF];
            if (native && image->bits_per_pixel == 16) {
                const auto value = static_cast<uint16_t>(pixel);
                std::memcpy(row + col * 2, &value, 2);
            } else if (native && image->bits_per_pixel == 32) {
                const auto value = static_cast<uint32_t>(pixel);
                std::memcpy(row + col * 4, &value, 4);
            } else {
                XPutPixel(image, col, y, pixel);
            }
        }
    }
    return image;
}

}  // namespace

// Sends the frame's pixels to the X11 window. The canvas's 32-bit pixels are the layout of a
// 24-bit true-colour X image (blue in the low byte) and go as they are on such a visual; on
// any other they are converted to its masks first.
bool PutFrame(DisplayState& state, const Mirror& mirror, const Frame& frame) {
    auto* xdisplay = static_cast<Display*>(state.xdisplay);
    if (xdisplay == nullptr || mirror.xid == 0 || frame.width <= 0 || frame.height <= 0)
        return false;
    auto* visual = static_cast<Visual*>(state.visual);
    if (visual == nullptr)
        return false;
    if (state.gc == nullptr)  // for the mirrors' depth, which may not be the root's
        state.gc = XCreateGC(xdisplay, mirror.xid, 0, nullptr);
    const bool asIs = state.depth == 24 && visual->red_mask == 0xFF0000 &&
                      visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF;
    std::vector<char> converted;
    XImage* image =
        asIs ? XCreateImage(xdisplay, visual, 24, ZPixmap, 0,
                            reinterpret_cast<char*>(const_cast<uint32_t*>(frame.pixels.data())),
                            static_cast<unsigned>(frame.width),
                            static_cast<unsigned>(frame.height), 32, frame.width * 4)
             : ConvertedImage(xdisplay, visual, state.depth, frame, &converted);
    if (image == nullptr)
        return false;
    XPutImage(xdisplay, mirror.xid, static_cast<GC>(state.gc), image, 0, 0, 0, 0,
              static_cast<unsigned>(frame.width), static_cast<unsigned>(frame.height));
    image->data = nullptr;  // the frame's or `converted`'s, not the image's
    XDestroyImage(image);
    XFlush(xdisplay);
    return true;
}

}  // namespace display::internal
