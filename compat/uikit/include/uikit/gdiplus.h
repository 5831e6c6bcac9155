// The GDI+ subset the client's controls draw with (namespace Gdiplus): graphics over a kit DC,
// solid brushes, pens, elliptic clip paths, pies, ellipses and images from files or bitmaps. It
// draws into the DC's canvas and display list (uikit/render.h). Objects belong to their creator's
// thread; a Graphics borrows its DC.
#pragma once

#include <memory>
#include <string>

#include "uikit/gdi.h"
#include "uikit/render.h"

namespace Gdiplus {

using REAL = float;
using ARGB = DWORD;
using GdiplusStartupInput = int;
using HPALETTE = void*;

enum Status {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    NotImplemented = 6,
    WrongState = 8,
    FileNotFound = 10,
    UnknownImageFormat = 13,
};

enum SmoothingMode {
    SmoothingModeDefault = 0,
    SmoothingModeHighSpeed = 1,
    SmoothingModeHighQuality = 2,
    SmoothingModeNone = 3,
    SmoothingModeAntiAlias = 4,
};

enum CombineMode {
    CombineModeReplace = 0,
    CombineModeIntersect = 1,
};

// Start-up and shut-down do nothing here; Startup always succeeds.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void* output);
void GdiplusShutdown(ULONG_PTR token);

class Color {
public:
    Color() = default;
    Color(BYTE r, BYTE g, BYTE b) : m_argb(MakeARGB(255, r, g, b)) {}
    Color(BYTE a, BYTE r, BYTE g, BYTE b) : m_argb(MakeARGB(a, r, g, b)) {}
    explicit Color(ARGB argb) : m_argb(argb) {}
    ARGB GetValue() const { return m_argb; }
    BYTE GetA() const { return static_cast<BYTE>(m_argb >> 24); }
    static ARGB MakeARGB(BYTE a, BYTE r, BYTE g, BYTE b) {
        return (static_cast<ARGB>(a) << 24) | (static_cast<ARGB>(r) << 16) |
               (static_cast<ARGB>(g) << 8) | b;
    }

private:
    ARGB m_argb = 0xFF000000;
};

struct Rect {
    Rect() = default;
    Rect(int x, int y, int w, int h) : X(x), Y(y), Width(w), Height(h) {}
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
};

struct RectF {
    RectF() = default;
    RectF(REAL x, REAL y, REAL w, REAL h) : X(x), Y(y), Width(w), Height(h) {}
    REAL X = 0;
    REAL Y = 0;
    REAL Width = 0;
    REAL Height = 0;
};

class Brush {
public:
    virtual ~Brush() = default;
    virtual ARGB GetColorValue() const = 0;
};

class SolidBrush : public Brush {
public:
    explicit SolidBrush(const Color& color) : m_color(color) {}
    ARGB GetColorValue() const override { return m_color.GetValue(); }
    Status GetColor(Color* color) const;

private:
    Color m_color;
};

class Pen {
public:
    explicit Pen(const Color& color, REAL width = 1.0f) : m_color(color), m_width(width) {}
    ARGB GetColorValue() const { return m_color.GetValue(); }
    REAL GetWidth() const { return m_width; }

private:
    Color m_color;
    REAL m_width;
};

// A path made of one ellipse (the only figure the client clips with).
class GraphicsPath {
public:
    Status AddEllipse(int x, int y, int width, int height);
    Status AddEllipse(REAL x, REAL y, REAL width, REAL height);
    Status AddEllipse(const Rect& rect);
    bool HasEllipse() const { return m_hasEllipse; }
    const RECT& GetEllipse() const { return m_ellipse; }

private:
    bool m_hasEllipse = false;
    RECT m_ellipse;
};

// A decoded picture. FromFile and the file constructor read a path on disk ("\" or "/");
// GetLastStatus tells whether decoding worked.
class Image {
public:
    explicit Image(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
    virtual ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    static Image* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
    Status GetLastStatus() const;
    UINT GetWidth() const;
    UINT GetHeight() const;
    // Internal: the pixels, or null.
    const uikit::TImageInfo* GetImageInfo() const;
    const std::wstring& GetSourceName() const;

protected:
    Image() = default;
    uikit::TImageInfo* m_info = nullptr;
    Status m_status = GenericError;
    std::wstring m_name;
};

class Bitmap : public Image {
public:
    explicit Bitmap(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
    // A copy of a 32-bit bitmap's pixels.
    Bitmap(HBITMAP hbm, HPALETTE hpal);
    static Bitmap* FromHBITMAP(HBITMAP hbm, HPALETTE hpal);
    static Bitmap* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
};

class Graphics {
public:
    explicit Graphics(HDC hdc);
    ~Graphics();
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;
    static Graphics* FromHDC(HDC hdc);

    Status SetSmoothingMode(SmoothingMode mode);
    SmoothingMode GetSmoothingMode() const;
    Status SetClip(const GraphicsPath* path, CombineMode mode = CombineModeReplace);
    Status SetClip(const Rect& rect, CombineMode mode = CombineModeReplace);
    Status SetClip(const RectF& rect, CombineMode mode = CombineModeReplace);
    Status ResetClip();

    Status FillRectangle(const Brush* brush, int x, int y, int width, int height);
    Status FillEllipse(const Brush* brush, int x, int y, int width, int height);
    // A sector of the ellipse bounded by the rectangle, clockwise from startAngle (degrees,
    // 0 = three o'clock) over sweepAngle.
    Status FillPie(const Brush* brush, int x, int y, int width, int height, REAL startAngle,
                   REAL sweepAngle);
    Status FillPie(const Brush* brush, REAL x, REAL y, REAL width, REAL height, REAL startAngle,
                   REAL sweepAngle);
    Status DrawEllipse(const Pen* pen, int x, int y, int width, int height);
    Status DrawEllipse(const Pen* pen, REAL x, REAL y, REAL width, REAL height);
    Status DrawImage(const Image* image, int x, int y, int width, int height);
    Status DrawImage(const Image* image, REAL x, REAL y, REAL width, REAL height);
    Status GetLastStatus() const;

private:
    HDC m_hdc;
    SmoothingMode m_smoothing = SmoothingModeDefault;
    bool m_hasClipRect = false;
    RECT m_clipRect;
    bool m_hasClipEllipse = false;
    RECT m_clipEllipse;
    Status m_status = Ok;
};

}  // namespace Gdiplus
