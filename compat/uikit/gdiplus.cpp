// The GDI+ subset over the kit's canvas.
#include "uikit/gdiplus.h"

#include <cmath>
#include <cstring>

#include "internal.h"
#include "uikit/ui_base.h"

namespace Gdiplus {

namespace {

RECT ToRect(REAL x, REAL y, REAL w, REAL h) {
    return RECT{static_cast<LONG>(std::lround(x)), static_cast<LONG>(std::lround(y)),
                static_cast<LONG>(std::lround(x + w)), static_cast<LONG>(std::lround(y + h))};
}

}  // namespace

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* /*input*/, void* /*output*/) {
    if (token != nullptr)
        *token = 1;
    return Ok;
}

void GdiplusShutdown(ULONG_PTR /*token*/) {}

Status SolidBrush::GetColor(Color* color) const {
    if (color == nullptr)
        return InvalidParameter;
    *color = m_color;
    return Ok;
}

Status GraphicsPath::AddEllipse(int x, int y, int width, int height) {
    return AddEllipse(static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                      static_cast<REAL>(height));
}

Status GraphicsPath::AddEllipse(REAL x, REAL y, REAL width, REAL height) {
    if (width < 0 || height < 0)
        return InvalidParameter;
    m_ellipse = ToRect(x, y, width, height);
    m_hasEllipse = true;
    return Ok;
}

Status GraphicsPath::AddEllipse(const Rect& rect) {
    return AddEllipse(rect.X, rect.Y, rect.Width, rect.Height);
}

// ---- Image

Image::Image(const WCHAR* filename, BOOL /*useEmbeddedColorManagement*/) {
    if (filename == nullptr) {
        m_status = InvalidParameter;
        return;
    }
    m_name = filename;
    std::string bytes;
    if (!uikit::internal::ReadDiskFile(m_name, &bytes)) {
        m_status = FileNotFound;
        return;
    }
    m_info = uikit::internal::DecodeImage(bytes, 0);
    m_status = m_info != nullptr ? Ok : UnknownImageFormat;
}

Image::~Image() {
    uikit::CRenderEngine::FreeImage(m_info);
}

Image* Image::FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement) {
    return new Image(filename, useEmbeddedColorManagement);
}

Status Image::GetLastStatus() const {
    return m_status;
}

UINT Image::GetWidth() const {
    return m_info != nullptr ? static_cast<UINT>(m_info->nX) : 0;
}

UINT Image::GetHeight() const {
    return m_info != nullptr ? static_cast<UINT>(m_info->nY) : 0;
}

const uikit::TImageInfo* Image::GetImageInfo() const {
    return m_info;
}

const std::wstring& Image::GetSourceName() const {
    return m_name;
}

Bitmap::Bitmap(const WCHAR* filename, BOOL useEmbeddedColorManagement)
    : Image(filename, useEmbeddedColorManagement) {}

Bitmap::Bitmap(HBITMAP hbm, HPALETTE /*hpal*/) {
    uikit::internal::BitmapObject* source = uikit::internal::AsBitmap(hbm);
    if (source == nullptr) {
        m_status = InvalidParameter;
        return;
    }
    m_info = uikit::internal::MakeImage(source->pixels.data(), source->width, source->height);
    m_status = m_info != nullptr ? Ok : OutOfMemory;
}

Bitmap* Bitmap::FromHBITMAP(HBITMAP hbm, HPALETTE hpal) {
    return new Bitmap(hbm, hpal);
}

Bitmap* Bitmap::FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement) {
    return new Bitmap(filename, useEmbeddedColorManagement);
}

// ---- Graphics

Graphics::Graphics(HDC hdc) : m_hdc(hdc) {
    if (uikit::internal::AsDc(hdc) == nullptr)
        m_status = InvalidParameter;
}

Graphics::~Graphics() = default;

Graphics* Graphics::FromHDC(HDC hdc) {
    return new Graphics(hdc);
}

Status Graphics::SetSmoothingMode(SmoothingMode mode) {
    m_smoothing = mode;
    return Ok;
}

SmoothingMode Graphics::GetSmoothingMode() const {
    return m_smoothing;
}

Status Graphics::SetClip(const GraphicsPath* path, CombineMode mode) {
    if (path == nullptr || !path->HasEllipse())
        return m_status = InvalidParameter;
    if (mode == CombineModeReplace || !m_hasClipEllipse) {
        m_clipEllipse = path->GetEllipse();
        m_hasClipEllipse = true;
        if (mode == CombineModeReplace)
            m_hasClipRect = false;
        return m_status = Ok;
    }
    return m_status = NotImplemented;
}

Status Graphics::SetClip(const Rect& rect, CombineMode mode) {
    RECT rc{rect.X, rect.Y, rect.X + rect.Width, rect.Y + rect.Height};
    if (mode == CombineModeReplace) {
        m_clipRect = rc;
        m_hasClipRect = true;
        m_hasClipEllipse = false;
    } else if (m_hasClipRect) {
        uikit::IntersectRectUI(&m_clipRect, m_clipRect, rc);
    } else {
        m_clipRect = rc;
        m_hasClipRect = true;
    }
    return m_status = Ok;
}

Status Graphics::SetClip(const RectF& rect, CombineMode mode) {
    RECT rc = ToRect(rect.X, rect.Y, rect.Width, rect.Height);
    return SetClip(Rect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top), mode);
}

Status Graphics::ResetClip() {
    m_hasClipRect = false;
    m_hasClipEllipse = false;
    return m_status = Ok;
}

// Every drawing call runs with the graphics' clip rectangle pushed on the DC and its ellipse
// passed to the rasteriser; the display list records the clip that was in force.
#define UIKIT_GDIPLUS_DRAW(body)                                           \
    do {                                                                   \
        if (uikit::internal::AsDc(m_hdc) == nullptr)                       \
            return m_status = InvalidParameter;                            \
        if (m_hasClipRect)                                                 \
            uikit::internal::PushClip(m_hdc, m_clipRect);                  \
        const RECT* ellipse = m_hasClipEllipse ? &m_clipEllipse : nullptr; \
        body;                                                              \
        if (m_hasClipRect)                                                 \
            uikit::internal::PopClip(m_hdc);                               \
        return m_status = Ok;                                              \
    } while (false)

namespace {

uikit::DrawOp MakeOp(uikit::DrawOp::Kind kind, const RECT& rect, const RECT* ellipse) {
    uikit::DrawOp op;
    op.kind = kind;
    op.rect = rect;
    if (ellipse != nullptr) {
        op.ellipseClip = true;
        op.clip = *ellipse;
    }
    return op;
}

}  // namespace

Status Graphics::FillRectangle(const Brush* brush, int x, int y, int width, int height) {
    if (brush == nullptr)
        return m_status = InvalidParameter;
    RECT rc{x, y, x + width, y + height};
    UIKIT_GDIPLUS_DRAW({
        uikit::internal::RasterFill(m_hdc, rc, brush->GetColorValue(), ellipse);
        uikit::DrawOp op = MakeOp(uikit::DrawOp::kFill, rc, ellipse);
        op.color = brush->GetColorValue();
        uikit::internal::Record(m_hdc, op);
    });
}

Status Graphics::FillEllipse(const Brush* brush, int x, int y, int width, int height) {
    return FillPie(brush, x, y, width, height, 0.0f, 360.0f);
}

Status Graphics::FillPie(const Brush* brush, int x, int y, int width, int height, REAL startAngle,
                         REAL sweepAngle) {
    return FillPie(brush, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                   static_cast<REAL>(height), startAngle, sweepAngle);
}

Status Graphics::FillPie(const Brush* brush, REAL x, REAL y, REAL width, REAL height,
                         REAL startAngle, REAL sweepAngle) {
    if (brush == nullptr || width < 0 || height < 0)
        return m_status = InvalidParameter;
    RECT bounds = ToRect(x, y, width, height);
    UIKIT_GDIPLUS_DRAW({
        uikit::internal::RasterPie(m_hdc, bounds, startAngle, sweepAngle, brush->GetColorValue(),
                                   ellipse);
        uikit::DrawOp op = MakeOp(uikit::DrawOp::kPie, bounds, ellipse);
        op.color = brush->GetColorValue();
        op.start = startAngle;
        op.sweep = sweepAngle;
        uikit::internal::Record(m_hdc, op);
    });
}

Status Graphics::DrawEllipse(const Pen* pen, int x, int y, int width, int height) {
    return DrawEllipse(pen, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                       static_cast<REAL>(height));
}

Status Graphics::DrawEllipse(const Pen* pen, REAL x, REAL y, REAL width, REAL height) {
    if (pen == nullptr || width < 0 || height < 0)
        return m_status = InvalidParameter;
    RECT bounds = ToRect(x, y, width, height);
    UIKIT_GDIPLUS_DRAW({
        uikit::internal::RasterEllipseOutline(m_hdc, bounds, pen->GetColorValue(), ellipse);
        uikit::DrawOp op = MakeOp(uikit::DrawOp::kEllipse, bounds, ellipse);
        op.color = pen->GetColorValue();
        op.size = static_cast<int>(std::lround(pen->GetWidth()));
        uikit::internal::Record(m_hdc, op);
    });
}

Status Graphics::DrawImage(const Image* image, int x, int y, int width, int height) {
    return DrawImage(image, static_cast<REAL>(x), static_cast<REAL>(y), static_cast<REAL>(width),
                     static_cast<REAL>(height));
}

Status Graphics::DrawImage(const Image* image, REAL x, REAL y, REAL width, REAL height) {
    if (image == nullptr || image->GetImageInfo() == nullptr)
        return m_status = InvalidParameter;
    const uikit::TImageInfo* info = image->GetImageInfo();
    uikit::internal::BitmapObject* bitmap = uikit::internal::AsBitmap(info->hBitmap);
    if (bitmap == nullptr)
        return m_status = InvalidParameter;
    RECT dest = ToRect(x, y, width, height);
    UIKIT_GDIPLUS_DRAW({
        uikit::internal::RasterBlit(m_hdc, dest, bitmap->pixels.data(), bitmap->width,
                                    bitmap->height, RECT{0, 0, bitmap->width, bitmap->height}, 255,
                                    true, ellipse);
        uikit::DrawOp op = MakeOp(uikit::DrawOp::kBlit, dest, ellipse);
        op.image = image->GetSourceName();
        uikit::internal::Record(m_hdc, op);
    });
}

Status Graphics::GetLastStatus() const {
    return m_status;
}

}  // namespace Gdiplus
