// The render engine: image strings, images from the skin, colours, borders, text records and
// control snapshots, drawn into a DC's canvas and display list.
#include "uikit/render.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "internal.h"
#include "text.h"
#include "uikit/control.h"
#include "uikit/paint_manager.h"

namespace uikit {

namespace {

// Reads key='value' pairs (single or double quotes) in order.
template <typename Fn>
void ForEachPair(const std::wstring& text, Fn fn) {
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == L' ' || text[i] == L','))
            ++i;
        size_t eq = text.find(L'=', i);
        if (eq == std::wstring::npos)
            return;
        std::wstring key = text.substr(i, eq - i);
        while (!key.empty() && key.back() == L' ')
            key.pop_back();
        size_t q = eq + 1;
        while (q < text.size() && text[q] == L' ')
            ++q;
        if (q >= text.size())
            return;
        wchar_t quote = text[q];
        std::wstring value;
        if (quote == L'\'' || quote == L'"') {
            size_t end = text.find(quote, q + 1);
            if (end == std::wstring::npos)
                end = text.size();
            value = text.substr(q + 1, end - q - 1);
            i = end + 1;
        } else {
            size_t end = text.find(L' ', q);
            if (end == std::wstring::npos)
                end = text.size();
            value = text.substr(q, end - q);
            i = end;
        }
        fn(internal::LowerAscii(key), value);
    }
}

void ApplyPairs(const std::wstring& text, TDrawInfo* info) {
    ForEachPair(text, [info](const std::wstring& key, const std::wstring& value) {
        if (key == L"file" || key == L"res") {
            info->sImageName = value;
        } else if (key == L"restype") {
            info->sResType = value;
        } else if (key == L"dest") {
            info->rcDest = ParseRect(value.c_str());
            info->bHasDest = true;
        } else if (key == L"source") {
            info->rcSource = ParseRect(value.c_str());
            info->bHasSource = true;
        } else if (key == L"corner") {
            info->rcCorner = ParseRect(value.c_str());
        } else if (key == L"mask") {
            info->dwMask = ParseColor(value.c_str());
        } else if (key == L"fade") {
            info->uFade = static_cast<BYTE>(std::clamp(internal::ParseInt(value.c_str()), 0, 255));
        } else if (key == L"hole") {
            info->bHole = ParseBool(value.c_str());
        } else if (key == L"xtiled") {
            info->bTiledX = ParseBool(value.c_str());
        } else if (key == L"ytiled") {
            info->bTiledY = ParseBool(value.c_str());
        }
    });
}

// Blits source onto dest; with a corner the image splits into three columns and three rows whose
// outer ones keep their size (shrunk when dest is smaller than the borders).
void BlitNineSlice(HDC hDC, const RECT& dest, const internal::BitmapObject& bitmap,
                   const RECT& source, const TDrawInfo& info) {
    RECT c = info.rcCorner;
    // Borders that leave nothing of the image between them cannot stretch: that axis scales whole.
    if (c.left + c.right >= source.right - source.left)
        c.left = c.right = 0;
    if (c.top + c.bottom >= source.bottom - source.top)
        c.top = c.bottom = 0;
    if (c.left <= 0 && c.top <= 0 && c.right <= 0 && c.bottom <= 0) {
        internal::RasterBlit(hDC, dest, bitmap.pixels.data(), bitmap.width, bitmap.height, source,
                             info.uFade, true);
        return;
    }
    auto cuts = [](LONG from, LONG to, LONG a, LONG b) {
        a = std::clamp<LONG>(a, 0, to - from);
        b = std::clamp<LONG>(b, 0, to - from - a);
        return std::array<LONG, 4>{from, from + a, to - b, to};
    };
    const auto sx = cuts(source.left, source.right, c.left, c.right);
    const auto sy = cuts(source.top, source.bottom, c.top, c.bottom);
    const auto dx = cuts(dest.left, dest.right, c.left, c.right);
    const auto dy = cuts(dest.top, dest.bottom, c.top, c.bottom);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            if (info.bHole && row == 1 && col == 1)
                continue;
            const RECT to{dx[col], dy[row], dx[col + 1], dy[row + 1]};
            const RECT from{sx[col], sy[row], sx[col + 1], sy[row + 1]};
            if (IsRectEmptyUI(to) || IsRectEmptyUI(from))
                continue;
            internal::RasterBlit(hDC, to, bitmap.pixels.data(), bitmap.width, bitmap.height, from,
                                 info.uFade, true);
        }
    }
}

TFontInfo FontOf(CPaintManagerUI* manager, int font) {
    return manager != nullptr ? manager->GetFontInfo(font) : TFontInfo{};
}

}  // namespace

bool ParseImageString(const std::wstring& image, TDrawInfo* info) {
    if (info == nullptr)
        return false;
    *info = TDrawInfo{};
    if (image.find(L'=') == std::wstring::npos)
        info->sImageName = image;
    else
        ApplyPairs(image, info);
    return !info->sImageName.empty();
}

TImageInfo* CRenderEngine::LoadImage(const std::wstring& bitmap, LPCWSTR /*type*/, DWORD mask) {
    if (bitmap.empty())
        return nullptr;
    std::string bytes;
    bool read = false;
    if (internal::IsAbsolutePath(bitmap))
        read = internal::ReadDiskFile(bitmap, &bytes);
    if (!read)
        read = internal::ReadSkinFile(bitmap, &bytes);
    if (!read)
        return nullptr;
    TImageInfo* info = internal::DecodeImage(bytes, mask);
    if (info != nullptr)
        info->dwMask = mask;
    return info;
}

void CRenderEngine::FreeImage(TImageInfo* bitmap, bool bDelete) {
    if (bitmap == nullptr)
        return;
    if (bitmap->hBitmap != nullptr)
        DeleteObject(bitmap->hBitmap);
    bitmap->hBitmap = nullptr;
    bitmap->pBits = nullptr;
    if (bDelete)
        delete bitmap;
}

void CRenderEngine::DrawColor(HDC hDC, const RECT& rc, DWORD color) {
    if ((color >> 24) == 0 || IsRectEmptyUI(rc))
        return;
    internal::RasterFill(hDC, rc, color);
    DrawOp op;
    op.kind = DrawOp::kFill;
    op.rect = rc;
    op.color = color;
    internal::Record(hDC, op);
}

bool CRenderEngine::DrawImageString(HDC hDC, CPaintManagerUI* pManager, const RECT& rcItem,
                                    const RECT& /*rcPaint*/, const std::wstring& image,
                                    const std::wstring& modify) {
    TDrawInfo info;
    if (!ParseImageString(image, &info))
        return false;
    if (!modify.empty())
        ApplyPairs(modify, &info);
    if (pManager == nullptr)
        return false;
    const TImageInfo* data = pManager->GetImageEx(
        info.sImageName, info.sResType.empty() ? nullptr : info.sResType.c_str(), info.dwMask);
    if (data == nullptr)
        return false;
    RECT dest = rcItem;
    if (info.bHasDest) {
        dest = RECT{rcItem.left + info.rcDest.left, rcItem.top + info.rcDest.top,
                    rcItem.left + info.rcDest.right, rcItem.top + info.rcDest.bottom};
        IntersectRectUI(&dest, dest, rcItem);
    }
    RECT source{0, 0, data->nX, data->nY};
    if (info.bHasSource) {
        source = info.rcSource;
        IntersectRectUI(&source, source, RECT{0, 0, data->nX, data->nY});
    }
    internal::BitmapObject* bitmap = internal::AsBitmap(data->hBitmap);
    if (bitmap != nullptr && !IsRectEmptyUI(dest) && !IsRectEmptyUI(source))
        BlitNineSlice(hDC, dest, *bitmap, source, info);
    DrawOp op;
    op.kind = DrawOp::kImage;
    op.rect = dest;
    op.image = info.sImageName;
    op.text = image;
    op.alpha = info.uFade;
    internal::Record(hDC, op);
    return true;
}

void CRenderEngine::DrawRect(HDC hDC, const RECT& rc, int nSize, DWORD dwPenColor) {
    if (nSize <= 0 || (dwPenColor >> 24) == 0 || IsRectEmptyUI(rc))
        return;
    internal::RasterFill(hDC, RECT{rc.left, rc.top, rc.right, rc.top + nSize}, dwPenColor);
    internal::RasterFill(hDC, RECT{rc.left, rc.bottom - nSize, rc.right, rc.bottom}, dwPenColor);
    internal::RasterFill(hDC, RECT{rc.left, rc.top + nSize, rc.left + nSize, rc.bottom - nSize},
                         dwPenColor);
    internal::RasterFill(hDC, RECT{rc.right - nSize, rc.top + nSize, rc.right, rc.bottom - nSize},
                         dwPenColor);
    DrawOp op;
    op.kind = DrawOp::kBorder;
    op.rect = rc;
    op.color = dwPenColor;
    op.size = nSize;
    internal::Record(hDC, op);
}

void CRenderEngine::DrawText(HDC hDC, CPaintManagerUI* pManager, RECT& rc, const std::wstring& text,
                             DWORD dwTextColor, int iFont, UINT uStyle) {
    const TFontInfo font = FontOf(pManager, iFont);
    if (uStyle & DT_CALCRECT) {
        SIZE size = internal::MeasureText(text, font, uStyle, rc.right - rc.left);
        rc.right = rc.left + size.cx;
        rc.bottom = rc.top + size.cy;
        return;
    }
    if (text.empty())
        return;
    internal::RasterText(hDC, rc, text, font, dwTextColor, uStyle);
    DrawOp op;
    op.kind = DrawOp::kText;
    op.rect = rc;
    op.text = text;
    op.color = dwTextColor;
    op.style = uStyle;
    op.size = font.iSize;
    internal::Record(hDC, op);
}

std::vector<std::pair<std::wstring, DWORD>> CRenderEngine::ParseHtmlRuns(const std::wstring& text,
                                                                         DWORD dwTextColor) {
    std::vector<std::pair<std::wstring, DWORD>> runs;
    std::vector<DWORD> colors{dwTextColor};
    std::wstring current;
    auto flush = [&] {
        if (!current.empty())
            runs.emplace_back(std::move(current), colors.back());
        current.clear();
    };
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 4, L"</c>") == 0 && colors.size() > 1) {
            flush();
            colors.pop_back();
            i += 4;
            continue;
        }
        if (text.compare(i, 4, L"<c #") == 0) {
            const size_t close = text.find(L'>', i);
            const size_t digits = close == std::wstring::npos ? 0 : close - (i + 4);
            if (digits == 6 || digits == 8) {
                const std::wstring hex = text.substr(i + 4, digits);
                wchar_t* end = nullptr;
                DWORD color = static_cast<DWORD>(std::wcstoul(hex.c_str(), &end, 16));
                if (end != nullptr && *end == L'\0') {
                    // A markup colour has no transparency: the texts that carry one write its
                    // first byte as 00 ("#0035D48F") and mean the colour itself.
                    color |= 0xFF000000;
                    flush();
                    colors.push_back(color);
                    i = close + 1;
                    continue;
                }
            }
        }
        current += text[i++];
    }
    flush();
    return runs;
}

void CRenderEngine::DrawHtmlText(HDC hDC, CPaintManagerUI* pManager, RECT& rc,
                                 const std::wstring& text, DWORD dwTextColor, int iFont,
                                 UINT uStyle) {
    const auto runs = ParseHtmlRuns(text, dwTextColor);
    if (uStyle & DT_CALCRECT) {
        std::wstring plain;
        for (const auto& run : runs)
            plain += run.first;
        DrawText(hDC, pManager, rc, plain, dwTextColor, iFont, uStyle);
        return;
    }
    LONG x = rc.left;
    for (const auto& [part, color] : runs) {
        const SIZE size = GetTextSize(hDC, pManager, part, iFont, uStyle);
        RECT runRect{x, rc.top, std::min<LONG>(rc.right, x + size.cx), rc.bottom};
        DrawText(hDC, pManager, runRect, part, color, iFont, uStyle & ~UINT{DT_CENTER | DT_RIGHT});
        x += size.cx;
    }
}

SIZE CRenderEngine::GetTextSize(HDC /*hDC*/, CPaintManagerUI* pManager, const std::wstring& text,
                                int iFont, UINT uStyle) {
    // Measured on one line: ellipsis and wrapping need a width, which callers give to DrawText.
    return internal::MeasureText(text, FontOf(pManager, iFont),
                                 uStyle & ~UINT{DT_END_ELLIPSIS | DT_WORDBREAK});
}

HBITMAP CRenderEngine::GenerateBitmap(CPaintManagerUI* pManager, CControlUI* pControl, RECT rc,
                                      DWORD dwFilterColor) {
    const int width = rc.right - rc.left, height = rc.bottom - rc.top;
    if (pManager == nullptr || pControl == nullptr || width <= 0 || height <= 0 || rc.left < 0 ||
        rc.top < 0)
        return nullptr;
    HBITMAP result = internal::NewBitmap(width, height);
    if (result == nullptr)
        return nullptr;
    // The control paints at its window position: paint into a canvas reaching rc, then copy.
    HDC canvas = internal::NewWindowDc(rc.right, rc.bottom);
    if ((dwFilterColor >> 24) != 0)
        internal::RasterFill(canvas, rc, dwFilterColor);
    pControl->DoPaint(canvas, rc);
    internal::BitmapObject* from = internal::AsDc(canvas)->selected;
    internal::BitmapObject* to = internal::AsBitmap(result);
    for (int y = 0; y < height; ++y) {
        std::memcpy(&to->pixels[static_cast<size_t>(y) * width],
                    &from->pixels[static_cast<size_t>(y + rc.top) * from->width + rc.left],
                    static_cast<size_t>(width) * sizeof(uint32_t));
    }
    internal::DeleteWindowDc(canvas);
    return result;
}

}  // namespace uikit
