// CHomeWorkWmd: the small modal homework notice ("Homework_Wnd.xml") shown over the class
// window, with its text and either the three homework buttons or a single confirmation. UI
// thread only; Show creates, runs and destroys the window, and only one exists at a time.
#pragma once

#include <string>

#include "uikit/uikit.h"

// The buttons the window shows, decided from isVisible alone.
struct HomeworkButtons {
    bool analysisVisible = true;     // "btn_homwwork_analysis"
    bool wrongVisible = true;        // "btn_wrong_questions"
    bool favoritesVisible = true;    // "btn_my_favorites"
    std::wstring favoritesCaption;   // empty: the skin's own
    // The buttons whose click ends the window (besides "btn_close").
    std::wstring closingButton;
};

// isVisible true: all three, "btn_wrong_questions" closes. isVisible false: the notice form,
// only "btn_my_favorites" as the confirmation "确 定", which closes.
HomeworkButtons PlanHomeworkButtons(bool isVisible);

class CHomeWorkWmd : public uikit::WindowImplBase {
public:
    // Creates the window as a tool popup owned by `parent`, fills it, centres it and runs it
    // modally; returns 0 when it has closed (at once when one is already shown or the window
    // could not be made). `param` is kept for the buttons.
    static int Show(HWND parent, bool isVisible, const std::wstring& content, int param);
    // The window being shown, or null.
    static CHomeWorkWmd* Current();

    LPCWSTR GetWindowClassName() const override { return L"CHomeWorkWmd"; }
    void InitWindow() override;
    void Notify(uikit::TNotifyUI& msg) override;

    int GetParam() const { return m_param; }

protected:
    std::wstring GetSkinFolder() override { return L""; }
    std::wstring GetSkinFile() override { return L"Homework_Wnd.xml"; }
    uikit::UILIB_RESOURCETYPE GetResourceType() const override;
    LPCWSTR GetResourceID() const override;

private:
    CHomeWorkWmd(bool isVisible, std::wstring content, int param);
    void Fill();

    HomeworkButtons m_plan;
    std::wstring m_content;
    int m_param = 0;
    uikit::CControlUI* m_btnClose = nullptr;
    uikit::CControlUI* m_msgContent = nullptr;
    uikit::CControlUI* m_btnAnalysis = nullptr;
    uikit::CControlUI* m_btnWrong = nullptr;
    uikit::CControlUI* m_btnFavorites = nullptr;
};
