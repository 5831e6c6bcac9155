// CLoginQRCodeUI, the container control that shows a sign-in QR code and watches it: it fills
// its children from what its QrCodeController decides, and a click on a reload button asks for
// a new code. UI thread only. Lives in the sign-in window's control tree (the tree owns it);
// borrows the paint manager (a notifier of it until it goes) and the owner, which outlive it;
// owns its controller, whose poller is stopped and joined when the control goes.
#pragma once

#include <memory>
#include <string>

#include "qr_controller.h"
#include "uikit/containers.h"
#include "uikit/controls.h"
#include "uikit/paint_manager.h"

class CLoginQRCodeUI : public uikit::CContainerUI, public uikit::INotifyUI, public QrCodeView {
public:
    // Registers with the manager as a notifier, builds "Login_QRCodeUI.xml" into itself, then
    // InitControls. `host` gets the sign-in results.
    CLoginQRCodeUI(uikit::CPaintManagerUI* manager, QrPageHost* host, QrControllerDeps deps = {});
    ~CLoginQRCodeUI() override;

    // Finds the children; the mask gets "QRCodeMask.png"; mask, tip and reload button hide.
    void InitControls();

    void RefreshQRCode() { m_controller->RefreshQRCode(); }
    void StopCheckQRCode() { m_controller->StopCheckQRCode(); }
    QrCodeController& Controller() { return *m_controller; }

    // A click on a control named btn_qrcode_reload (this one's or another's of the window)
    // asks for a new code.
    void Notify(uikit::TNotifyUI& msg) override;

    // QrCodeView
    void ShowPicture(const std::wstring& path) override;
    void ShowTip(bool show, const std::wstring& text) override;
    void EnableReload(bool enabled) override;

private:
    uikit::CControlUI* Child(const wchar_t* name);

    uikit::CPaintManagerUI* m_manager;  // outlives this
    uikit::CControlUI* m_picture = nullptr;
    uikit::CControlUI* m_mask = nullptr;
    uikit::CControlUI* m_tip = nullptr;
    uikit::CControlUI* m_reload = nullptr;
    std::unique_ptr<QrCodeController> m_controller;
};
