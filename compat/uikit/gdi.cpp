// The canvas behind the GDI handles: bitmaps of premultiplied BGRA pixels, DCs with a display
// list and clip rectangles, the raster operations, and the GDI functions over them. Handles are
// validated against a registry, so a stale or foreign handle gives an error, never a crash.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_set>

#include "internal.h"
#include "uikit/gdi.h"
#include "uikit/paint_manager.h"

namespace uikit::internal {
namespace {

struct HandleRegistry {
    std::mutex mutex;
    std::unordered_set<const void*> bitmaps;  // guarded by mutex
    std::unordered_set<const void*> dcs;      // guarded by mutex
};

HandleRegistry& Handles() {
    static HandleRegistry* registry = new HandleRegistry();  // used until exit
    return *registry;
}

constexpr int kMaxSide = 16384;

uint32_t Premultiply(DWORD argb) {
    uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    return (a << 24) | ((r * a / 255) << 16) | ((g * a / 255) << 8) | (b * a / 255);
}

// Source-over of premultiplied pixels, with an extra coverage/alpha factor (0..255).
uint32_t Over(uint32_t dst, uint32_t src, uint32_t factor) {
    if (factor != 255) {
        uint32_t a = ((src >> 24) * factor) / 255, r = (((src >> 16) & 0xFF) * factor) / 255,
                 g = (((src >> 8) & 0xFF) * factor) / 255, b = ((src & 0xFF) * factor) / 255;
        src = (a << 24) | (r << 16) | (g << 8) | b;
    }
    uint32_t inv = 255 - (src >> 24);
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        uint32_t s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
        uint32_t v = s + d * inv / 255;
        out |= std::min<uint32_t>(v, 255) << shift;
    }
    return out;
}

bool InEllipse(const RECT& e, double x, double y) {
    double rx = (e.right - e.left) / 2.0, ry = (e.bottom - e.top) / 2.0;
    if (rx <= 0 || ry <= 0)
        return false;
    double cx = e.left + rx, cy = e.top + ry;
    double dx = (x - cx) / rx, dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
}

// The pixels the operation may touch: rc within the bitmap and the DC's clip.
bool Bounds(DcObject* dc, const RECT& rc, RECT* out) {
    if (dc == nullptr || dc->selected == nullptr)
        return false;
    RECT limit{0, 0, dc->selected->width, dc->selected->height};
    if (!dc->clips.empty())
        IntersectRectUI(&limit, limit, dc->clips.back());
    return IntersectRectUI(out, rc, limit);
}

}  // namespace

BitmapObject* AsBitmap(HGDIOBJ object) {
    HandleRegistry& registry = Handles();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.bitmaps.count(object) ? static_cast<BitmapObject*>(object) : nullptr;
}

DcObject* AsDc(HDC dc) {
    HandleRegistry& registry = Handles();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.dcs.count(dc) ? reinterpret_cast<DcObject*>(dc) : nullptr;
}

HBITMAP NewBitmap(int width, int height) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide)
        return nullptr;
    auto* bitmap = new BitmapObject();
    bitmap->width = width;
    bitmap->height = height;
    bitmap->pixels.assign(static_cast<size_t>(width) * height, 0);
    HandleRegistry& registry = Handles();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.bitmaps.insert(bitmap);
    return reinterpret_cast<HBITMAP>(bitmap);
}

namespace {

HDC RegisterDc(DcObject* dc) {
    HandleRegistry& registry = Handles();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.dcs.insert(dc);
    return reinterpret_cast<HDC>(dc);
}

void DeleteBitmapObject(BitmapObject* bitmap) {
    {
        HandleRegistry& registry = Handles();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.bitmaps.erase(bitmap);
    }
    delete bitmap;
}

void DeleteDcObject(DcObject* dc) {
    {
        HandleRegistry& registry = Handles();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.dcs.erase(dc);
    }
    if (dc->selected != nullptr)
        --dc->selected->selectedIn;
    if (dc->stock != nullptr) {
        if (dc->stock->selectedIn > 0 && dc->stock != dc->selected)
            --dc->stock->selectedIn;
        DeleteBitmapObject(dc->stock);
    }
    delete dc;
}

}  // namespace

HDC NewWindowDc(int width, int height) {
    HBITMAP bitmap = NewBitmap(std::max(width, 1), std::max(height, 1));
    auto* dc = new DcObject();
    dc->stock = AsBitmap(bitmap);
    dc->selected = dc->stock;
    dc->selected->selectedIn = 1;
    return RegisterDc(dc);
}

void ResizeDc(HDC hdc, int width, int height) {
    DcObject* dc = AsDc(hdc);
    if (dc == nullptr || dc->stock == nullptr)
        return;
    width = std::clamp(width, 1, kMaxSide);
    height = std::clamp(height, 1, kMaxSide);
    if (dc->stock->width == width && dc->stock->height == height)
        return;
    dc->stock->width = width;
    dc->stock->height = height;
    dc->stock->pixels.assign(static_cast<size_t>(width) * height, 0);
}

void DeleteWindowDc(HDC hdc) {
    if (DcObject* dc = AsDc(hdc))
        DeleteDcObject(dc);
}

void PushClip(HDC hdc, const RECT& rc) {
    DcObject* dc = AsDc(hdc);
    if (dc == nullptr)
        return;
    RECT clip = rc;
    if (!dc->clips.empty())
        IntersectRectUI(&clip, rc, dc->clips.back());
    dc->clips.push_back(clip);
}

void PopClip(HDC hdc) {
    DcObject* dc = AsDc(hdc);
    if (dc != nullptr && !dc->clips.empty())
        dc->clips.pop_back();
}

RECT CurrentClip(HDC hdc) {
    DcObject* dc = AsDc(hdc);
    if (dc == nullptr || dc->selected == nullptr)
        return RECT{};
    RECT limit{0, 0, dc->selected->width, dc->selected->height};
    if (!dc->clips.empty())
        IntersectRectUI(&limit, limit, dc->clips.back());
    return limit;
}

void RasterFill(HDC hdc, const RECT& rc, DWORD argb, const RECT* ellipse) {
    DcObject* dc = AsDc(hdc);
    RECT area;
    if (!Bounds(dc, rc, &area))
        return;
    const uint32_t src = Premultiply(argb);
    BitmapObject* bitmap = dc->selected;
    for (LONG y = area.top; y < area.bottom; ++y) {
        for (LONG x = area.left; x < area.right; ++x) {
            if (ellipse != nullptr && !InEllipse(*ellipse, x + 0.5, y + 0.5))
                continue;
            uint32_t& dst = bitmap->pixels[static_cast<size_t>(y) * bitmap->width + x];
            dst = Over(dst, src, 255);
        }
    }
}

void RasterBlit(HDC hdc, const RECT& dest, const uint32_t* src, int srcWidth, int srcHeight,
                const RECT& source, BYTE alpha, bool blend, const RECT* ellipse) {
    DcObject* dc = AsDc(hdc);
    RECT area;
    if (src == nullptr || !Bounds(dc, dest, &area))
        return;
    const LONG dw = dest.right - dest.left, dh = dest.bottom - dest.top;
    const LONG sw = source.right - source.left, sh = source.bottom - source.top;
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0)
        return;
    BitmapObject* bitmap = dc->selected;
    for (LONG y = area.top; y < area.bottom; ++y) {
        LONG sy = source.top + (y - dest.top) * sh / dh;
        if (sy < 0 || sy >= srcHeight)
            continue;
        for (LONG x = area.left; x < area.right; ++x) {
            if (ellipse != nullptr && !InEllipse(*ellipse, x + 0.5, y + 0.5))
                continue;
            LONG sx = source.left + (x - dest.left) * sw / dw;
            if (sx < 0 || sx >= srcWidth)
                continue;
            uint32_t pixel = src[static_cast<size_t>(sy) * srcWidth + sx];
            uint32_t& dst = bitmap->pixels[static_cast<size_t>(y) * bitmap->width + x];
            dst = blend ? Over(dst, pixel, alpha) : pixel;
        }
    }
}

void RasterPie(HDC hdc, const RECT& bounds, float start, float sweep, DWORD argb,
               const RECT* ellipse) {
    DcObject* dc = AsDc(hdc);
    RECT area;
    if (!Bounds(dc, bounds, &area) || sweep == 0)
        return;
    const uint32_t src = Premultiply(argb);
    const double cx = (bounds.left + bounds.right) / 2.0, cy = (bounds.top + bounds.bottom) / 2.0;
    // Angles grow clockwise on screen (y down); a negative sweep runs the other way.
    double from = start, to = start + sweep;
    if (from > to)
        std::swap(from, to);
    const bool full = std::fabs(sweep) >= 360.0;
    BitmapObject* bitmap = dc->selected;
    for (LONG y = area.top; y < area.bottom; ++y) {
        for (LONG x = area.left; x < area.right; ++x) {
            double px = x + 0.5, py = y + 0.5;
            if (!InEllipse(bounds, px, py))
                continue;
            if (ellipse != nullptr && !InEllipse(*ellipse, px, py))
                continue;
            if (!full) {
                double angle = std::atan2(py - cy, px - cx) * 180.0 / M_PI;
                double a = angle;
                while (a < from)
                    a += 360.0;
                while (a - 360.0 >= from)
                    a -= 360.0;
                if (a > to)
                    continue;
            }
            uint32_t& dst = bitmap->pixels[static_cast<size_t>(y) * bitmap->width + x];
            dst = Over(dst, src, 255);
        }
    }
}

void RasterEllipseOutline(HDC hdc, const RECT& bounds, DWORD argb, const RECT* ellipse) {
    DcObject* dc = AsDc(hdc);
    RECT area;
    RECT grown{bounds.left, bounds.top, bounds.right + 1, bounds.bottom + 1};
    if (!Bounds(dc, grown, &area))
        return;
    const uint32_t src = Premultiply(argb);
    const RECT inner{bounds.left + 1, bounds.top + 1, bounds.right - 1, bounds.bottom - 1};
    BitmapObject* bitmap = dc->selected;
    for (LONG y = area.top; y < area.bottom; ++y) {
        for (LONG x = area.left; x < area.right; ++x) {
            double px = x + 0.5, py = y + 0.5;
            if (!InEllipse(grown, px, py) || InEllipse(inner, px, py))
                continue;
            if (ellipse != nullptr && !InEllipse(*ellipse, px, py))
                continue;
            uint32_t& dst = bitmap->pixels[static_cast<size_t>(y) * bitmap->width + x];
            dst = Over(dst, src, 255);
        }
    }
}

void Record(HDC hdc, DrawOp op) {
    DcObject* dc = AsDc(hdc);
    if (dc == nullptr)
        return;
    if (!op.ellipseClip)
        op.clip = CurrentClip(hdc);
    dc->ops.push_back(std::move(op));
}

}  // namespace uikit::internal

using uikit::internal::AsBitmap;
using uikit::internal::AsDc;
using uikit::internal::BitmapObject;
using uikit::internal::DcObject;

namespace uikit {

const std::vector<DrawOp>& GetDisplayList(HDC dc) {
    static const std::vector<DrawOp> kEmpty;
    DcObject* object = AsDc(dc);
    return object != nullptr ? object->ops : kEmpty;
}

void ClearDisplayList(HDC dc) {
    if (DcObject* object = AsDc(dc))
        object->ops.clear();
}

const uint32_t* GetCanvasPixelsForTesting(HDC dc, int* width, int* height) {
    DcObject* object = AsDc(dc);
    if (object == nullptr || object->selected == nullptr)
        return nullptr;
    *width = object->selected->width;
    *height = object->selected->height;
    return object->selected->pixels.data();
}

DWORD GetPixelARGB(HDC dc, int x, int y) {
    DcObject* object = AsDc(dc);
    if (object == nullptr || object->selected == nullptr)
        return 0;
    BitmapObject* bitmap = object->selected;
    if (x < 0 || y < 0 || x >= bitmap->width || y >= bitmap->height)
        return 0;
    uint32_t p = bitmap->pixels[static_cast<size_t>(y) * bitmap->width + x];
    uint32_t a = p >> 24;
    if (a == 0)
        return 0;
    uint32_t r = ((p >> 16) & 0xFF) * 255 / a, g = ((p >> 8) & 0xFF) * 255 / a,
             b = (p & 0xFF) * 255 / a;
    return (a << 24) | (std::min<uint32_t>(r, 255) << 16) | (std::min<uint32_t>(g, 255) << 8) |
           std::min<uint32_t>(b, 255);
}

}  // namespace uikit

HDC CreateCompatibleDC(HDC dc) {
    if (dc != nullptr && AsDc(dc) == nullptr)
        return nullptr;
    auto* object = new DcObject();
    object->stock = AsBitmap(uikit::internal::NewBitmap(1, 1));
    object->selected = object->stock;
    object->selected->selectedIn = 1;
    object->memory = true;
    return uikit::internal::RegisterDc(object);
}

BOOL DeleteDC(HDC dc) {
    DcObject* object = AsDc(dc);
    if (object == nullptr || !object->memory)
        return FALSE;
    uikit::internal::DeleteDcObject(object);
    return TRUE;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    if (dc != nullptr && AsDc(dc) == nullptr)
        return nullptr;
    return uikit::internal::NewBitmap(width, height);
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT /*usage*/, void** bits,
                         HANDLE /*section*/, DWORD /*offset*/) {
    if (bits != nullptr)
        *bits = nullptr;
    if (info == nullptr || info->bmiHeader.biBitCount != 32 ||
        (dc != nullptr && AsDc(dc) == nullptr))
        return nullptr;
    const LONG height = info->bmiHeader.biHeight;
    HBITMAP bitmap =
        uikit::internal::NewBitmap(info->bmiHeader.biWidth, height < 0 ? -height : height);
    if (bitmap != nullptr && bits != nullptr)
        *bits = AsBitmap(bitmap)->pixels.data();
    return bitmap;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    DcObject* target = AsDc(dc);
    BitmapObject* bitmap = AsBitmap(object);
    if (target == nullptr || bitmap == nullptr || !target->memory)
        return nullptr;
    BitmapObject* previous = target->selected;
    if (previous != nullptr)
        --previous->selectedIn;
    target->selected = bitmap;
    ++bitmap->selectedIn;
    return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
    BitmapObject* bitmap = AsBitmap(object);
    if (bitmap == nullptr || bitmap->selectedIn > 0)
        return FALSE;
    uikit::internal::DeleteBitmapObject(bitmap);
    return TRUE;
}

int GetObjectW(HGDIOBJ object, int size, void* out) {
    BitmapObject* bitmap = AsBitmap(object);
    if (bitmap == nullptr || out == nullptr || size < static_cast<int>(sizeof(BITMAP)))
        return 0;
    BITMAP* bm = static_cast<BITMAP*>(out);
    *bm = BITMAP{};
    bm->bmWidth = bitmap->width;
    bm->bmHeight = bitmap->height;
    bm->bmWidthBytes = bitmap->width * 4;
    bm->bmPlanes = 1;
    bm->bmBitsPixel = 32;
    bm->bmBits = bitmap->pixels.data();
    return static_cast<int>(sizeof(BITMAP));
}

namespace {

// Copies the source pixels first: source and destination may be the same bitmap.
std::vector<uint32_t> SourcePixels(DcObject* src, int* width, int* height) {
    *width = src->selected->width;
    *height = src->selected->height;
    return src->selected->pixels;
}

}  // namespace

int GetClipBox(HDC hdc, RECT* rect) {
    if (rect == nullptr || uikit::internal::AsDc(hdc) == nullptr)
        return RGN_ERROR;
    *rect = uikit::internal::CurrentClip(hdc);
    if (rect->right <= rect->left || rect->bottom <= rect->top) {
        *rect = RECT{};
        return NULLREGION;
    }
    return SIMPLEREGION;
}

BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
    DcObject* target = AsDc(dst);
    DcObject* source = AsDc(src);
    if (target == nullptr || source == nullptr || source->selected == nullptr || rop != SRCCOPY)
        return FALSE;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels = SourcePixels(source, &width, &height);
    RECT dest{x, y, x + cx, y + cy};
    uikit::internal::RasterBlit(dst, dest, pixels.data(), width, height,
                                RECT{x1, y1, x1 + cx, y1 + cy}, 255, false);
    uikit::DrawOp op;
    op.kind = uikit::DrawOp::kBlit;
    op.rect = dest;
    uikit::internal::Record(dst, op);
    return TRUE;
}

BOOL AlphaBlend(HDC dst, int xDst, int yDst, int wDst, int hDst, HDC src, int xSrc, int ySrc,
                int wSrc, int hSrc, BLENDFUNCTION blend) {
    DcObject* target = AsDc(dst);
    DcObject* source = AsDc(src);
    if (target == nullptr || source == nullptr || source->selected == nullptr ||
        blend.BlendOp != AC_SRC_OVER || wDst < 0 || hDst < 0 || wSrc < 0 || hSrc < 0)
        return FALSE;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels = SourcePixels(source, &width, &height);
    if ((blend.AlphaFormat & AC_SRC_ALPHA) == 0) {
        // Without per-pixel alpha the source counts as opaque.
        for (uint32_t& p : pixels)
            p |= 0xFF000000;
    }
    RECT dest{xDst, yDst, xDst + wDst, yDst + hDst};
    uikit::internal::RasterBlit(dst, dest, pixels.data(), width, height,
                                RECT{xSrc, ySrc, xSrc + wSrc, ySrc + hSrc},
                                blend.SourceConstantAlpha, true);
    uikit::DrawOp op;
    op.kind = uikit::DrawOp::kBlit;
    op.rect = dest;
    op.alpha = blend.SourceConstantAlpha;
    uikit::internal::Record(dst, op);
    return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL /*erase*/) {
    uikit::CPaintManagerUI* manager = uikit::CPaintManagerUI::GetPaintManager(hwnd);
    if (manager == nullptr)
        return IsWindow(hwnd);
    if (rect != nullptr)
        manager->Invalidate(*rect);
    else
        manager->Invalidate();
    return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
    uikit::CPaintManagerUI* manager = uikit::CPaintManagerUI::GetPaintManager(hwnd);
    if (manager == nullptr)
        return IsWindow(hwnd);
    if (manager->IsInvalid())
        SendMessageW(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT* rect, void* /*region*/, UINT flags) {
    if (!IsWindow(hwnd))
        return FALSE;
    if (flags & RDW_INVALIDATE)
        InvalidateRect(hwnd, rect, FALSE);
    if (flags & RDW_UPDATENOW)
        UpdateWindow(hwnd);
    return TRUE;
}
