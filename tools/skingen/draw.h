// The skin generator's drawing kit: the client's one palette and one type scale, and the few
// shapes every picture is made of (rounded boxes, words set with Pango, icons of the installed
// Adwaita theme rendered with librsvg and tinted). Single-threaded tool code; every call draws
// into the Cairo context it is given and owns nothing beyond the call.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

namespace skingen {

// ---- The palette: every colour of the client's pictures, as 0xAARRGGBB.
namespace color {
constexpr uint32_t kPrimary = 0xFF35D48F;          // the brand green: main actions, selection
constexpr uint32_t kPrimaryHot = 0xFF2EC27F;       // under the pointer
constexpr uint32_t kPrimaryPushed = 0xFF23A36A;    // pressed
constexpr uint32_t kPrimaryDisabled = 0xFFB8EBD3;  // cannot be used now
constexpr uint32_t kPrimaryTint = 0xFFE8FAF1;      // light green surfaces
constexpr uint32_t kInfo = 0xFF0091FF;             // "open what is already here"
constexpr uint32_t kInfoHot = 0xFF0080E0;
constexpr uint32_t kInfoPushed = 0xFF006CC0;
constexpr uint32_t kDanger = 0xFFE81123;           // close, errors
constexpr uint32_t kDangerPushed = 0xFFB40E1C;
constexpr uint32_t kWarning = 0xFFFFB900;
constexpr uint32_t kText = 0xFF333333;             // body text and glyphs on light surfaces
constexpr uint32_t kTextSecondary = 0xFF666666;
constexpr uint32_t kTextMuted = 0xFF999999;
constexpr uint32_t kBorder = 0xFFCCCCCC;
constexpr uint32_t kSurface = 0xFFFFFFFF;
constexpr uint32_t kSurfaceAlt = 0xFFF2F2F2;
constexpr uint32_t kHoverOnLight = 0xFFE3E5E8;     // window buttons on light title bars
constexpr uint32_t kPushedOnLight = 0xFFCDD1D6;
constexpr uint32_t kHoverOnPrimary = 0x33FFFFFF;   // window buttons on the green title bar
constexpr uint32_t kPushedOnPrimary = 0x55000000;
constexpr uint32_t kSidebar = 0xFF2B2F36;          // the class window's tab column
constexpr uint32_t kSidebarHot = 0xFF3B414B;
constexpr uint32_t kSidebarText = 0xFFB4BAC4;
constexpr uint32_t kOnPrimary = 0xFFFFFFFF;        // words and glyphs on green, blue, red
}  // namespace color

// ---- The type scale: pixel sizes of the one family the client's pictures use.
namespace type {
constexpr char kFamily[] = "WenQuanYi Micro Hei";
constexpr int kTiny = 10;     // the letter on a file kind
constexpr int kCaption = 12;  // words on small buttons, tabs and badges
constexpr int kBody = 14;     // button words
constexpr int kTitle = 16;    // tab words, empty-state headings
constexpr int kDisplay = 22;  // the logo
}  // namespace type

// The Adwaita symbolic icons (16 x 16 designs) come from here; the licence file of the theme
// is copied beside the outputs.
constexpr char kIconFolder[] = "/usr/share/icons/Adwaita/scalable";

void SetColor(cairo_t* cr, uint32_t argb);

// A box with rounded corners (radius in pixels), filled and optionally outlined 1 pixel wide.
void RoundBox(cairo_t* cr, double x, double y, double w, double h, double radius, uint32_t fill,
              uint32_t border = 0);

// Words set in the type family at `px` pixels, centred on (cx, cy); `bold` for headings.
// Returns the width the words took, in pixels.
double Words(cairo_t* cr, const std::string& utf8, int px, uint32_t argb, double cx, double cy,
             bool bold = false);
// The width `utf8` takes at `px` pixels.
double WordsWidth(const std::string& utf8, int px, bool bold = false);

// A symbolic icon of the theme (its name without ".svg", e.g. "window-close-symbolic") drawn
// `size` pixels square at (x, y) in one colour. A missing or unreadable icon ends the program
// with a message: a picture without its icon must not be written.
void Icon(cairo_t* cr, const std::string& name, double x, double y, double size, uint32_t argb);

// Where `name` lives in the theme; empty when it is not installed.
std::string IconPath(const std::string& name);

}  // namespace skingen
