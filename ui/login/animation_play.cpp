// The sign-in animation control (see animation_play.h).
#include "animation_play.h"

#include "uikit/builder.h"

CLoginPlayGif::CLoginPlayGif(HWND owner, uikit::CPaintManagerUI* manager)
    : m_owner(owner), m_manager(manager) {
    if (m_manager != nullptr) {
        m_manager->AddNotifier(this);
    }
    uikit::CDialogBuilder builder;
    builder.Create(L"Login_PlayGifUI.xml", nullptr, nullptr, m_manager, this);
    uikit::CControlUI* gif =
        m_manager != nullptr ? m_manager->FindSubControlByName(this, L"gif_logo") : nullptr;
    m_gif = gif == nullptr ? nullptr : static_cast<uikit::CGifAnimUI*>(gif->GetInterface(L"GifAnim"));
}

CLoginPlayGif::~CLoginPlayGif() {
    if (m_manager != nullptr) {
        m_manager->RemoveNotifier(this);
    }
}

bool CLoginPlayGif::Play() {
    if (m_gif == nullptr) {
        return false;
    }
    m_gif->SetVisible(true);
    m_gif->SetBkImage(L"Login_loging2.gif");
    if (!m_gif->InitGifImage()) {
        m_gif->StopGif();
        return false;
    }
    m_gif->SetParentHwnd(nullptr);
    m_gif->StopGif();  // a second sign-in attempt starts from the first frame
    m_gif->PlayGif();
    return m_gif->IsPlaying();
}

void CLoginPlayGif::Stop() {
    if (m_gif != nullptr) {
        m_gif->StopGif();
    }
}

bool CLoginPlayGif::IsPlaying() const {
    return m_gif != nullptr && m_gif->IsPlaying();
}

void CLoginPlayGif::Notify(uikit::TNotifyUI& msg) {
    // The window's notifications pass through; the animation has nothing to answer.
    (void)msg;
}
