// The QR-code control (see qr_panel.h).
#include "qr_panel.h"

#include "uikit/builder.h"

CLoginQRCodeUI::CLoginQRCodeUI(uikit::CPaintManagerUI* manager, QrPageHost* host,
                               QrControllerDeps deps)
    : m_manager(manager) {
    if (m_manager != nullptr) {
        m_manager->AddNotifier(this);
    }
    uikit::CDialogBuilder builder;
    builder.Create(L"Login_QRCodeUI.xml", nullptr, nullptr, m_manager, this);
    InitControls();
    m_controller = std::make_unique<QrCodeController>(host, this, std::move(deps));
}

CLoginQRCodeUI::~CLoginQRCodeUI() {
    m_controller.reset();  // the poller is joined before the children go
    if (m_manager != nullptr) {
        m_manager->RemoveNotifier(this);
    }
}

uikit::CControlUI* CLoginQRCodeUI::Child(const wchar_t* name) {
    return m_manager != nullptr ? m_manager->FindSubControlByName(this, name) : nullptr;
}

void CLoginQRCodeUI::InitControls() {
    m_picture = Child(L"Lab_qrcode");
    m_mask = Child(L"Lab_qrcode_mask");
    m_tip = Child(L"Lab_qrcode_tips");
    m_reload = Child(L"btn_qrcode_reload");
    if (m_mask != nullptr) {
        m_mask->SetBkImage(L"QRCodeMask.png");
    }
    for (uikit::CControlUI* control : {m_mask, m_tip, m_reload}) {
        if (control != nullptr) {
            control->SetVisible(false);
        }
    }
}

void CLoginQRCodeUI::Notify(uikit::TNotifyUI& msg) {
    if (msg.sType == L"click" && msg.pSender != nullptr &&
        msg.pSender->GetName() == L"btn_qrcode_reload") {
        m_controller->GetQRCodeURL();
    }
}

void CLoginQRCodeUI::ShowPicture(const std::wstring& path) {
    if (m_picture != nullptr) {
        m_picture->SetBkImage(path);
    }
    ShowTip(false, L"");
}

void CLoginQRCodeUI::ShowTip(bool show, const std::wstring& text) {
    if (m_mask != nullptr) {
        m_mask->SetVisible(show);
    }
    if (m_tip != nullptr) {
        m_tip->SetVisible(show);
        if (show && !text.empty()) {
            m_tip->SetText(text);
        }
    }
    if (m_reload != nullptr) {
        m_reload->SetVisible(show);
        if (show) {
            m_reload->SetEnabled(true);
        }
    }
}

void CLoginQRCodeUI::EnableReload(bool enabled) {
    if (m_reload != nullptr) {
        m_reload->SetEnabled(enabled);
    }
}
