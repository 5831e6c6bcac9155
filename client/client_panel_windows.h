// The windows the main panel opens, as the program makes them: the class window with every
// tab page, and the settings window. UI thread only; lives as long as the client's run (the
// class window is kept for the life of the process once made).
#pragma once

#include <memory>

#include "ui/main/panel_windows.h"  // oxla_main::PanelWindows

class CMyClassWnd;
class CSystemSetWnd;

class ClientPanelWindows final : public oxla_main::PanelWindows {
public:
    ClientPanelWindows();
    ~ClientPanelWindows() override;

    void OpenClassWindow(int tab) override;
    void PostCloseClassWindow() override;
    void OpenSettings() override;
    void ForgetSettings() override;

private:
    // Makes the class window the first time, selects the tab and shows it.
    void OpenClassWindowBusy(int tab);

    std::unique_ptr<CMyClassWnd> m_classWnd;
    CSystemSetWnd* m_settings = nullptr;  // deletes itself once closed
};
