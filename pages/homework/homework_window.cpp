// The homework notice window.
#include "homework_window.h"

#include "ui/controls/edit_helpers.h"
#include "win32/resource.h"

namespace {

// The window being shown. UI thread.
CHomeWorkWmd* g_current = nullptr;

}  // namespace

HomeworkButtons PlanHomeworkButtons(bool isVisible) {
    HomeworkButtons plan;
    if (isVisible) {
        plan.closingButton = L"btn_wrong_questions";
        return plan;
    }
    // The notice form: one confirmation button. It closes the window, whichever of the three
    // it is (the wrong-questions button that closes in the full form is hidden here).
    plan.analysisVisible = false;
    plan.wrongVisible = false;
    plan.favoritesCaption = L"确 定";
    plan.closingButton = L"btn_my_favorites";
    return plan;
}

CHomeWorkWmd::CHomeWorkWmd(bool isVisible, std::wstring content, int param)
    : m_plan(PlanHomeworkButtons(isVisible)), m_content(std::move(content)), m_param(param) {}

CHomeWorkWmd* CHomeWorkWmd::Current() {
    return g_current;
}

int CHomeWorkWmd::Show(HWND parent, bool isVisible, const std::wstring& content, int param) {
    if (g_current != nullptr)
        return 0;
    CHomeWorkWmd window(isVisible, content, param);
    if (window.Create(parent, L"", WS_POPUP | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW) == nullptr)
        return 0;
    g_current = &window;
    window.Fill();
    window.CenterWindow();
    window.ShowModal();
    g_current = nullptr;
    return 0;
}

uikit::UILIB_RESOURCETYPE CHomeWorkWmd::GetResourceType() const {
    return uikit::UILIB_ZIPRESOURCE;
}

LPCWSTR CHomeWorkWmd::GetResourceID() const {
    return MAKEINTRESOURCEW(114);
}

void CHomeWorkWmd::InitWindow() {
    const oxla_ui::FontStyle style;
    m_PaintManager.SetDefaultFont(style.faceName, style.windowFontSize, style.bold != 0,
                                  style.underline != 0, style.italic != 0);
    m_btnClose = m_PaintManager.FindControl(L"btn_close");
    m_msgContent = m_PaintManager.FindControl(L"msg_content");
    m_btnAnalysis = m_PaintManager.FindControl(L"btn_homwwork_analysis");
    m_btnWrong = m_PaintManager.FindControl(L"btn_wrong_questions");
    m_btnFavorites = m_PaintManager.FindControl(L"btn_my_favorites");
}

void CHomeWorkWmd::Fill() {
    if (m_msgContent != nullptr)
        m_msgContent->SetText(m_content);
    if (m_btnAnalysis != nullptr)
        m_btnAnalysis->SetVisible(m_plan.analysisVisible);
    if (m_btnWrong != nullptr)
        m_btnWrong->SetVisible(m_plan.wrongVisible);
    if (m_btnFavorites != nullptr) {
        m_btnFavorites->SetVisible(m_plan.favoritesVisible);
        if (!m_plan.favoritesCaption.empty())
            m_btnFavorites->SetText(m_plan.favoritesCaption);
    }
}

void CHomeWorkWmd::Notify(uikit::TNotifyUI& msg) {
    if (msg.sType != uikit::kNotifyClick || msg.pSender == nullptr)
        return;
    const std::wstring name = msg.pSender->GetName();
    if (name == L"btn_close" || name == m_plan.closingButton)
        Close(1);
}
