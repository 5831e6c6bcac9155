// CGifAnimUI: the frames of a GIF background, advanced by a window timer with each frame's delay.
#include <algorithm>

#include "internal.h"
#include "uikit/controls.h"
#include "uikit/paint_manager.h"

namespace uikit {

namespace {

constexpr UINT kGifTimerId = 100;
// GIF files often store 0 or tiny delays; browsers and the system's animator play those at
// about 10 frames a second, and so does the kit.
constexpr UINT kMinDelayMs = 20;
constexpr UINT kDefaultDelayMs = 100;

}  // namespace

CGifAnimUI::CGifAnimUI() = default;

CGifAnimUI::~CGifAnimUI() {
    if (m_pManager != nullptr)
        m_pManager->KillTimer(this, kGifTimerId);
    DeleteFrames();
}

LPCWSTR CGifAnimUI::GetClass() const {
    return L"GifAnimUI";
}

void* CGifAnimUI::GetInterface(LPCWSTR pstrName) {
    if (pstrName != nullptr && std::wstring(pstrName) == L"GifAnim")
        return this;
    return CControlUI::GetInterface(pstrName);
}

void CGifAnimUI::DeleteFrames() {
    for (Frame& frame : m_frames)
        CRenderEngine::FreeImage(frame.image);
    m_frames.clear();
    m_nCurrentFrame = 0;
}

void CGifAnimUI::DoInit() {
    if (m_bAutoPlay && InitGifImage())
        PlayGif();
}

void CGifAnimUI::SetVisible(bool bVisible) {
    CControlUI::SetVisible(bVisible);
    if (!bVisible)
        StopGif();
}

void CGifAnimUI::SetBkImage(const std::wstring& image) {
    m_ownerThread.Check();
    if (image == m_sBkImage)
        return;
    StopGif();
    DeleteFrames();
    CControlUI::SetBkImage(image);
}

void CGifAnimUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    m_ownerThread.Check();
    if (pstrName != nullptr && std::wstring(pstrName) == L"autoplay")
        SetAutoPlay(ParseBool(pstrValue));
    else
        CControlUI::SetAttribute(pstrName, pstrValue);
}

bool CGifAnimUI::InitGifImage() {
    m_ownerThread.Check();
    DeleteFrames();
    TDrawInfo info;
    if (!ParseImageString(m_sBkImage, &info))
        return false;
    std::string bytes;
    bool read = internal::IsAbsolutePath(info.sImageName) &&
                internal::ReadDiskFile(info.sImageName, &bytes);
    if (!read && !internal::ReadSkinFile(info.sImageName, &bytes))
        return false;
    std::vector<internal::GifFrame> frames;
    if (!internal::DecodeGif(bytes, &frames))
        return false;
    for (const internal::GifFrame& frame : frames) {
        UINT delay = frame.delayMs > 0 ? static_cast<UINT>(frame.delayMs) : kDefaultDelayMs;
        m_frames.push_back(Frame{frame.image, std::max(delay, kMinDelayMs)});
    }
    return true;
}

void CGifAnimUI::SetParentHwnd(HWND hwnd) {
    m_ownerThread.Check();
    m_hParent = hwnd;
}

void CGifAnimUI::PlayGif() {
    m_ownerThread.Check();
    if (m_bPlaying || m_frames.empty() || m_pManager == nullptr)
        return;
    m_bPlaying = m_pManager->SetTimer(this, kGifTimerId, m_frames[m_nCurrentFrame].delayMs);
}

void CGifAnimUI::PauseGif() {
    m_ownerThread.Check();
    if (!m_bPlaying)
        return;
    if (m_pManager != nullptr)
        m_pManager->KillTimer(this, kGifTimerId);
    m_bPlaying = false;
}

void CGifAnimUI::StopGif() {
    m_ownerThread.Check();
    PauseGif();
    m_nCurrentFrame = 0;
    Invalidate();
}

bool CGifAnimUI::IsPlaying() const {
    m_ownerThread.Check();
    return m_bPlaying;
}

int CGifAnimUI::GetFrameCount() const {
    m_ownerThread.Check();
    return static_cast<int>(m_frames.size());
}

int CGifAnimUI::GetCurrentFrame() const {
    m_ownerThread.Check();
    return m_nCurrentFrame;
}

void CGifAnimUI::SetAutoPlay(bool bAuto) {
    m_ownerThread.Check();
    m_bAutoPlay = bAuto;
}

bool CGifAnimUI::IsAutoPlay() const {
    m_ownerThread.Check();
    return m_bAutoPlay;
}

void CGifAnimUI::DoEvent(TEventUI& event) {
    if (event.Type == UIEVENT_TIMER && event.wParam == kGifTimerId) {
        if (!m_bPlaying || m_frames.empty() || m_pManager == nullptr)
            return;
        m_nCurrentFrame = (m_nCurrentFrame + 1) % static_cast<int>(m_frames.size());
        // Each frame keeps its own delay: the timer is set again for the new frame.
        m_pManager->SetTimer(this, kGifTimerId, m_frames[m_nCurrentFrame].delayMs);
        Invalidate();
        return;
    }
    CControlUI::DoEvent(event);
}

void CGifAnimUI::PaintBkImage(HDC hDC) {
    if (m_frames.empty()) {
        CControlUI::PaintBkImage(hDC);
        return;
    }
    const TImageInfo* image = m_frames[m_nCurrentFrame].image;
    internal::BitmapObject* bitmap = internal::AsBitmap(image->hBitmap);
    if (bitmap == nullptr)
        return;
    internal::RasterBlit(hDC, m_rcItem, bitmap->pixels.data(), bitmap->width, bitmap->height,
                         RECT{0, 0, bitmap->width, bitmap->height}, 255, true);
    DrawOp op;
    op.kind = DrawOp::kImage;
    op.rect = m_rcItem;
    TDrawInfo info;
    ParseImageString(m_sBkImage, &info);
    op.image = info.sImageName;
    op.text = m_sBkImage;
    op.frame = m_nCurrentFrame;
    internal::Record(hDC, op);
}

}  // namespace uikit
