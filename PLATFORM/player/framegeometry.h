// The player's main frame as numbers: its rectangle, where its buttons and page views sit, the
// button table (image lists, image widths, images per state, command ids), the mouse zones that
// resize or move it, the rectangle a drag gives, the tab images of each view, and the nine-part
// plan that stretches the background over the client area. Plain functions and records; any
// thread.
#pragma once

#include <vector>

namespace player {

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(Point p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    bool operator==(const Rect&) const = default;
};

// The frame's 900 x 700 rectangle centred in `workArea`.
Rect CenteredFrame(const Rect& workArea);
// `frame` moved sideways inside `workArea` so that the windows in `keepOut` (the desktop's
// always-on-top ones) cover its buttons, then the frame, as little as they can, at the nearest
// such place to where it was; `frame` itself when they cover none of it.
Rect FrameClearOf(const Rect& frame, const Rect& workArea, const std::vector<Rect>& keepOut);

// The frame's buttons. Stored as indices into kFrameButtons: never renumber.
enum FrameButton : int {
    kButtonMinimize = 0,
    kButtonMaximize = 1,
    kButtonClose = 2,
    kButtonTab0 = 3,
    kButtonTab1 = 4,
    kButtonOpen = 5,
    kButtonCount = 6,
};

// Picture resource numbers of the bundles: stored, never renumber.
enum : int {
    kBitmapBackground = 203,
    kBitmapLogo = 215,
    kImageListOpen = 206,
    kImageListTab0 = 207,
    kImageListTab1 = 208,
    kImageListMinimize = 209,
    kImageListMaximize = 210,
    kImageListClose = 211,
};

// Command ids the buttons send.
enum : int { kCommandClose = 1, kCommandMaximize = 2, kCommandMinimize = 3 };

// One image button: the states' images are indices into its image list (normal, pushed, hover,
// disabled).
struct FrameButtonSpec {
    FrameButton button;
    int imageList;   // picture resource
    int imageWidth;  // pixels per image of the list
    int images[4];
    int commandId;   // 0: the button reports a click to the frame
    bool visible;    // at creation
};
inline constexpr FrameButtonSpec kFrameButtons[kButtonCount] = {
    {kButtonMinimize, kImageListMinimize, 31, {0, 2, 1, 3}, kCommandMinimize, true},
    {kButtonMaximize, kImageListMaximize, 29, {0, 2, 1, 3}, kCommandMaximize, true},
    {kButtonClose, kImageListClose, 30, {0, 2, 1, 3}, kCommandClose, true},
    {kButtonTab0, kImageListTab0, 97, {0, 1, 2, 3}, 0, true},
    {kButtonTab1, kImageListTab1, 97, {0, 1, 2, 3}, 0, false},  // nothing ever shows it
    {kButtonOpen, kImageListOpen, 112, {0, 1, 2, 3}, 0, true},
};

// Top-left corners of the buttons for the client rectangle `client` (the buttons keep their
// size), indexed by FrameButton.
struct FrameButtons {
    Point at[kButtonCount];
};
FrameButtons LayoutButtons(const Rect& client);
// Where both page views sit in the client rectangle: margins of 8 left, 68 top, 9 right and 7
// bottom.
Rect LayoutPageViews(const Rect& client);

// The frame's edges and caption strip, in screen coordinates. Stored as drag modes: never
// renumber.
enum DragMode : int {
    kDragNone = 0,
    kDragLeft = 1,
    kDragTop = 2,
    kDragRight = 3,
    kDragBottom = 4,
    kDragCorner = 5,  // bottom-right
};
enum class FrameCursor { kNone, kSizeWE, kSizeNS, kSizeNWSE };
struct MouseZone {
    DragMode drag = kDragNone;        // a resize zone, or none
    FrameCursor cursor = FrameCursor::kNone;
    bool caption = false;             // the caption strip (moves the window)
};
// The first zone holding `cursor` in the order: bottom-right corner (10 x 10), left, top,
// right and bottom edges (10 wide), caption strip (the top 36 pixels).
MouseZone HitZone(const Rect& window, Point cursor);
// The frame's rectangle while dragging `mode` from `from` to `to`, started on `start`: the
// dragged edges follow the cursor, never closer than 400 pixels across and 300 down.
Rect DragRect(DragMode mode, const Rect& start, Point from, Point to);
inline constexpr int kMinFrameWidth = 400;
inline constexpr int kMinFrameHeight = 300;

// The four state images of the two tabs while view `index` is shown.
struct TabImages {
    int tab0[4];
    int tab1[4];
};
TabImages SwitchViewImages(int index, bool hasRecording);

// One piece of the background: `source` in the bitmap drawn at `dest` in the client area,
// stretched when the sizes differ.
struct BlitPart {
    Rect source;
    Rect dest;
    bool operator==(const BlitPart&) const = default;
};
// The nine-part grid of the background (borders 8 left, 68 top, 10 right, 8 bottom): corners
// unscaled, edges and centre stretched; one part when the bitmap has the client's size; none
// for an empty bitmap or client.
std::vector<BlitPart> BackgroundPlan(int bitmapWidth, int bitmapHeight, int clientWidth,
                                     int clientHeight);

}  // namespace player
