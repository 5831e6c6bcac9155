// Internal to compat/uikit: the owner-thread check, skin file access, text helpers and the
// canvas behind HDC/HBITMAP. Not part of the public headers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "threadcheck/owner_thread.h"
#include "uikit/gdi.h"
#include "uikit/render.h"

namespace uikit {
class CControlUI;
}

namespace uikit::internal {

// Orders and clamps a selection to a text of `length` characters.
inline void NormaliseSel(long length, long* start, long* end) {
    if (*end < 0 || *end > length)
        *end = length;
    *start = std::clamp(*start, 0L, length);
    if (*start > *end)
        std::swap(*start, *end);
}

// Skin files: from the open skin archive when there is one, else from the resource folder.
// Names accept "\" and "/" and compare without regard to ASCII case inside the archive.
bool ReadSkinFile(const std::wstring& name, std::string* bytes);
// A file on disk by its (wide) path; false when it cannot be read.
bool ReadDiskFile(const std::wstring& path, std::string* bytes);
// UTF-8 path with "/" separators.
std::string NarrowPath(const std::wstring& path);
bool IsAbsolutePath(const std::wstring& path);

// Caps on images read from skins and disk, checked from the header before any decoding: a side,
// the pixels of one canvas, and the pixels of all frames of an animation together.
inline constexpr int kMaxImageSide = 8192;
inline constexpr uint64_t kMaxImagePixels = 16u * 1024 * 1024;
inline constexpr uint64_t kMaxAnimationPixels = 32u * 1024 * 1024;
// True when the bytes are an image whose header keeps within the caps (for a GIF, with all its
// frames). Reads headers and block sizes only.
bool ImageWithinCaps(const std::string& bytes);

// Decodes an image file's bytes (PNG, JPEG, BMP, GIF first frame) into a new TImageInfo whose
// bitmap is premultiplied BGRA; pixels equal to `mask` (RGB) become transparent when mask is
// set. Null when the bytes are no image or the image is over the caps.
TImageInfo* DecodeImage(const std::string& bytes, DWORD mask);
// Every frame of a GIF with its delay in milliseconds; false when the bytes are no GIF or the
// animation is over the caps.
struct GifFrame {
    TImageInfo* image;
    int delayMs;
};
bool DecodeGif(const std::string& bytes, std::vector<GifFrame>* frames);
// A TImageInfo over a new bitmap holding a copy of w x h premultiplied pixels.
TImageInfo* MakeImage(const uint32_t* pixels, int width, int height);

// The canvas objects behind the GDI handles.
struct BitmapObject {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // premultiplied BGRA, top-down
    int selectedIn = 0;            // DCs it is selected into
};

struct DcObject {
    BitmapObject* selected = nullptr;
    BitmapObject* stock = nullptr;  // the 1 x 1 bitmap a memory DC starts with (owned)
    std::vector<DrawOp> ops;
    std::vector<RECT> clips;  // clip rectangles pushed by containers; the last one is in force
    bool memory = false;      // a memory DC: SelectObject works on it
};

BitmapObject* AsBitmap(HGDIOBJ object);
DcObject* AsDc(HDC dc);
HBITMAP NewBitmap(int width, int height);
// A DC that owns its own bitmap of the size (a window's paint DC); ResizeDc replaces the bitmap.
HDC NewWindowDc(int width, int height);
void ResizeDc(HDC dc, int width, int height);
void DeleteWindowDc(HDC dc);

// Clip rectangles of a DC (containers clip their children).
void PushClip(HDC dc, const RECT& rc);
void PopClip(HDC dc);
RECT CurrentClip(HDC dc);

// Raster operations; each is clipped to the DC's clip and, when ellipse is not null, to that
// ellipse. Colours are ARGB (not premultiplied).
void RasterFill(HDC dc, const RECT& rc, DWORD argb, const RECT* ellipse = nullptr);
void RasterBlit(HDC dc, const RECT& dest, const uint32_t* src, int srcWidth, int srcHeight,
                const RECT& source, BYTE alpha, bool blend, const RECT* ellipse = nullptr);
void RasterPie(HDC dc, const RECT& bounds, float start, float sweep, DWORD argb,
               const RECT* ellipse = nullptr);
void RasterEllipseOutline(HDC dc, const RECT& bounds, DWORD argb, const RECT* ellipse = nullptr);
void Record(HDC dc, DrawOp op);

// The pointer entering (hot) or leaving (!hot) a control: sets or clears UISTATE_HOT in `state`
// and repaints; a disabled control does not turn hot.
void TrackHot(CControlUI* control, UINT& state, bool hot);

// Posted by a paint manager to its window to delete removed controls and send queued
// notifications once the current message is done. Kit-private: the client's own messages are
// WM_USER based.
inline constexpr UINT kFlushMessage = WM_APP + 1;

// GetInterface's test: true when the asked name is `expected` exactly (null asks for nothing).
inline bool IsInterfaceName(LPCWSTR name, const wchar_t* expected) {
    return name != nullptr && std::wstring(name) == expected;
}

// Ascii-lowercase copy.
std::wstring LowerAscii(const std::wstring& text);
// Text to integer (decimal, optional sign); 0 when it is no number.
int ParseInt(const wchar_t* text);

}  // namespace uikit::internal
