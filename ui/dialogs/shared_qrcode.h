// The modal share window: loads and shows a class's QR code for inviting a friend. One per
// Show; the load's completion runs on the IM SDK's thread and only hands its result to the
// window (a posted wake-up), which changes its controls on its own thread. UI thread only.
#pragma once

#include <memory>
#include <string>

#include "skin_window.h"

class CSharedQrCodeWnd : public oxla_dialogs::SkinWindow {
public:
    // Shows the window for the class; returns its closing code (1 for its close button, 0 when
    // it could not be made).
    static UINT Show(const std::string& classId, const std::string& classStudentId,
                     const std::string& userId, HWND parent);

    ~CSharedQrCodeWnd() override;

    LPCWSTR GetWindowClassName() const override { return L"CSharedQrCodeWnd"; }
    std::wstring GetSkinFile() override { return L"Shared_QRCodeUI.xml"; }
    void InitWindow() override;
    void Notify(uikit::TNotifyUI& msg) override;

    // The local file of the QR image shown now (UTF-8), empty when none.
    const std::string& QrImagePath() const { return m_qrPath; }

protected:
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

private:
    struct LoadResult;
    void StartLoad();
    void ApplyLoad();

    std::string m_classId;
    std::string m_classStudentId;
    std::string m_userId;
    std::string m_qrPath;
    // Shared with the load's completion, which may end after the window.
    std::shared_ptr<LoadResult> m_load;
};
