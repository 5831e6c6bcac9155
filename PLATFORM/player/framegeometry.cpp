#include "framegeometry.h"

#include <algorithm>
#include <cstdlib>
#include <tuple>

namespace player {

Rect CenteredFrame(const Rect& workArea) {
    constexpr int kWidth = 900;
    constexpr int kHeight = 700;
    const int left = workArea.left + (workArea.Width() - kWidth) / 2;
    const int top = workArea.top + (workArea.Height() - kHeight) / 2;
    return Rect{left, top, left + kWidth, top + kHeight};
}

namespace {

long OverlapArea(const Rect& a, const Rect& b) {
    const long width = std::min(a.right, b.right) - std::max(a.left, b.left);
    const long height = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
    return width > 0 && height > 0 ? width * height : 0;
}

long OverlapArea(const Rect& frame, const std::vector<Rect>& keepOut) {
    long area = 0;
    for (const Rect& window : keepOut) {
        area += OverlapArea(frame, window);
    }
    return area;
}

}  // namespace

Rect FrameClearOf(const Rect& frame, const Rect& workArea, const std::vector<Rect>& keepOut) {
    // What a place costs, least first: the frame's buttons covered (the window buttons and
    // "Open" at its top right), then the frame covered, then the way from where it was.
    const auto cost = [&](const Rect& place) {
        const Rect buttons{place.right - 128, place.top, place.right, place.top + 68};
        return std::tuple(OverlapArea(buttons, keepOut), OverlapArea(place, keepOut),
                          std::abs(place.left - frame.left));
    };
    // The places worth trying: beside each window, on either side, kept inside the work area
    // where the frame fits in it.
    const auto at = [&](int left) {
        if (frame.Width() <= workArea.Width()) {
            left = std::clamp(left, workArea.left, workArea.right - frame.Width());
        }
        return Rect{left, frame.top, left + frame.Width(), frame.bottom};
    };
    Rect best = frame;
    auto bestCost = cost(frame);
    for (const Rect& window : keepOut) {
        for (const int left : {window.left - frame.Width(), window.right}) {
            const Rect candidate = at(left);
            const auto candidateCost = cost(candidate);
            if (candidateCost < bestCost) {
                best = candidate;
                bestCost = candidateCost;
            }
        }
    }
    return best;
}

FrameButtons LayoutButtons(const Rect& client) {
    FrameButtons buttons;
    buttons.at[kButtonClose] = {client.right - 42, client.top};
    buttons.at[kButtonMaximize] = {client.right - 71, client.top};
    buttons.at[kButtonMinimize] = {client.right - 102, client.top};
    buttons.at[kButtonTab0] = {14, 43};
    buttons.at[kButtonTab1] = {111, 43};
    buttons.at[kButtonOpen] = {client.right - 128, client.top + 39};
    return buttons;
}

Rect LayoutPageViews(const Rect& client) {
    const int x = client.left + 8;
    const int y = client.top + 68;
    return Rect{x, y, x + client.Width() - 17, y + client.Height() - 75};
}

MouseZone HitZone(const Rect& window, Point cursor) {
    constexpr int kEdge = 10;
    constexpr int kCaption = 36;
    const Rect& w = window;
    const struct {
        Rect zone;
        DragMode drag;
        FrameCursor cursor;
    } zones[] = {
        {{w.right - kEdge, w.bottom - kEdge, w.right, w.bottom}, kDragCorner,
         FrameCursor::kSizeNWSE},
        {{w.left, w.top, w.left + kEdge, w.bottom}, kDragLeft, FrameCursor::kSizeWE},
        {{w.left, w.top, w.right, w.top + kEdge}, kDragTop, FrameCursor::kSizeNS},
        {{w.right - kEdge, w.top, w.right, w.bottom}, kDragRight, FrameCursor::kSizeWE},
        {{w.left, w.bottom - kEdge, w.right, w.bottom}, kDragBottom, FrameCursor::kSizeNS},
    };
    for (const auto& z : zones) {
        if (z.zone.Contains(cursor)) {
            return MouseZone{z.drag, z.cursor, false};
        }
    }
    MouseZone none;
    none.caption = Rect{w.left, w.top, w.right, w.top + kCaption}.Contains(cursor);
    return none;
}

Rect DragRect(DragMode mode, const Rect& start, Point from, Point to) {
    const int dx = to.x - from.x;
    const int dy = to.y - from.y;
    Rect r = start;
    if (mode == kDragLeft) {
        r.left = std::min(start.left + dx, start.right - kMinFrameWidth);
    }
    if (mode == kDragTop) {
        r.top = std::min(start.top + dy, start.bottom - kMinFrameHeight);
    }
    if (mode == kDragRight || mode == kDragCorner) {
        r.right = std::max(start.right + dx, start.left + kMinFrameWidth);
    }
    if (mode == kDragBottom || mode == kDragCorner) {
        r.bottom = std::max(start.bottom + dy, start.top + kMinFrameHeight);
    }
    return r;
}

TabImages SwitchViewImages(int index, bool hasRecording) {
    if (index == 0) {
        const int shown = hasRecording ? 5 : 1;
        return TabImages{{shown, shown, shown, shown}, {0, 1, 2, 3}};
    }
    return hasRecording ? TabImages{{4, 5, 6, 7}, {1, 1, 1, 1}}
                        : TabImages{{0, 1, 2, 3}, {1, 1, 1, 1}};
}

std::vector<BlitPart> BackgroundPlan(int bitmapWidth, int bitmapHeight, int clientWidth,
                                     int clientHeight) {
    if (bitmapWidth <= 0 || bitmapHeight <= 0 || clientWidth <= 0 || clientHeight <= 0) {
        return {};
    }
    if (bitmapWidth == clientWidth && bitmapHeight == clientHeight) {
        return {BlitPart{{0, 0, bitmapWidth, bitmapHeight}, {0, 0, clientWidth, clientHeight}}};
    }
    constexpr int kLeft = 8, kTop = 68, kRight = 10, kBottom = 8;
    // Column and row bounds of the grid in the bitmap and in the client area.
    const int sx[4] = {0, kLeft, bitmapWidth - kRight, bitmapWidth};
    const int sy[4] = {0, kTop, bitmapHeight - kBottom, bitmapHeight};
    const int dx[4] = {0, kLeft, clientWidth - kRight, clientWidth};
    const int dy[4] = {0, kTop, clientHeight - kBottom, clientHeight};
    std::vector<BlitPart> parts;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const Rect source{sx[col], sy[row], sx[col + 1], sy[row + 1]};
            const Rect dest{dx[col], dy[row], dx[col + 1], dy[row + 1]};
            // A bitmap or client smaller than the borders leaves some parts empty.
            if (source.Width() > 0 && source.Height() > 0 && dest.Width() > 0 &&
                dest.Height() > 0) {
                parts.push_back(BlitPart{source, dest});
            }
        }
    }
    return parts;
}

}  // namespace player
