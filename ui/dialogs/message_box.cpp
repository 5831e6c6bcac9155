// The message box and the instalment notice.
#include "message_box.h"

#include "app/client_log.h"
#include "dialog_logic.h"
#include "ui/controls/edit_helpers.h"
#include "app/manager/session_manager.h"
#include "uikit/edit.h"
#include "win32/input.h"

namespace oxla_dialogs {

UINT SkinWindow::RunModal(HWND parent, LPCWSTR title) {
    if (Create(parent, title, WS_POPUP | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW) == nullptr) {
        LOG_ERROR << "the window " << GetWindowClassName() << " could not be made";
        return 0;
    }
    CenterWindow();
    if (parent == nullptr) {
        // No window to stand over (its owner closed meanwhile): kept above the always-on-top
        // windows too (the sign-in window, the panel), which would otherwise hide it.
        SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    return ShowModal();
}

void SkinWindow::LeaveForOwner() {
    if (m_hWnd == nullptr || !IsWindow(m_hWnd)) {
        return;
    }
    // The owner, disabled by the modal run, could not be the active window; the run's end would
    // enable it all the same.
    const HWND owner = GetWindow(m_hWnd, GW_OWNER);
    if (owner != nullptr && IsWindow(owner)) {
        EnableWindow(owner, TRUE);
    }
    ::ShowWindow(m_hWnd, SW_HIDE);
}

void SkinWindow::ApplyDefaultFont(const wchar_t* richText) {
    const oxla_ui::FontStyle style = oxla_ui::DefaultFontStyle();
    m_PaintManager.SetDefaultFont(style.faceName, style.windowFontSize, style.bold != 0,
                                  style.underline != 0, style.italic != 0);
    if (richText == nullptr) {
        return;
    }
    if (auto* edit = Find<uikit::CRichEditUI>(richText)) {
        oxla_ui::SetRichEditCharFormat(edit, style.faceName, style.textSize, style.bold != 0,
                                       style.italic != 0, style.underline != 0, style.link != 0);
    }
}

}  // namespace oxla_dialogs

namespace {

// The box being shown (the innermost when boxes nest). UI thread.
CMessageBoxWnd* g_currentBox = nullptr;

}  // namespace

UINT CMessageBoxWnd::Show(bool showCheckBox, const std::wstring& text,
                          const std::wstring& confirmCaption, HWND parent, int kind) {
    CMessageBoxWnd box;
    box.m_showCheckBox = showCheckBox;
    box.m_text = text;
    box.m_caption = confirmCaption;
    box.m_kind = kind;
    CMessageBoxWnd* outer = g_currentBox;
    g_currentBox = &box;
    const UINT code = box.RunModal(parent, L"提示");
    g_currentBox = outer;
    return code;
}

CMessageBoxWnd* CMessageBoxWnd::Current() {
    return g_currentBox;
}

void CMessageBoxWnd::InitWindow() {
    ApplyDefaultFont(L"msg_content");
    if (auto* content = Find(L"msg_content")) {
        content->SetText(m_text);
    }
    if (auto* yes = Find(L"msg_btn_yes")) {
        yes->SetText(m_caption);
    }
    if (auto* no = Find(L"msg_btn_no")) {
        no->SetText(L"取消");
    }
    if (auto* check = Find(L"chk_del_file"); check != nullptr && m_showCheckBox) {
        check->SetVisible(true);
    }
    const std::wstring icon = MessageBoxIconForKind(m_kind);
    if (auto* image = Find(L"msg_image"); image != nullptr && !icon.empty()) {
        image->SetBkImage(icon);
    }
}

void CMessageBoxWnd::Notify(uikit::TNotifyUI& msg) {
    if (msg.sType == L"click" && msg.pSender != nullptr) {
        const std::wstring& name = msg.pSender->GetName();
        if (name == L"btn_close" || name == L"msg_btn_no") {
            Close(kMessageBoxCancel);
            return;
        }
        if (name == L"msg_btn_yes") {
            auto* check = Find<uikit::COptionUI>(L"chk_del_file");
            Close(MessageBoxConfirmCode(check != nullptr && check->IsVisible(),
                                        check != nullptr && check->IsSelected()));
            return;
        }
    }
    SkinWindow::Notify(msg);
}

LRESULT CMessageBoxWnd::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    // Return presses the confirm button, as a click on it would, unless the person pressed
    // another button of the box (取消, ×) before: that one answers Return itself. Escape is the
    // kit's close (cancel).
    uikit::CControlUI* focus = m_PaintManager.GetFocus();
    const bool onButton = dynamic_cast<uikit::CButtonUI*>(focus) != nullptr &&
                          dynamic_cast<uikit::COptionUI*>(focus) == nullptr;
    if (uMsg == WM_KEYDOWN && wParam == static_cast<WPARAM>(VK_RETURN) && !onButton) {
        bHandled = true;
        auto* check = Find<uikit::COptionUI>(L"chk_del_file");
        Close(MessageBoxConfirmCode(check != nullptr && check->IsVisible(),
                                    check != nullptr && check->IsSelected()));
        return 0;
    }
    return SkinWindow::MessageHandler(uMsg, wParam, lParam, bHandled);
}

UINT CMessageClassStatusShow::Show(HWND parent, const std::wstring& content,
                                   const std::wstring& payUrl, const std::wstring& payCaption) {
    LOG_VERBOSE << "isVisible:[" << content << "] content:[" << payUrl << "] ";
    CMessageClassStatusShow notice;
    notice.m_content = content;
    notice.m_payUrl = payUrl;
    notice.m_payCaption = payCaption;
    return notice.RunModal(parent, L"提示");
}

void CMessageClassStatusShow::InitWindow() {
    ApplyDefaultFont(L"msg_content");
    if (auto* pay = Find(L"btn_pay"); pay != nullptr && !m_payCaption.empty()) {
        pay->SetText(m_payCaption);
    }
    if (auto* content = Find(L"msg_content")) {
        content->SetText(m_content);
    }
}

void CMessageClassStatusShow::Notify(uikit::TNotifyUI& msg) {
    if (msg.sType == L"click" && msg.pSender != nullptr) {
        const std::wstring& name = msg.pSender->GetName();
        if (name == L"btn_close") {
            Close(1);
            return;
        }
        if (name == L"btn_pay") {
            // The notice ends here for the person: it leaves before the page is asked, so that a
            // box telling the page's failure, now or when the opener answers later (over the
            // active window it noted), stands over the notice's owner. One made over the notice
            // would go with it when the close is served, which a posted answer can precede.
            LeaveForOwner();
            CSessionManager::SafeOpenUrl(m_payUrl, 0, false);
            Close(1);
            return;
        }
    }
    SkinWindow::Notify(msg);
}
