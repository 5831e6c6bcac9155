// CPaintManagerUI's window settings (sizes, caption, corners, opacity), fonts and colours, the
// image cache and the default attribute lists of the skin.
#include <algorithm>

#include "internal.h"
#include "uikit/paint_manager.h"
#include "win32/window.h"

namespace uikit {

namespace {

void FreeImageInfo(TImageInfo* info) {
    CRenderEngine::FreeImage(info);
}

}  // namespace

SIZE CPaintManagerUI::GetInitSize() const {
    return m_szInitWindowSize;
}

void CPaintManagerUI::SetInitSize(int cx, int cy) {
    m_ownerThread.Check();
    m_szInitWindowSize = SIZE{cx, cy};
    ResizeToInitSize();
}

void CPaintManagerUI::ResizeToInitSize() {
    const int cx = m_szInitWindowSize.cx;
    const int cy = m_szInitWindowSize.cy;
    if (m_hWndPaint != nullptr && cx > 0 && cy > 0)
        SetWindowPos(m_hWndPaint, nullptr, 0, 0, cx + 2 * m_nShadowSize, cy + 2 * m_nShadowSize,
                     SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

RECT CPaintManagerUI::GetSizeBox() const {
    return m_rcSizeBox;
}

void CPaintManagerUI::SetSizeBox(const RECT& rcSizeBox) {
    m_rcSizeBox = rcSizeBox;
}

RECT CPaintManagerUI::GetCaptionRect() const {
    return m_rcCaption;
}

void CPaintManagerUI::SetCaptionRect(const RECT& rcCaption) {
    m_rcCaption = rcCaption;
}

SIZE CPaintManagerUI::GetRoundCorner() const {
    return m_szRoundCorner;
}

void CPaintManagerUI::SetRoundCorner(int cx, int cy) {
    m_szRoundCorner = SIZE{cx, cy};
}

RECT CPaintManagerUI::GetRichEditCorner() const {
    return m_rcRichEditCorner;
}

void CPaintManagerUI::SetRichEditCorner(const RECT& rcCorner) {
    m_ownerThread.Check();
    m_rcRichEditCorner = RECT{std::max(rcCorner.left, LONG{0}), std::max(rcCorner.top, LONG{0}),
                              std::max(rcCorner.right, LONG{0}), std::max(rcCorner.bottom, LONG{0})};
    Invalidate();
}

int CPaintManagerUI::GetShadowSize() const {
    return m_nShadowSize;
}

void CPaintManagerUI::SetShadowSize(int nSize) {
    m_ownerThread.Check();
    m_nShadowSize = std::clamp(nSize, 0, 64);
    ResizeToInitSize();
    NeedUpdate();
}

DWORD CPaintManagerUI::GetShadowColor() const {
    return m_dwShadowColor;
}

void CPaintManagerUI::SetShadowColor(DWORD dwColor) {
    m_dwShadowColor = dwColor;
    Invalidate();
}

RECT CPaintManagerUI::GetContentRect() const {
    RECT client{};
    if (m_hWndPaint != nullptr)
        GetClientRect(m_hWndPaint, &client);
    const int shadow = m_nShadowSize;
    if (client.right - client.left > 2 * shadow && client.bottom - client.top > 2 * shadow)
        client = RECT{client.left + shadow, client.top + shadow, client.right - shadow,
                      client.bottom - shadow};
    return client;
}

SIZE CPaintManagerUI::GetMinInfo() const {
    return m_szMinWindow;
}

void CPaintManagerUI::SetMinInfo(int cx, int cy) {
    m_szMinWindow = SIZE{std::max(cx, 0), std::max(cy, 0)};
}

SIZE CPaintManagerUI::GetMaxInfo() const {
    return m_szMaxWindow;
}

void CPaintManagerUI::SetMaxInfo(int cx, int cy) {
    m_szMaxWindow = SIZE{std::max(cx, 0), std::max(cy, 0)};
}

void CPaintManagerUI::SetTransparent(int nOpacity) {
    m_nOpacity = std::clamp(nOpacity, 0, 255);
}

int CPaintManagerUI::GetTransparent() const {
    return m_nOpacity;
}

void CPaintManagerUI::SetBackgroundTransparent(bool bTrans) {
    m_bBackgroundTransparent = bTrans;
}

bool CPaintManagerUI::IsBackgroundTransparent() const {
    return m_bBackgroundTransparent;
}

void CPaintManagerUI::SetDefaultFont(const std::wstring& face, int nSize, bool bBold,
                                     bool bUnderline, bool bItalic) {
    m_ownerThread.Check();
    m_DefaultFont = TFontInfo{face, nSize, bBold, bUnderline, bItalic};
    NeedUpdate();
}

const TFontInfo& CPaintManagerUI::GetDefaultFontInfo() const {
    return m_DefaultFont;
}

int CPaintManagerUI::AddFont(int id, const std::wstring& face, int nSize, bool bBold,
                             bool bUnderline, bool bItalic) {
    m_ownerThread.Check();
    m_mFonts[id] = TFontInfo{face, nSize, bBold, bUnderline, bItalic};
    return id;
}

const TFontInfo& CPaintManagerUI::GetFontInfo(int id) const {
    auto it = m_mFonts.find(id);
    return it == m_mFonts.end() ? m_DefaultFont : it->second;
}

DWORD CPaintManagerUI::GetDefaultFontColor() const {
    return m_dwDefaultFontColor;
}

void CPaintManagerUI::SetDefaultFontColor(DWORD dwColor) {
    m_dwDefaultFontColor = dwColor;
}

DWORD CPaintManagerUI::GetDefaultDisabledColor() const {
    return m_dwDefaultDisabledColor;
}

void CPaintManagerUI::SetDefaultDisabledColor(DWORD dwColor) {
    m_dwDefaultDisabledColor = dwColor;
}

DWORD CPaintManagerUI::GetDefaultLinkFontColor() const {
    return m_dwDefaultLinkFontColor;
}

void CPaintManagerUI::SetDefaultLinkFontColor(DWORD dwColor) {
    m_dwDefaultLinkFontColor = dwColor;
}

const TImageInfo* CPaintManagerUI::GetImage(const std::wstring& name) const {
    m_ownerThread.Check();
    auto it = m_mImageHash.find(name);
    return it == m_mImageHash.end() ? nullptr : it->second.get();
}

const TImageInfo* CPaintManagerUI::GetImageEx(const std::wstring& name, LPCWSTR type, DWORD mask) {
    m_ownerThread.Check();
    if (const TImageInfo* cached = GetImage(name))
        return cached;
    return AddImage(name, type, mask);
}

const TImageInfo* CPaintManagerUI::AddImage(const std::wstring& name, LPCWSTR type, DWORD mask) {
    m_ownerThread.Check();
    if (name.empty())
        return nullptr;
    if (const TImageInfo* cached = GetImage(name))
        return cached;
    TImageInfo* info = CRenderEngine::LoadImage(name, type, mask);
    if (info == nullptr)
        return nullptr;
    auto inserted = m_mImageHash.emplace(
        name, std::unique_ptr<TImageInfo, void (*)(TImageInfo*)>(info, FreeImageInfo));
    return inserted.first->second.get();
}

bool CPaintManagerUI::RemoveImage(const std::wstring& name) {
    m_ownerThread.Check();
    return m_mImageHash.erase(name) > 0;
}

void CPaintManagerUI::RemoveAllImages() {
    m_ownerThread.Check();
    m_mImageHash.clear();
}

TImageInfo* CPaintManagerUI::LoadImage(const std::wstring& name, LPCWSTR type, DWORD mask) {
    return CRenderEngine::LoadImage(name, type, mask);
}

void CPaintManagerUI::AddDefaultAttributeList(const std::wstring& controlName,
                                              const std::wstring& attrList) {
    m_ownerThread.Check();
    m_mDefaultAttrs[internal::LowerAscii(controlName)] = attrList;
}

std::wstring CPaintManagerUI::GetDefaultAttributeList(const std::wstring& controlName) const {
    auto it = m_mDefaultAttrs.find(internal::LowerAscii(controlName));
    return it == m_mDefaultAttrs.end() ? std::wstring() : it->second;
}

}  // namespace uikit
