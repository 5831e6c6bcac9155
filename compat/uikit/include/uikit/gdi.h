// The GDI subset the client draws with, over the kit's headless canvas: device contexts,
// 32-bit bitmaps, BitBlt and AlphaBlend, window invalidation. Owner thread of the DC's window for
// window DCs; memory DCs and bitmaps belong to whoever created them and must be deleted by them.
//
// A DC is a canvas: it records what was drawn in a display list (uikit/render.h) and rasterises
// rectangles, blits, clips and pies into the 32-bit pixels of the bitmap selected into it. Pixels
// are premultiplied BGRA, rows top-down whatever the sign of a DIB header's height.
#pragma once

#include "win32/types.h"
#include "win32/window.h"

struct HDC__;
using HDC = HDC__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
using HGDIOBJ = void*;
using LPBYTE = BYTE*;
using COLORREF = DWORD;
using SHORT = int16_t;

struct BITMAP {
    LONG bmType = 0;
    LONG bmWidth = 0;
    LONG bmHeight = 0;
    LONG bmWidthBytes = 0;
    WORD bmPlanes = 0;
    WORD bmBitsPixel = 0;
    LPVOID bmBits = nullptr;
};

struct BITMAPINFOHEADER {
    DWORD biSize = sizeof(BITMAPINFOHEADER);
    LONG biWidth = 0;
    LONG biHeight = 0;  // negative: top-down (rows are always top-down here)
    WORD biPlanes = 1;
    WORD biBitCount = 32;
    DWORD biCompression = 0;
    DWORD biSizeImage = 0;
    LONG biXPelsPerMeter = 0;
    LONG biYPelsPerMeter = 0;
    DWORD biClrUsed = 0;
    DWORD biClrImportant = 0;
};

struct RGBQUAD {
    BYTE rgbBlue = 0;
    BYTE rgbGreen = 0;
    BYTE rgbRed = 0;
    BYTE rgbReserved = 0;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

struct BLENDFUNCTION {
    BYTE BlendOp = 0;
    BYTE BlendFlags = 0;
    BYTE SourceConstantAlpha = 255;
    BYTE AlphaFormat = 0;
};

inline constexpr BYTE AC_SRC_OVER = 0x00;
inline constexpr BYTE AC_SRC_ALPHA = 0x01;
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD BI_RGB = 0;
inline constexpr UINT DIB_RGB_COLORS = 0;

// DrawText's format bits, as the kit's text styles use them.
inline constexpr UINT DT_TOP = 0x0000;
inline constexpr UINT DT_LEFT = 0x0000;
inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_VCENTER = 0x0004;
inline constexpr UINT DT_BOTTOM = 0x0008;
inline constexpr UINT DT_WORDBREAK = 0x0010;
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_CALCRECT = 0x0400;
inline constexpr UINT DT_NOPREFIX = 0x0800;
inline constexpr UINT DT_END_ELLIPSIS = 0x8000;

// GetClipBox's region kinds.
inline constexpr int RGN_ERROR = 0;
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;

// RedrawWindow's flags.
inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr UINT RDW_UPDATENOW = 0x0100;

inline constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
           (static_cast<COLORREF>(b) << 16);
}

// A memory DC with a 1 x 1 bitmap selected (as on Windows), or null for an invalid dc argument
// other than null. Any thread; the caller deletes it with DeleteDC.
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);

// A 32-bit bitmap of the size, cleared to transparent black; null for sizes below 1 or above
// 16384. The caller deletes it with DeleteObject.
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// The same from a 32-bit header; *bits (when not null) receives the pixels. Other bit counts
// give null.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);

// Selects a bitmap into a memory DC and returns the one it replaces; null for anything that is
// not a live bitmap or a DC that is not a memory DC.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
// Deletes a bitmap (FALSE for anything else, or one still selected into a DC).
BOOL DeleteObject(HGDIOBJ object);
// Fills a BITMAP for a bitmap; returns the bytes written, 0 for a bad handle or size.
int GetObjectW(HGDIOBJ object, int size, void* out);

// Copies pixels (SRCCOPY only). FALSE for bad DCs or other raster operations.
BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop);
// Blends the source rectangle (scaled to the destination's) over the destination: source-over
// with the constant alpha, and the source's premultiplied alpha with AC_SRC_ALPHA.
BOOL AlphaBlend(HDC dst, int xDst, int yDst, int wDst, int hDst, HDC src, int xSrc, int ySrc,
                int wSrc, int hSrc, BLENDFUNCTION blend);

// Window invalidation: a kit window repaints its paint DC on WM_PAINT; InvalidateRect marks it,
// UpdateWindow and RedrawWindow with RDW_UPDATENOW send WM_PAINT at once. Window's owner thread.
// The smallest rectangle around what may be drawn on the DC now: its bitmap within the clip in
// force (a container's, while its children paint). NULLREGION with an empty rectangle when nothing
// can be drawn; RGN_ERROR for a handle that is not a DC or a null rect.
int GetClipBox(HDC dc, RECT* rect);

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL UpdateWindow(HWND hwnd);
BOOL RedrawWindow(HWND hwnd, const RECT* rect, void* region, UINT flags);
