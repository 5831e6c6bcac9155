// The kit's drawing: decoded images, image strings ("file='a.png' corner='2,2,2,2'"), the render
// engine the controls paint with, and the display list a DC records so that tests can check what
// a control drew. The engine's functions run on the thread that owns the DC; images returned by
// LoadImage belong to the caller (FreeImage), images of a paint manager's cache to the manager.
#pragma once

#include <string>
#include <vector>

#include "uikit/gdi.h"

namespace uikit {

class CPaintManagerUI;
class CControlUI;

// A decoded image: a 32-bit bitmap (premultiplied BGRA, top-down) and its size.
struct TImageInfo {
    HBITMAP hBitmap = nullptr;
    LPBYTE pBits = nullptr;  // the bitmap's pixels
    int nX = 0;
    int nY = 0;
    bool bAlpha = false;  // some pixel is not opaque
    std::wstring sResType;
    DWORD dwMask = 0;
};

// One entry of a DC's display list. Rectangles are in the DC's coordinates.
struct DrawOp {
    enum Kind {
        kFill,     // rect filled with color (ARGB)
        kImage,    // image string drawn: image = the file, rect = destination, text = the string
        kBlit,     // BitBlt / AlphaBlend / GDI+ DrawImage: rect = destination, alpha = constant
        kText,     // text drawn into rect with color and style
        kBorder,   // rectangle outline of width `size`
        kPie,      // GDI+ FillPie: rect = ellipse bounds, start and sweep in degrees
        kEllipse,  // GDI+ DrawEllipse outline
    };
    Kind kind = kFill;
    RECT rect;
    DWORD color = 0;
    std::wstring image;
    std::wstring text;
    UINT style = 0;
    int size = 0;
    BYTE alpha = 255;
    float start = 0;
    float sweep = 0;
    bool ellipseClip = false;  // drawn through an elliptic clip
    RECT clip;                 // the clip rectangle in force (the ellipse's bounds when elliptic)
    int frame = 0;             // frame of an animated image
};

// What a DC recorded since it was created or last cleared. Owner of the DC.
const std::vector<DrawOp>& GetDisplayList(HDC dc);
void ClearDisplayList(HDC dc);
// A pixel of the DC's selected bitmap as non-premultiplied ARGB (0 outside the bitmap).
DWORD GetPixelARGB(HDC dc, int x, int y);
// The DC's selected bitmap as it is (premultiplied BGRA, rows top-down, width * 4 bytes apart);
// null for a bad DC. Valid until the next paint or resize of the DC. Tests only.
const uint32_t* GetCanvasPixelsForTesting(HDC dc, int* width, int* height);

// The parts of an image string; an image string without "=" is a bare file name.
struct TDrawInfo {
    std::wstring sImageName;  // "file" (or "res")
    std::wstring sResType;
    RECT rcDest;    // "dest", relative to the item; empty = the whole item
    RECT rcSource;  // "source"; empty = the whole image
    RECT rcCorner;  // "corner": the borders kept unscaled
    DWORD dwMask = 0;
    BYTE uFade = 255;
    bool bHole = false;
    bool bTiledX = false;
    bool bTiledY = false;
    bool bHasDest = false;
    bool bHasSource = false;
};

// Parses an image string; false when it names no file.
bool ParseImageString(const std::wstring& image, TDrawInfo* info);

class CRenderEngine {
public:
    // Decodes an image (PNG, JPEG, BMP, GIF's first frame) named by `bitmap`: a path on disk
    // when it is absolute and exists, else a file of the skin (zip archive or resource folder).
    // Null when it cannot be read or decoded. The caller frees it with FreeImage.
    static TImageInfo* LoadImage(const std::wstring& bitmap, LPCWSTR type = nullptr,
                                 DWORD mask = 0);
    // Deletes the bitmap and, with bDelete, the record.
    static void FreeImage(TImageInfo* bitmap, bool bDelete = true);

    // Fills rc with an ARGB colour (alpha blended).
    static void DrawColor(HDC hDC, const RECT& rc, DWORD color);
    // Draws an image string over rcItem (dest, source and fade applied; with corner the borders
    // keep their size and only the edges and the middle stretch, hole leaving the middle out);
    // images come from the manager's cache. False when the image is missing.
    static bool DrawImageString(HDC hDC, CPaintManagerUI* pManager, const RECT& rcItem,
                                const RECT& rcPaint, const std::wstring& image,
                                const std::wstring& modify = L"");
    static void DrawRect(HDC hDC, const RECT& rc, int nSize, DWORD dwPenColor);
    // Text drawn with the font's real glyphs (fontconfig faces, CJK included) into rc, and
    // recorded. With DT_CALCRECT nothing is drawn: rc's right and bottom are set to the size
    // the text takes (wrapped at rc's width with DT_WORDBREAK).
    static void DrawText(HDC hDC, CPaintManagerUI* pManager, RECT& rc, const std::wstring& text,
                         DWORD dwTextColor, int iFont, UINT uStyle);
    // Text with markup as showhtml labels hold it: "<c #AARRGGBB>" or "<c #RRGGBB>" ... "</c>"
    // colours a run, always opaque (AA is not read: texts write it as 00); runs nest. Any other
    // text, unknown tags included, is drawn as it is. Each run is recorded as its own text at
    // its place on the line.
    static void DrawHtmlText(HDC hDC, CPaintManagerUI* pManager, RECT& rc,
                             const std::wstring& text, DWORD dwTextColor, int iFont, UINT uStyle);
    // The runs of such a text with their colours, markup removed.
    static std::vector<std::pair<std::wstring, DWORD>> ParseHtmlRuns(const std::wstring& text,
                                                                     DWORD dwTextColor);
    // The size in pixels the text takes on one line (several for "\n") in the font, as the
    // font's shaping measures it.
    static SIZE GetTextSize(HDC hDC, CPaintManagerUI* pManager, const std::wstring& text, int iFont,
                            UINT uStyle);
    // A 32-bit bitmap of rc's size showing the control painted at rc's origin; null when the
    // rectangle is empty. The caller deletes it.
    static HBITMAP GenerateBitmap(CPaintManagerUI* pManager, CControlUI* pControl, RECT rc,
                                  DWORD dwFilterColor = 0);
};

}  // namespace uikit
