// The animated layout and the process's effects library.
#include "anim_layout.h"

#include <cstring>
#include <memory>

#include "app/client_config.h"
#include "uikit/paint_manager.h"
#include "uikit/render.h"

namespace oxla_ui {

namespace {

// Process-wide, UI thread: how many effects have started (see StartEffect).
int g_startCount = 10;
constexpr int kStartCountLimit = 80;
constexpr int kStartCountReset = 10;

// The record's last three values as the library takes them: the fade kind, 50 ms between
// frames, and an opening (nothing -> picture) effect.
constexpr int kEffectKind = 26;
constexpr int kFrameIntervalMs = 50;
constexpr BOOL kOpening = 1;

}  // namespace

void RepairFrameAlpha(BYTE* pixels, int width, int height) {
    if (pixels == nullptr || width <= 0 || height <= 0)
        return;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < count; ++i) {
        BYTE* quad = pixels + i * 4;
        if (quad[3] == 0 && (quad[0] != 0 || quad[1] != 0 || quad[2] != 0))
            quad[3] = 255;
    }
}

// ---- IUiEffectManagerImpl

IUiEffectManagerImpl::IUiEffectManagerImpl(bool effectsOn, const std::wstring& libraryPath) {
    if (effectsOn)
        m_binding = effects::BindUiFeatureEffect(libraryPath);
}

IUiEffectManagerImpl::~IUiEffectManagerImpl() {
    if (m_binding.module != nullptr)
        FreeLibrary(m_binding.module);
}

IUiEffectManagerImpl* IUiEffectManagerImpl::Instance() {
    static const std::unique_ptr<IUiEffectManagerImpl> instance =
        std::make_unique<IUiEffectManagerImpl>(
            IsUserEffectOn(), GetConfigProgramFolder() + effects::kEffectModuleName);
    return instance.get();
}

IUIEffect* IUiEffectManagerImpl::CreateEffect() const {
    return IsLoaded() && m_binding.GetAnimation != nullptr ? m_binding.GetAnimation() : nullptr;
}

void IUiEffectManagerImpl::ReleaseEffect(IUIEffect** effect) const {
    if (IsLoaded() && m_binding.ReleaseAnimation != nullptr)
        m_binding.ReleaseAnimation(effect);
}

// ---- AnimLayout

AnimLayout::AnimLayout() : AnimLayout(IUiEffectManagerImpl::Instance()) {}

AnimLayout::AnimLayout(IUiEffectManagerImpl* manager) : m_manager(manager) {
    if (m_manager != nullptr)
        m_effect = m_manager->CreateEffect();
}

AnimLayout::~AnimLayout() {
    if (m_effect != nullptr) {
        m_effect->ClearAllAnimation();  // no callback comes after this
        m_manager->ReleaseEffect(&m_effect);
    }
    // Destroyed while playing: the end callback that would free the frame never comes.
    ReleaseFrame();
}

LPCWSTR AnimLayout::GetClass() const {
    return L"AnimLayoutUI";
}

void* AnimLayout::GetInterface(LPCWSTR pstrName) {
    if (pstrName != nullptr && std::wcscmp(pstrName, L"AnimLayout") == 0)
        return this;
    return uikit::CVerticalLayoutUI::GetInterface(pstrName);
}

bool AnimLayout::StartEffect() {
    if (!OnOwnerThread())
        return false;
    // (1) One effect at a time, and only with the library's object.
    if (m_playing || m_manager == nullptr || m_effect == nullptr)
        return false;
    // (2) Every 71st start is refused and the count starts again.
    if (g_startCount > kStartCountLimit) {
        g_startCount = kStartCountReset;
        return false;
    }
    if (m_pManager == nullptr)
        return false;
    // (3), (4) The layout's look, in a bitmap of its size.
    HBITMAP frame = uikit::CRenderEngine::GenerateBitmap(m_pManager, this, m_rcItem);
    if (frame == nullptr)
        return false;
    HDC memoryDc = CreateCompatibleDC(m_pManager->GetPaintDC());
    if (memoryDc == nullptr) {
        DeleteObject(frame);
        return false;
    }
    // (5) Into the memory DC; its size and pixels as the bitmap tells them.
    m_memoryDc = memoryDc;
    m_frame = frame;
    m_replaced = SelectObject(m_memoryDc, m_frame);
    BITMAP info;
    if (GetObjectW(m_frame, sizeof(info), &info) == 0 || info.bmBits == nullptr) {
        ReleaseFrame();
        return false;
    }
    auto* pixels = static_cast<BYTE*>(info.bmBits);
    // (6) Text and shapes drawn without alpha become opaque.
    RepairFrameAlpha(pixels, info.bmWidth, info.bmHeight);
    // (7) The record, the play, the count.
    UiEffectParam param;
    param.key = reinterpret_cast<WPARAM>(this);
    param.bitmap = m_frame;
    param.dc = m_memoryDc;
    param.width = info.bmWidth;
    param.height = info.bmHeight;
    param.pixels = pixels;
    param.kind = kEffectKind;
    param.frameIntervalMs = kFrameIntervalMs;
    param.opening = kOpening;
    m_effect->AppendAnimation(&param);
    m_playing = true;
    m_effect->Animation(this, 0);
    ++g_startCount;
    return true;
}

void AnimLayout::DoPaint(HDC hDC, const RECT& rcPaint) {
    if (!m_playing) {
        uikit::CContainerUI::DoPaint(hDC, rcPaint);
        return;
    }
    const int width = m_rcItem.right - m_rcItem.left;
    const int height = m_rcItem.bottom - m_rcItem.top;
    BLENDFUNCTION blend;
    blend.BlendOp = AC_SRC_OVER;
    blend.SourceConstantAlpha = 255;
    blend.AlphaFormat = AC_SRC_ALPHA;
    AlphaBlend(hDC, m_rcItem.left, m_rcItem.top, width, height, m_memoryDc, 0, 0, width, height,
               blend);
}

void AnimLayout::OnUiEffectBegin(WPARAM /*key*/, DWORD /*kind*/) {}

void AnimLayout::OnUiEffectEnd(WPARAM key, DWORD /*kind*/) {
    if (!OnOwnerThread())
        return;
    if (m_manager == nullptr || m_effect == nullptr || key == 0)
        return;
    m_playing = false;
    ReleaseFrame();
    Invalidate();  // the children paint again
}

void AnimLayout::OnUiEffectDraw() {
    if (!OnOwnerThread())
        return;
    if (m_manager == nullptr || m_effect == nullptr || m_pManager == nullptr)
        return;
    RedrawWindow(m_pManager->GetPaintWindow(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

void AnimLayout::ReleaseFrame() {
    if (m_memoryDc != nullptr && m_replaced != nullptr)
        SelectObject(m_memoryDc, m_replaced);
    m_replaced = nullptr;
    if (m_frame != nullptr)
        DeleteObject(m_frame);
    m_frame = nullptr;
    if (m_memoryDc != nullptr)
        DeleteDC(m_memoryDc);
    m_memoryDc = nullptr;
}

int AnimLayout::GetStartCountForTesting() {
    return g_startCount;
}

void AnimLayout::SetStartCountForTesting(int count) {
    g_startCount = count;
}

}  // namespace oxla_ui
