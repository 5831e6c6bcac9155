// Internal to compat/uikit: the small window a paint manager shows a control's tooltip in, the
// way a desktop shows one after the pointer rests on a control. Owner thread only (the thread of
// the window whose control it describes); owned by that window's paint manager.
#pragma once

#include <string>

#include "uikit/controls.h"
#include "uikit/paint_manager.h"
#include "uikit/window.h"

namespace uikit::internal {

class ToolTipWindow : public CWindowWnd {
public:
    ToolTipWindow();
    ~ToolTipWindow() override;

    // Shows `text` with the window's top left at `screen`, moved left to stay inside `within`
    // (screen coordinates) when it fits there, and kept on the screen; the window is created
    // on first use, owned by `owner`, and never takes the focus.
    void Show(HWND owner, const std::wstring& text, POINT screen, const TFontInfo& font,
              const RECT& within);
    void Hide();
    bool IsShown() const;

    LPCWSTR GetWindowClassName() const override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;

private:
    CPaintManagerUI m_manager;
    CLabelUI* m_label = nullptr;  // owned by m_manager's tree
    bool m_shown = false;
};

}  // namespace uikit::internal
