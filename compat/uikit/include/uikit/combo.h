// The drop-down of a combo box: a popup tool window under the box holding a list with one text
// row per item of the combo. It closes itself (and is deleted) after a pick, on Escape, and
// when it loses the activation: a click outside it, on the desktop through the display's
// pointer grab of popups, or on another of the program's windows. Window's thread only; made
// by CComboUI::Activate, it borrows the combo, which forgets it when either goes.
#pragma once

#include <string>

#include "uikit/list.h"
#include "uikit/window.h"

namespace uikit {

class CComboWnd : public WindowImplBase {
public:
    // Creates and shows the drop-down of `owner` under its box; null when the window could not
    // be made.
    static CComboWnd* Open(CComboUI* owner);

    // The list of rows (row i shows item i), or null before the window is built.
    CListUI* GetList() const;
    CComboUI* GetOwner() const;
    // Picks row `index`: the drop-down closes and the combo selects that item. A row that is
    // disabled or out of range closes nothing and picks nothing (false).
    bool Pick(int index);
    // Closes without a choice (posted). Idempotent.
    void Dismiss();
    bool IsClosing() const;

    LPCWSTR GetWindowClassName() const override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

protected:
    std::wstring GetSkinFile() override;
    void OnFinalMessage(HWND hWnd) override;

private:
    friend class CComboUI;
    explicit CComboWnd(CComboUI* owner);
    ~CComboWnd() override;
    // One row per item, the list's look from the combo, the current item highlighted.
    void FillRows();
    // Under the box, as wide as the box (or the drop box's width), as high as the rows up to the
    // drop box's height.
    void Place();
    // Moves the highlight by `step` rows past disabled ones; nothing at either end.
    void MoveHighlight(int step);

    CComboUI* m_pOwner;  // null once the combo went
    CListUI* m_pList = nullptr;
    bool m_bClosing = false;
};

}  // namespace uikit
